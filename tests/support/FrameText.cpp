/*
 * Turns readable text into frames and back, with the two-byte UTF-8 dot in place of each
 * delimiter.
 */
#include "support/FrameText.h"

#include "protocol/Frame.h"

QByteArray Dots(const std::string& text) {
    QByteArray out;
    bool start = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xC2\xB7") == 0) {
            out.append(start ? quorlin::STX : quorlin::ETX);
            start = !start;
            // The dot takes two bytes, so its second one is skipped here.
            ++i;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

std::string Shown(const QByteArray& frame) {
    std::string text;
    for (char c : frame)
        text +=
            c == quorlin::STX || c == quorlin::ETX ? std::string("\xC2\xB7") : std::string(1, c);
    return text;
}
