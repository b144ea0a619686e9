#ifndef QUORLIN_HOST_ANALYSIS_FRAMECAPTUREREADER_H
#define QUORLIN_HOST_ANALYSIS_FRAMECAPTUREREADER_H

#include "tools/common/FrameText.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace quorlin::host {

/** One frame of a capture, as a line gave it. */
struct CapturedFrame {
    enum Direction { Unknown, Request, Reply };
    Direction direction = Unknown;
    QByteArray bytes;
    bool nothing = false; ///< a trace's "(nothing)": no reply came
};

enum class CapturedLine { None, Frame, Unreadable };

using tools::BytesFromReadable;

/** Reads one line of a capture: hex ("02 30 31 ...", "023031..." or "0x02 0x30 ..."), or text
 *  with <STX> and <ETX> as --trace writes them. A whole trace line is taken too: its timestamp,
 *  its direction ("->", "<-"; "rx", "tx" as quorlin-sim writes them) and what follows two spaces
 *  after the frame are understood. None for blank lines, '#' comments and a trace's other lines;
 *  with `traceOnly`, for every line that is not a frame line of a trace. */
CapturedLine ReadCapturedLine(const QString& line, CapturedFrame& frame, QString& error,
                              bool traceOnly = false);

/** What keeps a capture's memory bounded by a frame, whatever the input. */
struct CaptureLimits {
    int frameBytes = 8192;                 ///< a frame without its ETX is cut short here
    qint64 repeatBytes = 16 * 1024 * 1024; ///< most bytes one hexdump "*" may stand for
};

/** Reads a capture as it comes, in pieces of any size, and hands on each frame as soon as it is
 *  complete. Frame lines of a trace are taken whole, as the program that wrote them saw each
 *  frame: a capture whose first frame is on such a line is a trace, and its other lines are
 *  passed over. Any other capture is a stream of bytes, cut into frames at STX and ETX wherever
 *  its lines break: hex dumps of `socat -x -v` (each direction its own stream), of `hexdump -C`
 *  ("*" repeats included, up to the next offset), plain hex (`xxd -p`'s wrapped lines joined),
 *  "0x02 0x30 ..." and readable text; bytes before an STX go with the frame they precede. Lines
 *  that cannot be read are handed on as "line N: why". Lines of any length are read in pieces,
 *  and a frame is cut short at `frameBytes`, so memory does not grow with the input. */
class CaptureReader {
  public:
    using FrameSink = std::function<void(const CapturedFrame&)>;
    using LineSink = std::function<void(const QString&)>;
    CaptureReader(FrameSink frames, LineSink unreadable,
                  const CaptureLimits& limits = CaptureLimits());
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    /** The next bytes of the capture, cut anywhere. */
    void Feed(const char* data, qint64 size);
    /** The end of the capture: the frame in progress is handed on, cut short. */
    void Finish();

  private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quorlin::host

#endif
