/*
 * Explains a saved capture of frames line by line. ReadCapturedLine sorts each line into a frame,
 * an unreadable line or something to skip. DecodeCapture runs it over the lines twice, first to
 * learn whether the capture is a trace, then to decode the frames and count the bad ones. Pairing
 * rests on order alone: a reply is judged against the request decoded just before it.
 */
#include "FrameCapture.h"

#include "FrameDecoder.h"

#include "protocol/Frame.h"

#include <QRegularExpression>

namespace quorlin::host {

using tools::BytesFromHex;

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
} // namespace

// Takes the line apart from the left: stamp, direction, then the frame as hex or as readable text.
// `frame` is reset first, so nothing of an earlier line survives, and `error` is meant for
// Unreadable alone. With `traceOnly` a line without a direction is skipped, even one that would
// read as bytes.
CapturedLine ReadCapturedLine(const QString& raw, CapturedFrame& frame, QString& error,
                              bool traceOnly) {
    frame = CapturedFrame();
    QString line = raw;
    while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) return CapturedLine::None;

    // A trace line: the host's wall clock or the simulator's seconds, then a direction.
    static const QRegularExpression stamp(
        L("^\\s*(?:\\d\\d:\\d\\d:\\d\\d(?:\\.\\d+)?|\\d+\\.\\d+)\\s+"));
    // The space behind it keeps out words that merely begin with rx or tx.
    static const QRegularExpression direction(L("^(->|<-|rx|tx)\\s"));
    QString rest = line;
    const QRegularExpressionMatch stamped = stamp.match(rest);
    if (stamped.hasMatch()) rest = rest.mid(stamped.capturedLength());
    const QRegularExpressionMatch arrow = direction.match(rest);
    if (arrow.hasMatch()) {
        const QString d = arrow.captured(1);
        // Each program writes from its own side: what the host sends as "->" the simulator
        // receives as "rx", and both are requests.
        frame.direction = d == QLatin1String("->") || d == QLatin1String("rx")
                              ? CapturedFrame::Request
                              : CapturedFrame::Reply;
        rest = rest.mid(arrow.capturedLength());
    } else if (stamped.hasMatch() || traceOnly) {
        return CapturedLine::None; // a write's outcome, a status line, the final table, ...
    }
    rest = rest.trimmed();
    if (rest.startsWith(QLatin1String("(nothing)"))) {
        frame.nothing = true;
        if (frame.direction == CapturedFrame::Unknown) frame.direction = CapturedFrame::Reply;
        return CapturedLine::Frame;
    }
    // Digits alone are ambiguous: "3031" could be two hex bytes or four characters. They count as
    // hex only with a space or colon among them or a leading 02, as in "023031". Otherwise the
    // bytes that BytesFromHex has already stored are cleared by BytesFromReadable below.
    if (!rest.contains(QLatin1Char('<')) && BytesFromHex(rest, frame.bytes) &&
        (rest.contains(QLatin1Char(' ')) || rest.contains(QLatin1Char(':')) ||
         rest.startsWith(QLatin1String("02")))) {
        return CapturedLine::Frame;
    }
    // Two spaces end the frame of a trace line; what follows is what the trace made of it.
    const int note = rest.indexOf(QLatin1String("  "));
    if (note >= 0) rest.truncate(note);
    if (!BytesFromReadable(rest, frame.bytes, error)) return CapturedLine::Unreadable;
    return CapturedLine::Frame;
}

DecodedCapture DecodeCapture(const QStringList& lines) {
    DecodedCapture out;
    bool trace = false;
    // One frame with a direction makes the capture a trace, and the second pass then skips lines
    // without one. This needs a pass of its own, as such lines may come before the first directed
    // frame.
    for (const QString& line : lines) {
        CapturedFrame f;
        QString error;
        if (ReadCapturedLine(line, f, error) == CapturedLine::Frame &&
            f.direction != CapturedFrame::Unknown) {
            trace = true;
            break;
        }
    }
    int requestLine = -1; // the request that waits for its reply, by line number
    RequestMeaning request;
    for (int i = 0; i < lines.size(); ++i) {
        // Skipped lines are counted too, so that the numbers match the input.
        const int number = i + 1;
        CapturedFrame f;
        QString error;
        const CapturedLine kind = ReadCapturedLine(lines.at(i), f, error, trace);
        if (kind == CapturedLine::None) continue;
        if (kind == CapturedLine::Unreadable) {
            // A request that waits for its reply goes on waiting, so the next reply is paired with
            // it across this line.
            ++out.unreadable;
            out.text << QString::fromLatin1("%1: cannot read the line: %2").arg(number).arg(error);
            continue;
        }
        ++out.frames;
        const RequestMeaning asked = f.nothing ? RequestMeaning() : DecodeRequest(f.bytes);
        // Without a direction, what reads as a request is one; anything else is a reply.
        const bool isRequest = f.direction == CapturedFrame::Request ||
                               (f.direction == CapturedFrame::Unknown && asked.parsed);
        if (isRequest) {
            out.text << QString::fromLatin1("%1 -> %2").arg(number).arg(ReadableBytes(f.bytes));
            QStringList parts;
            // Three outcomes: a valid request, one that parsed without being valid, whose meaning
            // follows in brackets, and one that did not parse.
            if (asked.valid)
                parts << asked.text;
            else if (asked.parsed)
                parts << QString::fromLatin1("%1 (%2)").arg(asked.text, asked.meaning);
            else
                parts << asked.text;
            if (asked.station >= 0 || asked.parsed) parts << StationText(asked.station);
            if (!asked.command.isEmpty()) parts << CommandText(asked.command);
            if (asked.parsed) {
                parts << QString::fromLatin1("register %1%2").arg(asked.type).arg(asked.address);
                parts << QString::fromLatin1("count %1").arg(asked.count);
                if (!asked.values.isEmpty())
                    parts << QString::fromLatin1("values %1")
                                 .arg(asked.values.join(QLatin1Char(' ')));
                parts << QString::fromLatin1("reply %1 bytes").arg(asked.replyLength);
            }
            if (asked.checksum.present)
                parts << QString::fromLatin1("checksum %1").arg(asked.checksum.Text());
            out.text << FieldsLine(parts);
            if (!asked.valid) ++out.bad;
            // Even a bad request waits for its reply. If another was still waiting, this one takes
            // its place and the output does not mention it.
            requestLine = number;
            request = asked;
            continue;
        }

        const bool answers = requestLine >= 0;
        out.text << QString::fromLatin1("%1 <- %2")
                        .arg(number)
                        .arg(f.nothing ? L("(nothing)") : ReadableBytes(f.bytes));
        // `request` may still hold one already answered, so a null pointer is passed when none is
        // waiting.
        const ReplyMeaning reply = DecodeReply(answers ? &request : nullptr, f.bytes);
        QStringList parts;
        const QString to = answers ? QString::fromLatin1("reply to %1").arg(requestLine)
                                   : L("reply with no request before it");
        parts << QString::fromLatin1("%1: %2").arg(to, reply.ok ? L("ok") : reply.text);
        // A reply that never came has no fields to show; it adds to `frames` but not to `bad`.
        if (!f.nothing) {
            if (reply.station >= 0) parts << StationText(reply.station);
            if (!reply.command.isEmpty()) parts << CommandText(reply.command);
            if (!reply.status.isEmpty())
                parts << QString::fromLatin1("status %1").arg(ReadableBytes(reply.status));
            if (!reply.values.isEmpty())
                parts << QString::fromLatin1("values %1").arg(reply.values.join(QLatin1Char(' ')));
            if (reply.checksum.present)
                parts << QString::fromLatin1("checksum %1").arg(reply.checksum.Text());
            if (!reply.ok) ++out.bad;
        }
        out.text << FieldsLine(parts);
        requestLine = -1;
    }
    return out;
}

} // namespace quorlin::host
