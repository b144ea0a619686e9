// Arbitrary sequences of the host's calls with arbitrary types, addresses, counts, stations,
// buffers and ComInfo values, the poll loop's two calls among them.
#include "FuzzInput.h"

#include "driver/Quorlin.h"
#include "support/QuorlinProbe.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Bounds the work of one input, not its values: every value still reaches the driver as given.
constexpr int kMaxCalls = 48;

const ComInfo* current = nullptr;

void CheckReport(int callbackTag, int, int, int status) {
    fuzz::Require(status == QUORLIN_STATUS_DONE || status == QUORLIN_STATUS_GIVEN_UP,
                  "HostCallback status is 1 or 2");
    fuzz::Require(current && callbackTag == current->callbackTag,
                  "HostCallback passes ComInfo.callbackTag");
}

VarItem ItemFrom(fuzz::Input& in) {
    VarItem v{};
    const uint8_t shape = in.Byte();
    v.regType = fuzz::TypeText(in);
    v.address = in.Int();
    v.count = in.Int();
    v.station = in.Int();
    v.access = shape & 1 ? in.Int() : (shape >> 1) & 1;
    v.hostTag = shape & 4 ? in.Int() : 0;
    v.hostSubTag = shape & 8 ? in.Int() : 0;
    v.data = in.Bytes(in.Byte());
    return v;
}

void SetField(ComInfo& info, uint8_t which, int value) {
    int* const fields[] = {&info.maxPerRequest, &info.stationNo,  &info.retryLimit,
                           &info.multiStation,  &info.runMode,    &info.hostParam1,
                           &info.hostParam2,    &info.callbackTag};
    *fields[which % 8] = value;
}

// GetRegisterData's buffer rules, as the header documents them.
qsizetype ExpectedSize(const QString& type, int count, qsizetype before, bool multi) {
    int t = -1;
    for (int i = 0; i < 12; ++i) {
        if (type == QLatin1String(fuzz::kTypes[i])) t = i;
    }
    if (t < 0) return before;
    if (t < 6) return std::max<qsizetype>(before, std::max(0, std::min(count, 20000)));
    if (t == 11) return std::max<qsizetype>(before, 4 * std::max(0, std::min(count, 112) / 2));
    const qsizetype n = 2 * qsizetype(std::max(0, std::min(count, 10000)));
    return multi ? std::max(before, n) : n;
}

int TypeIndex(const QString& type) {
    for (int i = 0; i < 12; ++i) {
        if (type == QLatin1String(fuzz::kTypes[i])) return i;
    }
    return -1;
}

// The rebuilt read list: blocks that each fit one request, grouped by type in the driver's order
// and by address within a type, together covering every variable of a known type.
void CheckRebuild(const Quorlin& q, const QList<VarSpec>& specs, int result, int maxPerRequest) {
    const QList<VarItem>& blocks = QuorlinProbe::ReadList(q);
    fuzz::Require(result == blocks.size(), "ReCreatReadVarList gives the number of blocks");
    // Far from the ends of int no block address can wrap, so order and cover can be checked.
    bool plain = true;
    for (const VarSpec& s : specs)
        plain = plain && s.address > -(1 << 30) && s.address < (1 << 30);
    const int m = std::max(1, maxPerRequest);
    std::vector<std::vector<std::pair<qint64, qint64>>> covered(12);
    int lastType = -1;
    for (const VarItem& b : blocks) {
        const int t = TypeIndex(b.regType);
        fuzz::Require(t >= lastType, "blocks come in the order of the types");
        const int limit = t == 4 || t == 5 ? 14 : t < 6 ? 254 : t == 11 ? 127 : 255;
        // A bit block may be one group over: 8 m bits that do not start on a multiple of 8.
        fuzz::Require(b.count >= 1 && b.count <= std::min(m, limit) + (t < 6 ? 1 : 0),
                      "a block fits one request");
        if (t < 6) fuzz::Require(b.address % 8 == 0, "a bit block starts on a multiple of 8");
        if (plain && t == lastType)
            fuzz::Require(b.address >= covered[t].back().first, "blocks of a type by address");
        covered[t].push_back({b.address, b.address + qint64(b.count) * (t < 6 ? 8 : 1)});
        lastType = t;
    }
    if (!plain) return;
    for (const VarSpec& s : specs) {
        const int t = TypeIndex(s.regType);
        if (t < 0 || s.count <= 0) continue;
        const qint64 area = t < 6 ? 20000 : t == 11 ? 56 : 10000;
        const qint64 end = qint64(s.address) + std::min<qint64>(s.count, area);
        qint64 reached = s.address;
        for (const auto& [from, to] : covered[t]) {
            if (from <= reached) reached = std::max(reached, to);
        }
        fuzz::Require(reached >= end, "the blocks cover every variable");
    }
}

// A write that only updates the image reads back at once: bit points as 1 where the host gave 1,
// 16-bit registers as the host's bytes, wherever the host gave values inside the area.
void CheckImageWrite(Quorlin& q, const QString& type, int address, int station,
                     const QByteArray& values, int count) {
    int t = -1;
    for (int i = 0; i < 11; ++i) { // DRC counts words two to a register: left to the unit tests
        if (type == QLatin1String(fuzz::kTypes[i])) t = i;
    }
    if (t < 0 || count <= 0) return;
    const bool bits = t < 6;
    const qint64 n = std::min<qint64>(count, bits ? 20000 : 10000);
    QByteArray out;
    q.GetRegisterData(&type, address, station, &out, int(n));
    for (qint64 i = 0; i < n; ++i) {
        const qint64 at = qint64(address) + i;
        if (at < 0 || at >= (bits ? 20000 : 10000)) continue;
        if (bits && i < values.size()) {
            fuzz::Require(out.at(i) == (values.at(i) == 1 ? 1 : 0), "a written point reads back");
        } else if (!bits && 2 * i + 1 < values.size()) {
            fuzz::Require(out.at(2 * i) == values.at(2 * i) &&
                              out.at(2 * i + 1) == values.at(2 * i + 1),
                          "a written register reads back");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    ComInfo info{};
    const uint8_t setup = in.Byte();
    info.maxPerRequest = in.Int();
    info.stationNo = in.Int();
    info.retryLimit = in.Int();
    info.multiStation = in.Int();
    info.runMode = in.Int();
    info.callbackTag = in.Int();
    current = &info;

    Quorlin q;
    bool ready = false;
    // Now and then the calls come before the set-up, which the driver must refuse quietly.
    if (!(setup & 1)) {
        q.SetComInfo(&info);
        ready = true;
    }
    q.RegistCallBackFuncIntf(setup & 2 ? nullptr : &CheckReport, 0);

    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        switch (in.Byte() % 11) {
        case 0: {
            const QString type = fuzz::TypeText(in);
            const int address = in.Int(), station = in.Int(), count = in.Int();
            QByteArray values = in.Bytes(in.U16() & 0x7FF);
            const int r = q.SetRegisterData(&type, address, station, &values, count);
            fuzz::Require(r >= 0 && r <= QUORLIN_LIST_LIMIT, "SetRegisterData gives 0 .. 1024");
            if (ready && info.runMode != QUORLIN_RUN_MODE_SEND)
                CheckImageWrite(q, type, address, station, values, count);
            break;
        }
        case 1: {
            const QString type = fuzz::TypeText(in);
            const int address = in.Int(), station = in.Int(), count = in.Int();
            QByteArray out(in.Byte(), char(0xEE));
            const qsizetype before = out.size();
            const int r = q.GetRegisterData(&type, address, station, &out, count);
            fuzz::Require(r == (ready ? 1 : 0), "GetRegisterData gives 1 once set up");
            if (ready)
                fuzz::Require(out.size() ==
                                  ExpectedSize(type, count, before, info.multiStation != 0),
                              "GetRegisterData sizes the buffer as documented");
            break;
        }
        case 2: {
            VarItem v = ItemFrom(in);
            const int r = q.AddListOnceReadVar(&v);
            fuzz::Require(r >= 0 && r <= QUORLIN_LIST_LIMIT, "AddListOnceReadVar gives 0 .. 1024");
            break;
        }
        case 3: {
            const VarItem v = ItemFrom(in);
            const int r = q.AddListWriteVar(&v);
            fuzz::Require(r >= 1 && r <= QUORLIN_LIST_LIMIT, "AddListWriteVar gives 1 .. 1024");
            break;
        }
        case 4: {
            const VarItem v = ItemFrom(in);
            q.AddListReadVar(&v);
            break;
        }
        case 5: {
            QList<VarSpec> specs;
            for (int n = in.Byte() % 17; n > 0; --n) {
                VarSpec s{};
                s.regType = fuzz::TypeText(in);
                s.address = in.Int();
                s.count = in.Int();
                s.addressText = in.Text(8);
                specs.append(s);
            }
            const int r = q.ReCreatReadVarList(specs);
            if (ready && !specs.isEmpty()) CheckRebuild(q, specs, r, info.maxPerRequest);
            break;
        }
        case 6: {
            const FrameItem* f = q.ComCommunication();
            if (f)
                fuzz::Require(f->frameLength == f->frame.size() &&
                                  f->replyLength == 9 + f->replyDataLength,
                              "a frame's lengths agree");
            break;
        }
        case 7: {
            QByteArray reply = in.Bytes(in.U16() & 0x3FF);
            fuzz::Require(fuzz::IsDataComResult(q.DataCom(&reply)),
                          "DataCom gives a documented code");
            break;
        }
        case 8: { // one turn of the poll loop with a reply shaped like the PLC's
            FrameItem* f = q.ComCommunication();
            // A turn without a frame may only mean that the turn counters ran out.
            if (!f) f = q.ComCommunication();
            if (!f) break;
            QByteArray reply = fuzz::Reply(in, f->frame, f->replyDataLength);
            fuzz::Require(fuzz::IsDataComResult(q.DataCom(&reply)),
                          "DataCom gives a documented code");
            break;
        }
        case 9: {
            const uint8_t which = in.Byte();
            SetField(info, which, in.Int());
            break;
        }
        default:
            q.SetComInfo(&info);
            ready = true;
            q.FlashLocalRegister(in.Int(), in.Int(), in.Int());
            break;
        }
        fuzz::Require(QuorlinProbe::WriteList(q).size() <= QUORLIN_LIST_LIMIT &&
                          QuorlinProbe::OnceReadList(q).size() <= QUORLIN_LIST_LIMIT,
                      "the write and one-shot lists hold at most 1024 records");
        fuzz::Require(QuorlinProbe::SendQueue(q).size() <= 1, "one frame outstanding at most");
    }
    current = nullptr;
    return 0;
}
