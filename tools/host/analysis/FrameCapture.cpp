#include "tools/host/analysis/FrameCapture.h"

#include "tools/host/analysis/FrameDecoder.h"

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
    static const QRegularExpression direction(L("^(->|<-|rx|tx)\\s"));
    QString rest = line;
    const QRegularExpressionMatch stamped = stamp.match(rest);
    if (stamped.hasMatch()) rest = rest.mid(stamped.capturedLength());
    const QRegularExpressionMatch arrow = direction.match(rest);
    if (arrow.hasMatch()) {
        const QString d = arrow.captured(1);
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
    // "0x02 0x30, 0x31": C-style bytes, maybe mixed with bare pairs of hex digits.
    if (rest.contains(QLatin1String("0x"), Qt::CaseInsensitive)) {
        static const QRegularExpression byte(L("^(?:0[xX][0-9A-Fa-f]{1,2}|[0-9A-Fa-f]{2})$"));
        QByteArray bytes;
        bool all = true;
        for (const QString& token : rest.split(QRegularExpression(L("[\\s,]+")))) {
            if (token.isEmpty()) continue;
            if (!byte.match(token).hasMatch()) {
                all = false;
                break;
            }
            bytes.append(
                char(token.right(token.size() > 2 ? token.size() - 2 : 2).toInt(nullptr, 16)));
        }
        if (all && !bytes.isEmpty()) {
            frame.bytes = bytes;
            return CapturedLine::Frame;
        }
    }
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

namespace {
// Cuts a stream of bytes into frames: each ends at an ETX, or where an STX starts the next one
// before it came (then it is cut short); what comes before an STX goes with that frame.
class FrameCutter {
  public:
    void Feed(const QByteArray& bytes, QList<CapturedFrame>& out) {
        buffer += bytes;
        for (;;) {
            const int stx = int(buffer.indexOf(STX));
            if (stx < 0) return;
            const int next = int(buffer.indexOf(STX, stx + 1));
            const int etx = int(buffer.indexOf(ETX, stx + 1));
            int end;
            if (etx >= 0 && (next < 0 || etx < next))
                end = etx + 1;
            else if (next >= 0)
                end = next;
            else
                return;
            Emit(buffer.left(end), out);
            buffer.remove(0, end);
        }
    }
    void Flush(QList<CapturedFrame>& out) {
        if (!buffer.isEmpty()) Emit(buffer, out);
        buffer.clear();
    }

  private:
    static void Emit(const QByteArray& bytes, QList<CapturedFrame>& out) {
        CapturedFrame f;
        f.bytes = bytes;
        out << f;
    }
    QByteArray buffer;
};

bool IsTrace(const QStringList& lines) {
    for (const QString& line : lines) {
        CapturedFrame f;
        QString error;
        if (ReadCapturedLine(line, f, error) == CapturedLine::Frame &&
            f.direction != CapturedFrame::Unknown)
            return true;
    }
    return false;
}

QString UnreadableLine(int number, const QString& error) {
    return QString::fromLatin1("line %1: %2").arg(number).arg(error);
}

// A trace is taken a frame a line, as the program that wrote it saw each frame.
QList<CapturedFrame> TraceFrames(const QStringList& lines, QStringList& unreadable) {
    QList<CapturedFrame> frames;
    for (int i = 0; i < lines.size(); ++i) {
        CapturedFrame f;
        QString error;
        const CapturedLine kind = ReadCapturedLine(lines.at(i), f, error, true);
        if (kind == CapturedLine::Frame)
            frames << f;
        else if (kind == CapturedLine::Unreadable)
            unreadable << UnreadableLine(i + 1, error);
    }
    return frames;
}

// Any other capture is a stream of bytes, whatever the form of its lines; socat's two
// directions are streams of their own.
class StreamCapture {
  public:
    void Take(QString line, int number, QStringList& unreadable) {
        while (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (TakeSocat(line) || TakeHexdump(line)) return;
        CapturedFrame f;
        QString error;
        const CapturedLine kind = ReadCapturedLine(line, f, error);
        if (kind == CapturedLine::Unreadable) {
            unreadable << UnreadableLine(number, error);
        } else if (kind == CapturedLine::Frame) {
            streams[2].Feed(f.bytes, frames);
        }
    }
    /** The frames, those that the end of the capture cut short included. */
    QList<CapturedFrame> Frames() {
        for (FrameCutter& c : streams)
            c.Flush(frames);
        return frames;
    }

  private:
    // socat -x -v: "> 2026/12/24 07:01:52.000486501  length=16 from=0 to=15", then lines of hex
    // and the bytes as text, then "--".
    bool TakeSocat(const QString& line) {
        static const QRegularExpression socatHeader(
            L("^([<>]) \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d(?:\\.\\d+)?\\s+length=\\d+"));
        const QRegularExpressionMatch header = socatHeader.match(line);
        if (header.hasMatch()) {
            stream = header.captured(1) == QLatin1String(">") ? 0 : 1;
            return true;
        }
        if (stream == 2) return false;
        if (line.trimmed() == QLatin1String("--")) return true;
        // A row of hex, then two spaces and the same bytes as text.
        const QString hex = line.trimmed().section(QLatin1String("  "), 0, 0);
        QByteArray bytes;
        if (!line.startsWith(QLatin1Char(' ')) || !BytesFromHex(hex, bytes)) return false;
        streams[stream].Feed(bytes, frames);
        return true;
    }
    // hexdump -C: "00000000  02 30 31 ...  |.014...|", "*" for repeats of the line before, and
    // the offset alone at the end.
    bool TakeHexdump(const QString& line) {
        static const QRegularExpression hexdumpLine(
            L("^([0-9A-Fa-f]{7,8})((?:\\s{1,2}[0-9A-Fa-f]{2}){1,16})\\s+\\|.*\\|\\s*$"));
        static const QRegularExpression offsetLine(L("^([0-9A-Fa-f]{7,8})\\s*$"));
        const QRegularExpressionMatch dump = hexdumpLine.match(line);
        const QRegularExpressionMatch offset = offsetLine.match(line);
        if (dump.hasMatch() || (hexdump && offset.hasMatch())) {
            hexdump = true;
            const qint64 at = (dump.hasMatch() ? dump : offset).captured(1).toLongLong(nullptr, 16);
            // "*" stood for copies of the row before, up to this row's offset.
            while (repeat && !lastRow.isEmpty() && nextOffset < at) {
                streams[2].Feed(lastRow, frames);
                nextOffset += lastRow.size();
            }
            repeat = false;
            if (dump.hasMatch()) {
                BytesFromHex(dump.captured(2).trimmed(), lastRow);
                streams[2].Feed(lastRow, frames);
                nextOffset = at + lastRow.size();
            }
            return true;
        }
        if (hexdump && line.trimmed() == QLatin1String("*")) {
            repeat = true;
            return true;
        }
        return false;
    }

    QList<CapturedFrame> frames;
    FrameCutter streams[3]; // socat's two directions, and every other capture's one
    int stream = 2;
    bool hexdump = false, repeat = false;
    QByteArray lastRow;
    qint64 nextOffset = 0;
};
} // namespace

QList<CapturedFrame> CaptureFrames(const QStringList& lines, QStringList& unreadable) {
    if (IsTrace(lines)) return TraceFrames(lines, unreadable);
    StreamCapture capture;
    for (int i = 0; i < lines.size(); ++i)
        capture.Take(lines.at(i), i + 1, unreadable);
    return capture.Frames();
}

DecodedCapture DecodeCapture(const QStringList& lines) {
    DecodedCapture out;
    QStringList unreadable;
    const QList<CapturedFrame> frames = CaptureFrames(lines, unreadable);
    out.unreadable = int(unreadable.size());
    out.text << unreadable;
    int requestLine = -1; // the request that waits for its reply, by frame number
    RequestMeaning request;
    for (const CapturedFrame& f : frames) {
        const int number = ++out.frames;
        const RequestMeaning asked = f.nothing ? RequestMeaning() : DecodeRequest(f.bytes);
        // Without a direction, what reads as a request is one; anything else is a reply.
        const bool isRequest = f.direction == CapturedFrame::Request ||
                               (f.direction == CapturedFrame::Unknown && asked.parsed);
        if (isRequest) {
            out.text << QString::fromLatin1("%1 -> %2").arg(number).arg(ReadableBytes(f.bytes));
            QStringList parts;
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
            requestLine = number;
            request = asked;
            continue;
        }

        const bool answers = requestLine >= 0;
        out.text << QString::fromLatin1("%1 <- %2")
                        .arg(number)
                        .arg(f.nothing ? L("(nothing)") : ReadableBytes(f.bytes));
        const ReplyMeaning reply = DecodeReply(answers ? &request : nullptr, f.bytes);
        QStringList parts;
        const QString to = answers ? QString::fromLatin1("reply to %1").arg(requestLine)
                                   : L("reply with no request before it");
        parts << QString::fromLatin1("%1: %2").arg(to, reply.ok ? L("ok") : reply.text);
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
