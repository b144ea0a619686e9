/*
 * Turns frame bytes into text a person can read or type, and such text back into bytes. HexNibble
 * serves both parsers, which differ on failure: BytesFromHex checks the whole text before it
 * touches `out`, while BytesFromReadable clears `out` first and leaves in it the bytes read before
 * the bad character.
 */
#include "tools/common/FrameText.h"

#include "protocol/Frame.h"

#include <QRegularExpression>

namespace quorlin::tools {

namespace {
int HexNibble(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}
} // namespace

bool BytesFromHex(const QString& text, QByteArray& out) {
    // The pattern wants whole pairs and no separator in front, so "0 2", "023" and "" all fail.
    static const QRegularExpression hex(QString::fromLatin1("^(?:[0-9A-Fa-f]{2}[\\s:,]*)+$"));
    if (!hex.match(text).hasMatch()) return false;
    out.clear();
    int high = -1;
    for (QChar c : text) {
        const int v = HexNibble(c);
        // Only separators get here without a value, the pattern having refused everything else.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            // For "3A", `high` is 3 and `v` is 10: 3 << 4 | 10 is 58, or 0x3A.
            out.append(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return true;
}

QString ReadableBytes(const QByteArray& bytes) {
    QString out;
    for (char ch : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative in the comparisons and the
        // hex conversion.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == STX)
            out += QLatin1String("<STX>");
        else if (ch == ETX)
            out += QLatin1String("<ETX>");
        else if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(ch);
        else
            out += QString::fromLatin1("<0x%1>").arg(
                QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    }
    return out;
}

bool BytesFromReadable(const QString& text, QByteArray& out, QString& error) {
    out.clear();
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<')) {
            const int close = text.indexOf(QLatin1Char('>'), i + 1);
            // With no '>' ahead the token is empty and matches nothing below, so the '<' is taken
            // as a byte of its own.
            const QString token = close > i ? text.mid(i + 1, close - i - 1) : QString();
            int value = -1;
            if (token == QLatin1String("STX"))
                value = STX;
            else if (token == QLatin1String("ETX"))
                value = ETX;
            else {
                QString digits = token;
                if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                    digits = digits.mid(2);
                if (digits.size() == 2 && HexNibble(digits.at(0)) >= 0 &&
                    HexNibble(digits.at(1)) >= 0)
                    value = HexNibble(digits.at(0)) << 4 | HexNibble(digits.at(1));
            }
            if (value >= 0) {
                out.append(static_cast<char>(value));
                // The loop's own step then moves past the '>'.
                i = close;
                continue;
            }
        }
        if (c.unicode() > 0xFF) {
            error = QString::fromLatin1("\"%1\" is not a byte; write bytes as <0xNN>").arg(c);
            return false;
        }
        out.append(static_cast<char>(c.unicode()));
    }
    return true;
}

} // namespace quorlin::tools
