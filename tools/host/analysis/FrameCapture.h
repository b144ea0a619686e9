#ifndef QUORLIN_HOST_ANALYSIS_FRAMECAPTURE_H
#define QUORLIN_HOST_ANALYSIS_FRAMECAPTURE_H

#include "tools/host/analysis/FrameCaptureReader.h"
#include "tools/host/analysis/FrameDecoder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorlin::host {

/** The frames of a capture in the order they came (see CaptureReader); lines that cannot be
 *  read are listed in `unreadable` as "line N: why". */
QList<CapturedFrame> CaptureFrames(const QStringList& lines, QStringList& unreadable);

/** Decodes a capture as it comes, each frame as soon as it is complete (see CaptureReader), with
 *  its fields (station, command, register, count, values, checksum), numbered in order: two
 *  lines a frame, the frame as read, then its meaning and fields, and a line for each line that
 *  cannot be read. A reply that follows a request is judged as the answer to it; a reply with no
 *  request before it is decoded as far as it tells on its own. */
class CaptureDecoder {
  public:
    using TextSink = std::function<void(const QString&)>;
    explicit CaptureDecoder(TextSink text, const CaptureLimits& limits = CaptureLimits());
    ~CaptureDecoder();
    CaptureDecoder(const CaptureDecoder&) = delete;
    CaptureDecoder& operator=(const CaptureDecoder&) = delete;

    /** The next bytes of the capture, cut anywhere. */
    void Feed(const char* data, qint64 size);
    /** The end of the capture (or of what was read of it): the frame in progress, cut short. */
    void Finish();

    qint64 Frames() const { return frames; }
    qint64 Bad() const { return bad; } ///< malformed, wrong checksums, replies that do not answer
    qint64 Unreadable() const { return unreadable; } ///< lines that hold no readable frame
    /** "N frames, B bad", and the unreadable lines when there are any. */
    QString Summary() const;

  private:
    void Take(const CapturedFrame& f);
    void TakeRequest(const CapturedFrame& f, const RequestMeaning& asked, qint64 number);
    void TakeReply(const CapturedFrame& f, qint64 number);

    TextSink out;
    qint64 frames = 0, bad = 0, unreadable = 0;
    qint64 requestNumber = -1; // the request that waits for its reply
    RequestMeaning request;
    CaptureReader reader;
};

/** What DecodeCapture made of a capture. */
struct DecodedCapture {
    QStringList text; ///< two lines a frame, as CaptureDecoder writes them
    int frames = 0;
    int bad = 0;        ///< malformed frames, wrong checksums, replies that do not answer
    int unreadable = 0; ///< lines that hold no readable frame
};

/** A capture's lines decoded at once, as CaptureDecoder decodes them. */
DecodedCapture DecodeCapture(const QStringList& lines);

} // namespace quorlin::host

#endif
