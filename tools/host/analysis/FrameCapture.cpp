/*
 * Turns captured text into frames, and frames into readable lines with running totals. The reader
 * cuts the bytes it is fed into frames and hands each to Take, which numbers it and sends it on as
 * a request or a reply. A request is remembered until the next reply, which is decoded against it
 * and then clears it. Finish has to follow the last Feed, because the reader may still hold a
 * frame in progress. The two functions that take a list of lines feed it through the same reader.
 */
#include "tools/host/analysis/FrameCapture.h"

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

QString FieldsLine(const QStringList& parts) {
    return L("     ") + parts.join(QLatin1String(" | "));
}

QString StationText(int station) {
    return station < 0 ? L("station ?") : QString::fromLatin1("station %1").arg(station);
}

QString CommandText(const QByteArray& command) {
    const QString name = CommandName(command);
    return QString::fromLatin1("command %1%2")
        .arg(ReadableBytes(command), name.isEmpty() ? QString() : L(" ") + name);
}

// Ends the line with a newline again, since the reader takes a stream of bytes and would otherwise
// see neighbouring lines run together.
QByteArray Utf8Line(const QString& line) {
    return line.toUtf8() + '\n';
}
} // namespace

QList<CapturedFrame> CaptureFrames(const QStringList& lines, QStringList& unreadable) {
    QList<CapturedFrame> frames;
    CaptureReader reader([&frames](const CapturedFrame& f) { frames << f; },
                         [&unreadable](const QString& why) { unreadable << why; });
    for (const QString& line : lines) {
        const QByteArray bytes = Utf8Line(line);
        reader.Feed(bytes.constData(), bytes.size());
    }
    reader.Finish();
    return frames;
}

// The callbacks hold this, so the object must stay where it was built. The reader is the last
// member, so the sink and the counters exist before it does. An unreadable line is counted and
// reported here but takes no frame number.
CaptureDecoder::CaptureDecoder(TextSink text, const CaptureLimits& limits)
    : out(std::move(text)), reader([this](const CapturedFrame& f) { Take(f); },
                                   [this](const QString& why) {
                                       ++unreadable;
                                       out(why);
                                   },
                                   limits) {}

CaptureDecoder::~CaptureDecoder() = default;

void CaptureDecoder::Feed(const char* data, qint64 size) {
    reader.Feed(data, size);
}

void CaptureDecoder::Finish() {
    reader.Finish();
}

QString CaptureDecoder::Summary() const {
    return QString::fromLatin1("%1 frame%2, %3 bad%4")
        .arg(frames)
        .arg(QLatin1String(frames == 1 ? "" : "s"))
        .arg(bad)
        .arg(unreadable ? QString::fromLatin1(", %1 unreadable line%2")
                              .arg(unreadable)
                              .arg(QLatin1String(unreadable == 1 ? "" : "s"))
                        : QString());
}

// Numbers start at 1 and are shared by requests and replies, so they give the position in the
// capture. A frame marked as nothing is not decoded as a request.
void CaptureDecoder::Take(const CapturedFrame& f) {
    const qint64 number = ++frames;
    const RequestMeaning asked = f.nothing ? RequestMeaning() : DecodeRequest(f.bytes);
    // Without a direction, what reads as a request is one; anything else is a reply.
    if (f.direction == CapturedFrame::Request ||
        (f.direction == CapturedFrame::Unknown && asked.parsed))
        TakeRequest(f, asked, number);
    else
        TakeReply(f, number);
}

void CaptureDecoder::TakeRequest(const CapturedFrame& f, const RequestMeaning& asked,
                                 qint64 number) {
    out(QString::fromLatin1("%1 -> %2").arg(number).arg(ReadableBytes(f.bytes)));
    QStringList parts;
    // The meaning is added in brackets only for a request that parsed but is not valid; otherwise
    // the text stands alone.
    if (asked.valid || !asked.parsed)
        parts << asked.text;
    else
        parts << QString::fromLatin1("%1 (%2)").arg(asked.text, asked.meaning);
    // A parsed request shows its station even when it is negative, as "station ?"; an unparsed one
    // shows it only when it is known.
    if (asked.station >= 0 || asked.parsed) parts << StationText(asked.station);
    if (!asked.command.isEmpty()) parts << CommandText(asked.command);
    if (asked.parsed) {
        parts << QString::fromLatin1("register %1%2").arg(asked.type).arg(asked.address);
        parts << QString::fromLatin1("count %1").arg(asked.count);
        if (!asked.values.isEmpty())
            parts << QString::fromLatin1("values %1").arg(asked.values.join(QLatin1Char(' ')));
        parts << QString::fromLatin1("reply %1 bytes").arg(asked.replyLength);
    }
    if (asked.checksum.present)
        parts << QString::fromLatin1("checksum %1").arg(asked.checksum.Text());
    out(FieldsLine(parts));
    if (!asked.valid) ++bad;
    // Invalid requests are remembered too, so the reply after one is still matched to it. A second
    // request before any reply replaces the first, which then stays unanswered.
    requestNumber = number;
    request = asked;
}

void CaptureDecoder::TakeReply(const CapturedFrame& f, qint64 number) {
    const bool answers = requestNumber >= 0;
    out(QString::fromLatin1("%1 <- %2")
            .arg(number)
            .arg(f.nothing ? L("(nothing)") : ReadableBytes(f.bytes)));
    // After a reply the old request stays in its field, so requestNumber alone tells whether it
    // may be used; null makes the reply decode on its own.
    const ReplyMeaning reply = DecodeReply(answers ? &request : nullptr, f.bytes);
    QStringList parts;
    const QString to = answers ? QString::fromLatin1("reply to %1").arg(requestNumber)
                               : L("reply with no request before it");
    parts << QString::fromLatin1("%1: %2").arg(to, reply.ok ? L("ok") : reply.text);
    // A frame marked as nothing gets only the verdict, without fields, and does not add to the bad
    // count, though it still uses up a number and the waiting request.
    if (!f.nothing) {
        if (reply.station >= 0) parts << StationText(reply.station);
        if (!reply.command.isEmpty()) parts << CommandText(reply.command);
        if (!reply.status.isEmpty())
            parts << QString::fromLatin1("status %1").arg(ReadableBytes(reply.status));
        if (!reply.values.isEmpty())
            parts << QString::fromLatin1("values %1").arg(reply.values.join(QLatin1Char(' ')));
        if (reply.checksum.present)
            parts << QString::fromLatin1("checksum %1").arg(reply.checksum.Text());
        if (!reply.ok) ++bad;
    }
    out(FieldsLine(parts));
    // One request takes one reply: after request 3, frame 4 is shown as "reply to 3", and a
    // further reply 5 as having no request before it.
    requestNumber = -1;
}

DecodedCapture DecodeCapture(const QStringList& lines) {
    DecodedCapture decoded;
    CaptureDecoder decoder([&decoded](const QString& line) { decoded.text << line; });
    for (const QString& line : lines) {
        const QByteArray bytes = Utf8Line(line);
        decoder.Feed(bytes.constData(), bytes.size());
    }
    // The totals are read only after this call, as it can still deliver a last frame or an
    // unreadable line that changes them.
    decoder.Finish();
    decoded.frames = int(decoder.Frames());
    decoded.bad = int(decoder.Bad());
    decoded.unreadable = int(decoder.Unreadable());
    return decoded;
}

} // namespace quorlin::host
