#include "tools/host/analysis/FrameCaptureReader.h"

#include "protocol/Frame.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// Lines longer than this are read in pieces; every line of a trace, of socat and of hexdump is
// far shorter, so only hex and text of one frame after another ever come in pieces.
constexpr int kPieceBytes = 64 * 1024;
// Frame lines are looked for until the first frame; messages of the lines before it wait that
// long to know whether the capture is a trace.
constexpr int kHeldMessages = 64;

int Nibble(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

bool IsHexSeparator(QChar c) {
    return c.isSpace() || c == QLatin1Char(':') || c == QLatin1Char(',');
}

// Pairs of hex digits with separators between them, read a piece at a time: `high` holds a
// digit whose pair goes on in the next piece.
bool HexPairs(const QString& text, QByteArray& out, int& high) {
    for (const QChar c : text) {
        const int v = Nibble(c);
        if (v >= 0) {
            if (high < 0) {
                high = v;
            } else {
                out.append(char(high << 4 | v));
                high = -1;
            }
        } else if (!IsHexSeparator(c) || high >= 0) {
            return false;
        }
    }
    return true;
}

// "02 30 31", "02:30:31" or "023031", nothing else.
bool WholeHex(const QString& text, QByteArray& out) {
    out.clear();
    int high = -1;
    return !text.isEmpty() && Nibble(text.at(0)) >= 0 && HexPairs(text, out, high) && high < 0;
}

bool IsPlainHex(const QString& text) {
    if (text.isEmpty() || text.size() % 2) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return Nibble(c) >= 0; });
}

// "0x02", "0x3" or "30".
bool ZeroXByte(const QString& text, int from, int to, QByteArray& out) {
    const int n = to - from;
    int digits = from;
    if (n >= 3 && n <= 4 && text.at(from) == QLatin1Char('0') &&
        (text.at(from + 1) == QLatin1Char('x') || text.at(from + 1) == QLatin1Char('X')))
        digits = from + 2;
    else if (n != 2)
        return false;
    int value = 0;
    for (int i = digits; i < to; ++i) {
        const int v = Nibble(text.at(i));
        if (v < 0) return false;
        value = value << 4 | v;
    }
    out.append(char(value));
    return true;
}

// "0x02 0x30, 31", tokens between white space and commas; with `carry`, a token that the end of
// the piece may have cut is left there for the next piece.
bool ZeroXBytes(const QString& text, QByteArray& out, QString* carry) {
    const int n = int(text.size());
    int start = -1;
    for (int i = 0; i <= n; ++i) {
        const bool separator = i == n || text.at(i).isSpace() || text.at(i) == QLatin1Char(',');
        if (!separator) {
            if (start < 0) start = i;
            continue;
        }
        if (start < 0) continue;
        if (i == n && carry) {
            *carry = text.mid(start);
            return carry->size() <= 4;
        }
        if (!ZeroXByte(text, start, i, out)) return false;
        start = -1;
    }
    if (carry) carry->clear();
    return true;
}

QString LeftTrimmed(const QString& text) {
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i);
}

QString RightTrimmed(QString text) {
    int n = int(text.size());
    while (n > 0 && text.at(n - 1).isSpace())
        --n;
    text.truncate(n);
    return text;
}

// <STX>, <ETX>, <0xNN> and <NN>; the longest is six characters, so a '<' is looked at no
// further than that, and a line of many '<' is read in one pass.
int ReadableToken(const QString& text, int at, int& length) {
    int close = at + 1;
    while (close < text.size() && close - at <= 5 && text.at(close) != QLatin1Char('>'))
        ++close;
    if (close >= text.size() || close - at > 5) return -1;
    const QString token = text.mid(at + 1, close - at - 1);
    length = close - at + 1;
    if (token == QLatin1String("STX")) return STX;
    if (token == QLatin1String("ETX")) return ETX;
    const int digits = token.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? 2 : 0;
    if (token.size() - digits != 2) return -1;
    const int high = Nibble(token.at(digits)), low = Nibble(token.at(digits + 1));
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Text as ReadableBytes writes it, as tools::BytesFromReadable reads it.
bool ReadableText(const QString& text, QByteArray& out, QString& error) {
    out.clear();
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        int length = 0;
        const int token = c == QLatin1Char('<') ? ReadableToken(text, i, length) : -1;
        if (token >= 0) {
            out.append(char(token));
            i += length - 1;
        } else if (c.unicode() > 0xFF) {
            error = QString::fromLatin1("\"%1\" is not a byte; write bytes as <0xNN>").arg(c);
            return false;
        } else {
            out.append(char(c.unicode()));
        }
    }
    return true;
}

bool IsDigit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// The host's wall clock or the simulator's seconds, then white space: its length, or 0.
int StampLength(const QString& line) {
    int i = 0;
    while (i < line.size() && line.at(i).isSpace())
        ++i;
    if (i >= line.size() || !IsDigit(line.at(i))) return 0;
    static const QRegularExpression stamp(
        L("^\\s*(?:\\d\\d:\\d\\d:\\d\\d(?:\\.\\d+)?|\\d+\\.\\d+)\\s+"));
    const QRegularExpressionMatch m = stamp.match(line.left(96));
    return m.hasMatch() ? int(m.capturedLength()) : 0;
}

// "->", "<-", "rx" or "tx" and white space at the start of `rest`.
CapturedFrame::Direction DirectionAt(const QString& rest) {
    if (rest.size() < 3 || !rest.at(2).isSpace()) return CapturedFrame::Unknown;
    const QString d = rest.left(2);
    if (d == QLatin1String("->") || d == QLatin1String("rx")) return CapturedFrame::Request;
    if (d == QLatin1String("<-") || d == QLatin1String("tx")) return CapturedFrame::Reply;
    return CapturedFrame::Unknown;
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

    const int stamped = StampLength(line);
    QString rest = line.mid(stamped);
    frame.direction = DirectionAt(rest);
    if (frame.direction != CapturedFrame::Unknown) {
        rest = rest.mid(3);
    } else if (stamped > 0 || traceOnly) {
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
        QByteArray bytes;
        if (ZeroXBytes(rest, bytes, nullptr) && !bytes.isEmpty()) {
            frame.bytes = bytes;
            return CapturedLine::Frame;
        }
    }
    if (!rest.contains(QLatin1Char('<')) && WholeHex(rest, frame.bytes) &&
        (rest.contains(QLatin1Char(' ')) || rest.contains(QLatin1Char(':')) ||
         rest.startsWith(QLatin1String("02")))) {
        return CapturedLine::Frame;
    }
    // Two spaces end the frame of a trace line; what follows is what the trace made of it.
    const int note = int(rest.indexOf(QLatin1String("  ")));
    if (note >= 0) rest.truncate(note);
    if (!ReadableText(rest, frame.bytes, error)) return CapturedLine::Unreadable;
    return CapturedLine::Frame;
}

namespace {
// Cuts a stream of bytes into frames: each ends at an ETX, or where an STX starts the next one
// before it came, or at the frame limit (then it is cut short); what comes before an STX goes
// with that frame. Bytes before the first STX of all that run past the limit are no frame and
// are let go, so that a file without frames gives none.
class FrameCutter {
  public:
    FrameCutter(const CaptureReader::FrameSink* sink, int limit) : sink(sink), limit(limit) {}

    void Feed(const char* p, qint64 n) {
        for (const char* end = p + n; p < end; ++p)
            Take(*p);
    }
    void Flush() {
        if (!frame.isEmpty() && (stxAt >= 0 || sawStx)) Emit();
        frame.clear();
        stxAt = -1;
    }

  private:
    void Take(char c) {
        if (c == STX) {
            if (stxAt >= 0) Emit();
            stxAt = int(frame.size());
            sawStx = true;
            frame.append(c);
            return;
        }
        frame.append(c);
        if (stxAt >= 0 && (c == ETX || frame.size() - stxAt >= limit)) {
            Emit();
        } else if (stxAt < 0 && frame.size() >= limit) {
            if (sawStx)
                Emit();
            else
                frame.clear();
        }
    }
    void Emit() {
        CapturedFrame f;
        f.bytes = frame;
        frame.clear();
        stxAt = -1;
        (*sink)(f);
    }

    const CaptureReader::FrameSink* sink;
    int limit;
    QByteArray frame;
    int stxAt = -1; // where the frame's STX is, after the bytes that came before it
    bool sawStx = false;
};

// hexdump -C: "00000010  02 30 31 ...  |.014...|", or the offset alone at the end.
enum class HexdumpLine { None, Row, Offset };

HexdumpLine ReadHexdumpLine(const QString& s, qint64& offset, QByteArray& row) {
    const int n = int(s.size());
    int i = 0;
    offset = 0;
    for (; i < n && i <= 12 && Nibble(s.at(i)) >= 0; ++i)
        offset = offset << 4 | Nibble(s.at(i));
    if (i < 7 || i > 12) return HexdumpLine::None;
    row.clear();
    for (int groups = 0;;) {
        int j = i;
        while (j < n && s.at(j).isSpace())
            ++j;
        if (j == n) return groups == 0 ? HexdumpLine::Offset : HexdumpLine::None;
        const int space = j - i;
        if (s.at(j) == QLatin1Char('|')) {
            int end = n;
            while (end > 0 && s.at(end - 1).isSpace())
                --end;
            const bool text = groups > 0 && end - 1 > j && s.at(end - 1) == QLatin1Char('|');
            return text ? HexdumpLine::Row : HexdumpLine::None;
        }
        if (space < 1 || space > 2 || groups == 16 || j + 1 >= n || Nibble(s.at(j)) < 0 ||
            Nibble(s.at(j + 1)) < 0)
            return HexdumpLine::None;
        row.append(char(Nibble(s.at(j)) << 4 | Nibble(s.at(j + 1))));
        ++groups;
        i = j + 2;
    }
}

QString LineMessage(qint64 number, const QString& why) {
    return QString::fromLatin1("line %1: %2").arg(number).arg(why);
}

// Any capture but a trace is a stream of bytes, whatever the form of its lines; socat's two
// directions are streams of their own.
class StreamCapture {
  public:
    StreamCapture(const CaptureReader::FrameSink* frames, const CaptureReader::LineSink* lines,
                  const CaptureLimits& limits)
        : streams{{frames, limits.frameBytes},
                  {frames, limits.frameBytes},
                  {frames, limits.frameBytes}},
          unreadable(lines), repeatLimit(limits.repeatBytes) {}

    void TakeLine(QString line, qint64 number) {
        while (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const bool joined = plainHex;
        plainHex = false;
        if (TakeSocat(line) || TakeHexdump(line, number)) return;
        const QString trimmed = line.trimmed();
        QByteArray bytes;
        // xxd -p wraps plain hex at 60 characters: a frame goes on in the next line.
        if (joined && IsPlainHex(trimmed) && WholeHex(trimmed, bytes)) {
            plainHex = true;
            Feed(bytes);
            return;
        }
        CapturedFrame f;
        QString error;
        const CapturedLine kind = ReadCapturedLine(line, f, error);
        if (kind == CapturedLine::Unreadable) {
            (*unreadable)(LineMessage(number, error));
        } else if (kind == CapturedLine::Frame) {
            plainHex = IsPlainHex(trimmed) && trimmed.startsWith(QLatin1String("02"));
            Feed(f.bytes);
        }
    }

    /** A piece of a line too long to be read whole: hex, "0x" bytes or text. */
    void TakePiece(QString text, bool first, bool last, qint64 number) {
        if (first) {
            plainHex = false;
            text = LeftTrimmed(text);
            carry.clear();
            high = -1;
            form = text.startsWith(QLatin1Char('#')) ? Form::Skip : FormOf(text);
        }
        if (last) text = RightTrimmed(text);
        if (form == Form::Skip) return;
        text.prepend(carry);
        carry.clear();
        QByteArray bytes;
        QString error;
        if (!ReadPiece(text, last, bytes, error)) {
            (*unreadable)(LineMessage(number, error));
            form = Form::Skip;
        }
        Feed(bytes);
    }

    void Finish() {
        for (FrameCutter& c : streams)
            c.Flush();
    }

  private:
    enum class Form { Hex, ZeroX, Text, Skip };

    static Form FormOf(const QString& text) {
        QByteArray bytes;
        QString carried;
        int digit = -1;
        if (text.contains(QLatin1String("0x"), Qt::CaseInsensitive) &&
            ZeroXBytes(text, bytes, &carried) && !bytes.isEmpty())
            return Form::ZeroX;
        if (!text.contains(QLatin1Char('<')) && !text.isEmpty() && Nibble(text.at(0)) >= 0 &&
            HexPairs(text, bytes, digit) &&
            (text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char(':')) ||
             text.startsWith(QLatin1String("02"))))
            return Form::Hex;
        return Form::Text;
    }

    bool ReadPiece(QString& text, bool last, QByteArray& bytes, QString& error) {
        switch (form) {
        case Form::Hex:
            if (!HexPairs(text, bytes, high) || (last && high >= 0)) {
                error = L("not hex all along this long line; the rest of it is left out");
                return false;
            }
            return true;
        case Form::ZeroX:
            if (!ZeroXBytes(text, bytes, last ? nullptr : &carry)) {
                error = L("not 0x bytes all along this long line; the rest of it is left out");
                return false;
            }
            return true;
        case Form::Text:
            return ReadTextPiece(text, last, bytes, error);
        case Form::Skip:
            break;
        }
        return true;
    }

    // Text as --trace writes it: a <0xNN> the piece cut and a space that may be the first of the
    // two that end the frame wait for the next piece.
    bool ReadTextPiece(QString& text, bool last, QByteArray& bytes, QString& error) {
        const int note = int(text.indexOf(QLatin1String("  ")));
        if (note >= 0) {
            text.truncate(note);
            form = Form::Skip;
        } else if (!last) {
            int cut = int(text.size());
            const int open = int(text.lastIndexOf(QLatin1Char('<')));
            if (open >= 0 && open >= cut - 7 && text.indexOf(QLatin1Char('>'), open) < 0)
                cut = open;
            if (cut > 0 && text.at(cut - 1) == QLatin1Char(' ')) --cut;
            carry = text.mid(cut);
            text.truncate(cut);
        }
        if (ReadableText(text, bytes, error)) return true;
        error += L("; the rest of this long line is left out");
        return false;
    }

    // socat -x -v: "> 2026/12/24 07:01:52.000486501  length=16 from=0 to=15", then lines of hex
    // and the bytes as text, then "--".
    bool TakeSocat(const QString& line) {
        if (line.size() > 2 && (line.at(0) == QLatin1Char('<') || line.at(0) == QLatin1Char('>')) &&
            line.at(1) == QLatin1Char(' ') && IsDigit(line.at(2))) {
            static const QRegularExpression header(
                L("^([<>]) \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d(?:\\.\\d+)?\\s+length=\\d+"));
            if (header.match(line.left(96)).hasMatch()) {
                stream = line.at(0) == QLatin1Char('>') ? 0 : 1;
                return true;
            }
        }
        if (stream == 2) return false;
        const QString trimmed = line.trimmed();
        if (trimmed == QLatin1String("--")) return true;
        // A row of hex, then two spaces and the same bytes as text.
        const int text = int(trimmed.indexOf(QLatin1String("  ")));
        QByteArray bytes;
        if (!line.startsWith(QLatin1Char(' ')) ||
            !WholeHex(text < 0 ? trimmed : trimmed.left(text), bytes))
            return false;
        streams[stream].Feed(bytes.constData(), bytes.size());
        return true;
    }

    // hexdump -C, with "*" for repeats of the row before up to the next row's offset.
    bool TakeHexdump(const QString& line, qint64 number) {
        qint64 at = 0;
        QByteArray row;
        const HexdumpLine kind = ReadHexdumpLine(line, at, row);
        if (kind == HexdumpLine::Row || (hexdump && kind == HexdumpLine::Offset)) {
            hexdump = true;
            if (repeatLine > 0) Repeat(at);
            repeatLine = 0;
            if (kind == HexdumpLine::Row) {
                Feed(row);
                lastRow = row;
                nextOffset = at + row.size();
            }
            return true;
        }
        if (hexdump && line.trimmed() == QLatin1String("*")) {
            repeatLine = number;
            return true;
        }
        return false;
    }

    void Repeat(qint64 until) {
        const qint64 gap = until - nextOffset;
        if (gap > repeatLimit) {
            (*unreadable)(LineMessage(repeatLine, QString::fromLatin1("\"*\" stands for %1 bytes, "
                                                                      "over the %2 MiB allowed; "
                                                                      "left out")
                                                      .arg(gap)
                                                      .arg(repeatLimit >> 20)));
            return;
        }
        for (qint64 left = gap; left > 0 && !lastRow.isEmpty();) {
            const qint64 n = std::min<qint64>(left, lastRow.size());
            streams[2].Feed(lastRow.constData(), n);
            left -= n;
        }
    }

    void Feed(const QByteArray& bytes) { streams[2].Feed(bytes.constData(), bytes.size()); }

    FrameCutter streams[3]; // socat's two directions, and every other capture's one
    const CaptureReader::LineSink* unreadable;
    qint64 repeatLimit;
    int stream = 2;
    bool hexdump = false;
    qint64 repeatLine = 0; // the line of a "*" that waits for the next offset
    QByteArray lastRow;
    qint64 nextOffset = 0;
    bool plainHex = false;  // the line before was plain hex, which xxd -p wraps
    Form form = Form::Text; // of the long line being read
    int high = -1;          // a hex digit whose pair is in the next piece
    QString carry;          // the end of a piece that the next one completes
};
} // namespace

// Whether the capture is a trace is known at its first frame: until then the lines are read
// both ways, and what the byte stream would say of them waits.
class CaptureReader::Impl {
  public:
    Impl(FrameSink frames, LineSink unreadable, const CaptureLimits& limits)
        : frameOut(std::move(frames)), lineOut(std::move(unreadable)), limits(limits),
          streamFrame([this](const CapturedFrame& f) { StreamFrame(f); }),
          streamLine([this](const QString& m) { Held(m, false); }),
          stream(new StreamCapture(&streamFrame, &streamLine, limits)) {}

    void Feed(const char* data, qint64 size) {
        const char* end = data + size;
        while (data < end) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
            const char* stop = newline ? newline : end;
            while (data < stop) {
                const qint64 take = std::min<qint64>(kPieceBytes - line.size(), stop - data);
                line.append(data, int(take));
                data += take;
                if (line.size() >= kPieceBytes) Piece(false);
            }
            if (newline) {
                Piece(true);
                ++data;
            }
        }
    }

    void Finish() {
        if (!line.isEmpty() || continued) Piece(true);
        if (mode == Mode::Undecided) Decide(Mode::Stream);
        stream->Finish();
    }

  private:
    enum class Mode { Undecided, Trace, Stream };

    void Piece(bool last) {
        int cut = int(line.size());
        if (!last) {
            // A character that the piece would cut goes to the next piece whole.
            for (int i = cut - 1; i >= 0 && i >= cut - 4; --i) {
                const uchar c = uchar(line.at(i));
                if ((c & 0xC0) == 0x80) continue;
                const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (i + length > cut) cut = i;
                break;
            }
        }
        const QString text = QString::fromUtf8(line.constData(), cut);
        line.remove(0, cut);
        const bool first = !continued;
        continued = !last;
        if (first && last)
            WholeLine(text);
        else if (mode != Mode::Trace)
            stream->TakePiece(text, first, last, number);
        if (last) ++number;
    }

    void WholeLine(const QString& text) {
        if (mode != Mode::Stream) {
            CapturedFrame f;
            QString error;
            const CapturedLine kind = ReadCapturedLine(text, f, error, mode == Mode::Trace);
            const bool traceLine = f.direction != CapturedFrame::Unknown;
            if (kind == CapturedLine::Frame && traceLine) {
                if (mode == Mode::Undecided) Decide(Mode::Trace);
                frameOut(f);
                return;
            }
            if (kind == CapturedLine::Unreadable && traceLine) {
                Held(LineMessage(number, error), true);
                return;
            }
            if (mode == Mode::Trace) return;
        }
        stream->TakeLine(text, number);
    }

    void StreamFrame(const CapturedFrame& f) {
        if (mode == Mode::Undecided) Decide(Mode::Stream);
        frameOut(f);
    }

    void Held(const QString& message, bool traceLine) {
        if (mode != Mode::Undecided) {
            lineOut(message);
            return;
        }
        held << qMakePair(message, traceLine);
        if (held.size() >= kHeldMessages) Decide(Mode::Stream);
    }

    void Decide(Mode decided) {
        mode = decided;
        if (decided == Mode::Trace)
            stream.reset(new StreamCapture(&streamFrame, &streamLine, limits));
        for (const QPair<QString, bool>& h : held)
            if (decided == Mode::Stream || h.second) lineOut(h.first);
        held.clear();
    }

    FrameSink frameOut;
    LineSink lineOut;
    CaptureLimits limits;
    FrameSink streamFrame;
    LineSink streamLine;
    std::unique_ptr<StreamCapture> stream;
    Mode mode = Mode::Undecided;
    QList<QPair<QString, bool>> held; // messages of lines before the first frame
    QByteArray line;                  // the line, or the piece of it, read so far
    bool continued = false;           // a piece of the line was read already
    qint64 number = 1;                // of the line being read
};

CaptureReader::CaptureReader(FrameSink frames, LineSink unreadable, const CaptureLimits& limits)
    : d(new Impl(std::move(frames), std::move(unreadable), limits)) {}

CaptureReader::~CaptureReader() = default;

void CaptureReader::Feed(const char* data, qint64 size) {
    d->Feed(data, size);
}

void CaptureReader::Finish() {
    d->Finish();
}

} // namespace quorlin::host
