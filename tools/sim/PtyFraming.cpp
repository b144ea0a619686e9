/*
 * Works out which bytes a host reads when its line settings differ from the sender's. FramingOf
 * turns the terminal's flags into a Framing, and Matches decides whether bytes can pass unchanged.
 * If not, AsReceived lays the characters out as line levels at the sender's rate and samples them
 * as a receiver at the other rate would. HostFramingCheck::Deliver runs these steps for each send
 * and remembers the last mismatch it reported.
 */
#include "tools/sim/PtyFraming.h"

#include <termios.h>

#include <cmath>
#include <vector>

namespace quorlin::sim {

namespace {
struct Speed {
    speed_t code;
    int baud;
};
// The B constants are codes that need not equal the rate, hence the table. A rate not listed here
// leaves Framing::baud at 0, which matches any other.
const Speed kSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};

// Gives the level of the parity bit. 0x41 has two ones, so 'E' gives low and 'O' gives high; 'M'
// is high and anything else low, whatever the data.
bool ParityBit(unsigned value, int dataBits, char parity) {
    int ones = 0;
    for (int i = 0; i < dataBits; ++i)
        ones += (value >> i) & 1;
    switch (parity) {
    case 'E':
        return ones % 2 != 0;
    case 'O':
        return ones % 2 == 0;
    case 'M':
        return true;
    default:
        return false;
    }
}

// Counts the start bit too: 8N1 takes 10 bits, 8E1 takes 11.
int FrameBits(const Framing& f) {
    return 1 + f.dataBits + (f.parity == 'N' ? 0 : 1) + f.stopBits;
}

/** The line's level, bit by bit at the sender's rate: idle high, then each character. */
std::vector<bool> LineLevels(const QByteArray& bytes, const Framing& f) {
    // The idle bits in front make the first start bit a fall from high to low, which is what
    // AsReceived looks for.
    std::vector<bool> levels{true, true};
    for (char c : bytes) {
        const unsigned v = static_cast<unsigned char>(c);
        // The start bit is low and data follows from the lowest bit: 0x41 at 8N1 becomes 0
        // 10000010 1.
        levels.push_back(false);
        for (int i = 0; i < f.dataBits; ++i)
            levels.push_back(((v >> i) & 1) != 0);
        if (f.parity != 'N') levels.push_back(ParityBit(v, f.dataBits, f.parity));
        for (int i = 0; i < f.stopBits; ++i)
            levels.push_back(true);
    }
    // Idle after the last character, long enough for a slower receiver to finish its own.
    levels.insert(levels.end(), size_t(FrameBits(f)) * 64, true);
    return levels;
}
} // namespace

QString Framing::Text() const {
    const QString frame =
        QString::fromLatin1("%1%2%3").arg(dataBits).arg(QLatin1Char(parity)).arg(stopBits);
    return baud > 0 ? QString::fromLatin1("%1 %2").arg(baud).arg(frame) : frame;
}

bool Framing::Matches(const Framing& o) const {
    // A receiver checks one stop bit: a second one is only a pause between characters.
    return (baud == 0 || o.baud == 0 || baud == o.baud) && dataBits == o.dataBits &&
           parity == o.parity;
}

Framing FramingOf(const termios& t) {
    Framing f;
    const speed_t speed = cfgetospeed(&t);
    for (const Speed& s : kSpeeds)
        if (s.code == speed) f.baud = s.baud;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        f.dataBits = 5;
        break;
    case CS6:
        f.dataBits = 6;
        break;
    case CS7:
        f.dataBits = 7;
        break;
    default:
        f.dataBits = 8;
    }
    // PARODD counts just when PARENB is set. Mark and space parity are not told apart here, so the
    // result is N, O or E.
    f.parity = (t.c_cflag & PARENB) == 0 ? 'N' : (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
    f.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    f.checksParity = f.parity != 'N' && (t.c_iflag & INPCK) != 0;
    return f;
}

QByteArray AsReceived(const QByteArray& bytes, const Framing& from, const Framing& to) {
    // A missing rate is taken from the other side, and 9600 stands in when both are missing; the
    // two are then equal and the number has no effect.
    const double sent = from.baud > 0 ? from.baud : to.baud > 0 ? to.baud : 9600;
    const double read = to.baud > 0 ? to.baud : sent;
    const std::vector<bool> levels = LineLevels(bytes, from);
    // The level at a time counted in the receiver's bits.
    const auto level = [&](double bits) {
        // Turns receiver bits into an index of sender bits. Sent at 9600 and read at 19200,
        // position 3.5 becomes 1.75, so bit 1. Beyond the end the line is idle.
        const size_t i = size_t(std::floor(bits * sent / read));
        return i >= levels.size() ? true : bool(levels[i]);
    };
    const double step = read / sent; // one sender bit in receiver bits
    const double end = double(levels.size()) * step;
    QByteArray out;
    for (double t = 0; t < end;) {
        // A start is the line going low after it was high.
        const size_t k = size_t(std::ceil(t / step));
        size_t at = k;
        // Skips bits that are high or follow a low one. After a character without a stop bit the
        // line must thus go high before a new start counts.
        while (at < levels.size() && (levels[at] || (at > 0 && !levels[at - 1])))
            ++at;
        if (at >= levels.size()) break;
        const double start = double(at) * step;
        if (level(start + 0.5)) {
            t = start + 0.5; // a glitch, not a start bit
            continue;
        }
        unsigned value = 0;
        // The start bit's middle is at 0.5, so data bit 0 is sampled at 1.5 and bit 7 at 8.5.
        for (int i = 0; i < to.dataBits; ++i)
            value |= unsigned(level(start + 1.5 + i)) << i;
        int next = 1 + to.dataBits;
        bool bad = false;
        if (to.parity != 'N') {
            // The parity bit takes its place on the line even when the receiver does not check it,
            // so `next` moves on in both cases.
            bad = to.checksParity &&
                  level(start + next + 0.5) != ParityBit(value, to.dataBits, to.parity);
            ++next;
        }
        bad = bad || !level(start + next + 0.5);
        out += char(bad ? 0 : value);
        // Goes on from the middle of the stop bit, so that a start bit right behind it is found.
        // At equal rates and 8N1, a character starting at 2 ends at 11.5, and the search resumes
        // at 12, the next start bit.
        t = start + next + 0.5;
    }
    return out;
}

QByteArray HostFramingCheck::Deliver(int fd, const QByteArray& bytes,
                                     const std::function<void(const QString&)>& noted) {
    termios settings;
    // If the settings cannot be read, the bytes pass unchanged.
    if (tcgetattr(fd, &settings) != 0) return bytes;
    const Framing host = FramingOf(settings);
    if (host.Matches(own)) {
        // Forgetting the last text means that a host that returns to a wrong setting is reported
        // again.
        lastNoted.clear();
        return bytes;
    }
    const QString text = QString::fromLatin1("host's line settings %1 differ from mine %2: "
                                             "answering with garbled bytes")
                             .arg(host.Text(), own.Text());
    if (text != lastNoted && noted) noted(text);
    lastNoted = text;
    return AsReceived(bytes, own, host);
}

} // namespace quorlin::sim
