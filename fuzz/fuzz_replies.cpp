// Replies of every kind to one outstanding read of each register type (and, if the input asks,
// writes of the writable ones), in single- and multi-station operation; then the host reads the
// areas the replies went to.
#include "FuzzInput.h"

#include "driver/Quorlin.h"

#include <algorithm>

namespace {

constexpr int kMaxReplies = 48;
constexpr int kBitPoints = 20000;
constexpr int kWordRegisters = 10000;
constexpr int kDrcWords = 112;

bool IsBit(int t) {
    return t < 6;
}
bool IsDrc(int t) {
    return t == 11;
}

// The buffer size GetRegisterData leaves in an empty buffer, as the header documents it.
qsizetype ExpectedSize(int t, int count) {
    if (IsBit(t)) return std::max(0, std::min(count, kBitPoints));
    if (IsDrc(t)) return 4 * std::max(0, std::min(count, kDrcWords) / 2);
    return 2 * std::max(0, std::min(count, kWordRegisters));
}

void ReadBack(Quorlin& q, int t, int address, int station, int count) {
    const QString type = QString::fromLatin1(fuzz::kTypes[t]);
    QByteArray out;
    fuzz::Require(q.GetRegisterData(&type, address, station, &out, count) == 1,
                  "GetRegisterData returns 1 once SetComInfo was called");
    fuzz::Require(out.size() == ExpectedSize(t, count), "GetRegisterData sizes the buffer");
}

// Value of `digits` upper-case hex characters, or -1 when one of them is something else (the
// decoders take any character; only the plain ones are checked against the image).
qint64 Hex(const char* p, int digits) {
    qint64 v = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = p[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v << 4 | d;
    }
    return v;
}

// After an accepted read reply, the host reads its values back at the places it names: every
// point and register of the request that lies inside its area.
void CheckStored(Quorlin& q, const FrameItem& sent, const QByteArray& reply) {
    int t = 0;
    while (sent.source.regType != QLatin1String(fuzz::kTypes[t]))
        ++t;
    const QString type = sent.source.regType;
    const qint64 a = sent.source.address;
    const int station = sent.source.station;
    const char* d = reply.constData() + sent.replyDataOffset;
    const int n = sent.replyDataLength;
    QByteArray out;
    auto byte = [&](qint64 i) { return quint8(out.at(qsizetype(i))); };
    if (t == 4 || t == 5) { // T, C: one character per point
        q.GetRegisterData(&type, int(a), station, &out, n);
        for (int i = 0; i < n; ++i) {
            if (a + i >= 0 && a + i < kBitPoints)
                fuzz::Require(byte(i) == (d[i] == '1'), "a point reads back as its reply said");
        }
    } else if (IsBit(t)) { // 16 points per four hex digits, lowest point in the lowest bit
        q.GetRegisterData(&type, int(a), station, &out, 4 * n);
        for (int k = 0; k < n / 4; ++k) {
            const qint64 w = Hex(d + 4 * k, 4);
            for (int j = 0; j < 16 && w >= 0; ++j) {
                if (a + 16 * k + j >= 0 && a + 16 * k + j < kBitPoints)
                    fuzz::Require(byte(16 * k + j) == ((w >> j) & 1),
                                  "a bit reads back as its reply said");
            }
        }
    } else if (!IsDrc(t) || a >= 0) { // a DRC reply from a negative index is dropped whole
        const int width = IsDrc(t) ? 8 : 4;
        const qint64 size = IsDrc(t) ? kDrcWords / 2 : kWordRegisters;
        q.GetRegisterData(&type, int(a), station, &out, IsDrc(t) ? 2 * (n / 8) : n / 4);
        for (int k = 0; k < n / width; ++k) {
            const qint64 v = Hex(d + width * k, width);
            if (v < 0 || a + k < 0 || a + k >= size) continue;
            for (int b = 0; b < width / 2; ++b)
                fuzz::Require(byte(k * width / 2 + b) == ((v >> (8 * b)) & 0xFF),
                              "a register reads back as its reply said");
        }
    }
}

void CheckStatus(int, int, int, int status) {
    fuzz::Require(status == QUORLIN_STATUS_DONE || status == QUORLIN_STATUS_GIVEN_UP,
                  "HostCallback status is 1 or 2");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t flags = in.Byte();
    ComInfo info{};
    info.maxPerRequest = 64;
    info.stationNo = 1;
    info.retryLimit = (flags >> 2) & 3;
    info.multiStation = flags & 1;
    info.runMode = QUORLIN_RUN_MODE_SEND;
    Quorlin q;
    q.SetComInfo(&info);
    q.RegistCallBackFuncIntf(&CheckStatus, 0);

    struct Read {
        int address, count, station;
    } reads[12];
    for (int t = 0; t < 12; ++t) {
        VarItem item{};
        item.regType = QString::fromLatin1(fuzz::kTypes[t]);
        item.hostTag = t;
        item.address = int(int16_t(in.U16()));
        item.count = in.Byte();
        item.station = info.multiStation ? int(int8_t(in.Byte())) : info.stationNo;
        reads[t] = {item.address, item.count, item.station};
        q.AddListReadVar(&item);
    }
    if (flags & 2) {
        // Writes go out first; their replies carry no data but the same frame checks apply.
        for (int t = 1; t < 12; ++t) {
            if (t == 4 || t == 5) continue; // T and C cannot be written
            const QString type = QString::fromLatin1(fuzz::kTypes[t]);
            QByteArray values = in.Bytes(8);
            q.SetRegisterData(&type, int(int16_t(in.U16())), int(int8_t(in.Byte())), &values,
                              1 + in.Byte() % 4);
        }
    }

    for (int i = 0; i < kMaxReplies && !in.empty(); ++i) {
        FrameItem* f = q.ComCommunication();
        if (!f) continue;
        fuzz::Require(f->frameLength == f->frame.size() && f->frame.startsWith('\x02') &&
                          f->frame.endsWith('\x03'),
                      "a request frame runs from STX to ETX");
        QByteArray reply = fuzz::Reply(in, f->frame, f->replyDataLength);
        const FrameItem sent = *f; // DataCom releases the frame
        const int r = q.DataCom(&reply);
        fuzz::Require(fuzz::IsDataComResult(r), "DataCom gives a documented code");
        if (r == QUORLIN_ACCEPTED && sent.source.access == 0) CheckStored(q, sent, reply);
    }

    for (int t = 0; t < 12; ++t) {
        const Read& r = reads[t];
        // Around what the request covered: bit requests ask 16 points per unit of count.
        if (IsBit(t))
            ReadBack(q, t, r.address - 8, r.station, 16 * r.count + 16);
        else if (IsDrc(t))
            ReadBack(q, t, r.address - 1, r.station, 2 * r.count + 4);
        else
            ReadBack(q, t, r.address - 1, r.station, r.count + 2);
    }
    // One whole area per input, in single-station operation only: in multi-station operation
    // every point read creates its record, and reading all would cost more than the replies.
    const int whole = (flags >> 4) % 12;
    const int area = IsBit(whole) ? kBitPoints : IsDrc(whole) ? kDrcWords : kWordRegisters;
    if (!info.multiStation) ReadBack(q, whole, 0, reads[whole].station, area);
    return 0;
}
