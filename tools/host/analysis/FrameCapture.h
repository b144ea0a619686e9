#ifndef QUORLIN_HOST_ANALYSIS_FRAMECAPTURE_H
#define QUORLIN_HOST_ANALYSIS_FRAMECAPTURE_H

#include "tools/common/FrameText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
 *  with <STX> and <ETX> as --trace writes them. A whole trace line is taken too: its timestamp, its
 * direction
 *  ("->", "<-"; "rx", "tx" as quorlin-sim writes them) and what follows two spaces after the
 *  frame are understood. None for blank lines, '#' comments and a trace's other lines; with
 *  `traceOnly`, for every line that is not a frame line of a trace. */
CapturedLine ReadCapturedLine(const QString& line, CapturedFrame& frame, QString& error,
                              bool traceOnly = false);

/** The frames of a capture in the order they came. Frame lines of a trace are taken whole, as
 *  the program that wrote them saw each frame. Any other capture is a stream of bytes, cut into
 *  frames at STX and ETX wherever its lines break: hex dumps of `socat -x -v` (each direction
 *  its own stream), of `hexdump -C` (repeated lines, "*", included), plain hex, "0x02 0x30 ..."
 *  and readable text; bytes before an STX go with the frame they precede. Lines that cannot be
 *  read are listed in `unreadable` as "line N: why". */
QList<CapturedFrame> CaptureFrames(const QStringList& lines, QStringList& unreadable);

/** What DecodeCapture made of a capture. */
struct DecodedCapture {
    QStringList text; ///< two lines a frame: the frame as read, then its meaning and fields
    int frames = 0;
    int bad = 0;        ///< malformed frames, wrong checksums, replies that do not answer
    int unreadable = 0; ///< lines that hold no readable frame
};

/** Decodes every frame of a capture (see CaptureFrames) with its fields (station, command,
 *  register, count, values, checksum), numbered in order. A reply that follows a request is
 *  judged as the answer to it; a reply with no request before it is decoded as far as it tells
 *  on its own. A capture that holds frame lines of a trace is taken as a trace: its other lines
 *  (the host's table, summary and messages) are passed over. */
DecodedCapture DecodeCapture(const QStringList& lines);

} // namespace quorlin::host

#endif
