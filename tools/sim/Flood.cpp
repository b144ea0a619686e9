#include "tools/sim/Flood.h"

#include "protocol/Frame.h"

#include <random>

namespace quorlin::sim {

namespace {
// Ahead of the line by this much at most; refilled every millisecond, that is a gigabyte a
// second, more than the loopback takes from one writer.
constexpr qint64 kAheadBytes = 1 << 20;
constexpr int kBlockBytes = 1 << 16;

QByteArray RandomBytes(std::mt19937& random) {
    QByteArray bytes;
    bytes.reserve(kBlockBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    while (bytes.size() < kBlockBytes) {
        const char c = char(byte(random));
        if (c != STX && c != ETX) bytes.append(c);
    }
    return bytes;
}

// A read's answer, a point read's and a write's acknowledgement, of the station and of the next.
QByteArray Frames(std::mt19937& random, int station) {
    QByteArray bytes;
    std::uniform_int_distribution<int> digit(0, 15);
    const auto data = [&](int n, int base) {
        QByteArray d;
        for (int i = 0; i < n; ++i)
            d.append(HexDigit(digit(random) % base));
        return d;
    };
    for (int i = 0; bytes.size() < kBlockBytes - kLongestFrame; ++i) {
        const int s = (station + i % 2) & 0xFF;
        switch (i % 3) {
        case 0:
            bytes += ReplyFrame(s, kCmdReadWords, data(4 * (1 + digit(random)), 16));
            break;
        case 1:
            bytes += ReplyFrame(s, kCmdReadPoints, data(16, 2));
            break;
        default:
            bytes += ReplyFrame(s, kCmdWriteWords, QByteArray());
            break;
        }
    }
    return bytes;
}
} // namespace

QByteArray Flood::Block(LineFaults::Flood kind, int station, quint32 seed) {
    std::mt19937 random(seed);
    switch (kind) {
    case LineFaults::Flood::Random:
        return RandomBytes(random);
    case LineFaults::Flood::Frames:
        return Frames(random, station);
    case LineFaults::Flood::None:
        break;
    }
    return QByteArray();
}

Flood::Flood(Line& line, LineFaults::Flood kind, int station, quint32 seed)
    : line(line), block(Block(kind, station, seed)) {
    if (block.isEmpty()) return;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] { Fill(); });
    timer.start();
}

void Flood::Fill() {
    // Bounded by what was sent this tick too: a line that drops what it cannot pass (a terminal
    // nobody reads) never holds much.
    for (qint64 sent = 0; sent < kAheadBytes && line.Unsent() < kAheadBytes; sent += block.size())
        line.Send(block);
}

} // namespace quorlin::sim
