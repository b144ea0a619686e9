/*
 * Turns a seeded random stream into line faults: requests are lost or damaged on the way in,
 * replies are altered or held back on the way out. Requests, replies and delays all draw from one
 * generator, so a run repeats only with the same seed, rates and order of calls.
 */
#include "tools/sim/core/Faults.h"

#include "protocol/Frame.h"

#include <algorithm>

namespace quorlin::sim {

const char* FaultName(int kind) {
    static const char* const names[kFaultKinds] = {"dropped", "corrupted", "truncated",
                                                   "wrong station", "garbage"};
    return kind >= 0 && kind < kFaultKinds ? names[kind] : "unknown";
}

FaultInjector::FaultInjector(const FaultRates& rates, quint32 seed)
    : rates(rates), generator(seed) {}

bool FaultInjector::Draw(double probability) {
    // The fixed cases take no number from the generator, so moving a rate off 0 or 1 shifts every
    // later decision.
    if (probability <= 0) return false;
    if (probability >= 1) return true;
    // Scales to the 32-bit output range: 0.25 is true for outputs below 1073741824.
    return double(generator()) < probability * 4294967296.0;
}

quint32 FaultInjector::Below(quint32 n) {
    return n == 0 ? 0 : quint32(generator()) % n;
}

QByteArray FaultInjector::Apply(const QByteArray& reply, unsigned* applied) {
    *applied = 0;
    if (Draw(rates[kDrop])) {
        *applied = 1u << kDrop;
        return QByteArray();
    }
    // The checksum is rebuilt before the corruption step; the other way round it would hide the
    // changed byte.
    QByteArray out = reply;
    // A reply too short to carry a station and a checksum has nothing to rename.
    if (Draw(rates[kWrongStation]) && out.size() >= 6) {
        const int station = int(HexValue(out.constData() + 1, 2));
        QByteArray renamed;
        AppendHex2(renamed, station + 1);
        out[1] = renamed[0];
        out[2] = renamed[1];
        const int body = int(out.size()) - 3;
        QByteArray sum;
        AppendHex2(sum, FrameChecksum(out.constData(), body));
        out[body] = sum[0];
        out[body + 1] = sum[1];
        *applied |= 1u << kWrongStation;
    }
    if (Draw(rates[kCorrupt]) && !out.isEmpty()) {
        const int at = int(Below(quint32(out.size())));
        // XOR with 1..255 so that the byte always changes.
        out[at] = char(quint8(out.at(at)) ^ quint8(1 + Below(255)));
        *applied |= 1u << kCorrupt;
    }
    if (Draw(rates[kTruncate]) && out.size() > 1) {
        // Keeps at least one byte and loses at least one: a 10-byte reply keeps 1 to 9.
        out.truncate(int(1 + Below(quint32(out.size() - 1))));
        *applied |= 1u << kTruncate;
    }
    if (Draw(rates[kGarbage])) {
        QByteArray noise;
        const int length = int(1 + Below(8));
        for (int i = 0; i < length; ++i)
            noise.append(char(Below(256)));
        out.prepend(noise);
        *applied |= 1u << kGarbage;
    }
    return out;
}

RequestFate FaultInjector::OnRequest(QByteArray& frame) {
    if (Draw(requestFaults.drop)) return RequestFate::Lost;
    // Only a byte that the checksum covers, after STX and before the checksum: one changed byte
    // always breaks the sum, so the damaged request can never pass for another.
    if (Draw(requestFaults.corrupt) && frame.size() > 4) {
        // With 11 bytes this picks index 1 to 7; the checksum is at 8 and 9, ETX at 10.
        const int at = 1 + int(Below(quint32(frame.size() - 4)));
        frame[at] = char(quint8(frame.at(at)) ^ quint8(1 + Below(255)));
        return RequestFate::Damaged;
    }
    return RequestFate::Arrived;
}

int FaultInjector::LateMs() {
    if (!Draw(requestFaults.late)) return 0;
    const int low = requestFaults.lateMinMs;
    // Both ends count: 20 and 50 give 20 to 50 ms. A maximum below the minimum gives exactly the
    // minimum.
    const int span = std::max(0, requestFaults.lateMaxMs - low);
    return low + int(Below(quint32(span) + 1));
}

} // namespace quorlin::sim
