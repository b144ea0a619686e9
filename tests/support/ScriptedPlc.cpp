/*
 * Plays the PLC's side of the serial protocol in memory, with helpers that run a driver against
 * it. Poll takes a frame from the driver, hands it to answer and feeds the reply back through
 * DataCom. answer logs the request, takes one queued fault, lets reply check the frame and read or
 * change the station's memory, and then spoils the finished reply if the fault asks for it. An
 * empty reply stands for silence on the line.
 */
#include "support/ScriptedPlc.h"

#include "driver/Quorlin.h"
#include "protocol/Frame.h"

#include <algorithm>

using namespace quorlin;

// The tables get their full size up front because access goes through at(), which throws past the
// end; a type not listed here gets an empty table from operator[] and throws at once.
ScriptedPlc::Station::Station() {
    for (const char* t : {"X", "Y", "M", "S", "T", "C"})
        points[t] = std::vector<bool>(65536);
    for (const char* t : {"R", "D", "F", "TR", "CR"})
        words[t] = std::vector<quint16>(100000);
}

void ScriptedPlc::failNext(Fault fault, int times) {
    for (int i = 0; i < times; ++i)
        faults_.push_back(fault);
}

namespace {
int Dec(const QByteArray& f, int at, int digits) {
    return f.mid(at, digits).toInt();
}
int Hex2(const QByteArray& f, int at) {
    return f.mid(at, 2).toInt(nullptr, 16);
}

// The word-register name at `at`: returns the type text and sets address and name length.
QString WordName(const QByteArray& f, int at, int& address, int& length) {
    // Longer names are tested first, since DRC0210 would otherwise pass for a D register, and RT
    // or RC for an R. On the wire DRC starts at 200, so DRC0210 becomes index 10.
    if (f.mid(at, 3) == "DRC") {
        address = Dec(f, at + 3, 4) - 200;
        length = 7;
        return "DRC";
    }
    if (f.mid(at, 2) == "RT" || f.mid(at, 2) == "RC") {
        address = Dec(f, at + 2, 4);
        length = 6;
        return f.mid(at, 2) == "RT" ? "TR" : "CR";
    }
    address = Dec(f, at + 1, 5);
    length = 6;
    return QString(QChar(f.at(at)));
}
} // namespace

QByteArray ScriptedPlc::reply(const QByteArray& f, bool& understood) {
    understood = false;
    if (f.size() < 8 || f.at(0) != STX || f.at(f.size() - 1) != ETX) return {};
    // The checksum covers everything from STX up to its own two digits, so the last three bytes,
    // checksum and ETX, are left out.
    const int sum = FrameChecksum(f.constData(), int(f.size()) - 3);
    if (f.at(f.size() - 3) != HexDigit(sum >> 4) || f.at(f.size() - 2) != HexDigit(sum & 15))
        return {};
    const int st = Hex2(f, 1);
    if (std::find(dead_.begin(), dead_.end(), st) != dead_.end()) return {};
    Station& mem = station(st);
    const QByteArray cmd = f.mid(3, 2);
    QByteArray data;
    if (cmd == "46") {
        const int count = Hex2(f, 5);
        if (f.at(7) == 'W') {
            const QString type(QChar(f.at(8)));
            const int start = Dec(f, 9, 4);
            for (int k = 0; k < count; ++k) {
                unsigned w = 0;
                // The first point becomes the lowest bit, while the digits go out highest first:
                // with only points start and start + 4 on, the word is sent as 0011.
                for (int j = 0; j < 16; ++j)
                    w |= unsigned(mem.points[type].at(start + 16 * k + j)) << j;
                for (int s = 12; s >= 0; s -= 4)
                    data.append(HexDigit((w >> s) & 15));
            }
        } else {
            int address = 0, length = 0;
            const QString type = WordName(f, 7, address, length);
            if (type == "DRC") {
                // count is in 16-bit words here and a DRC fills two, so a count of 4 returns two
                // values of eight digits each.
                for (int k = 0; k < count / 2; ++k) {
                    const quint32 v = mem.drc.at(address + k);
                    for (int s = 28; s >= 0; s -= 4)
                        data.append(HexDigit((v >> s) & 15));
                }
            } else {
                for (int k = 0; k < count; ++k) {
                    const unsigned v = mem.words[type].at(address + k);
                    for (int s = 12; s >= 0; s -= 4)
                        data.append(HexDigit((v >> s) & 15));
                }
            }
        }
    } else if (cmd == "44") {
        const int count = Hex2(f, 5);
        const QString type(QChar(f.at(7)));
        const int start = Dec(f, 8, 4);
        for (int i = 0; i < count; ++i)
            data.append(mem.points[type].at(start + i) ? '1' : '0');
    } else if (cmd == "42") {
        const QString type(QChar(f.at(6)));
        // Only the digit 3 turns the point on; any other character turns it off.
        mem.points[type].at(Dec(f, 7, 4)) = f.at(5) == '3';
    } else if (cmd == "47") {
        const int count = Hex2(f, 5);
        int address = 0, length = 0;
        const QString type = WordName(f, 7, address, length);
        const int at = 7 + length;
        for (int k = 0; k < count; ++k) {
            if (type == "DRC")
                mem.drc.at(address + k) = f.mid(at + 8 * k, 8).toUInt(nullptr, 16);
            else
                mem.words[type].at(address + k) = quint16(f.mid(at + 4 * k, 4).toUInt(nullptr, 16));
        }
    } else {
        return {};
    }
    understood = true;
    return ReplyFrame(st, cmd.constData(), data);
}

QByteArray ScriptedPlc::answer(const QByteArray& request) {
    ++requests_;
    log.push_back(request);
    // One fault is used up per request, even if no reply comes of it. NoReply returns before reply
    // runs, so a write is lost too, whereas the other faults act on the answer after a write has
    // already changed the memory.
    const Fault fault = faults_.empty() ? Fault::None : faults_.front();
    if (!faults_.empty()) faults_.pop_front();
    if (fault == Fault::NoReply) return {};
    bool understood = false;
    QByteArray r = reply(request, understood);
    if (r.isEmpty()) return r;
    switch (fault) {
    case Fault::WrongLength:
        r.insert(6, '0');
        break;
    case Fault::NoData:
        r = ReplyFrame(Hex2(r, 1), r.mid(3, 2).constData(), "");
        break;
    case Fault::BadChecksum:
        r[r.size() - 2] = r.at(r.size() - 2) == '0' ? '1' : '0';
        break;
    case Fault::WrongStation: {
        // Six bytes stand before the data and three after it, hence size - 9.
        r = ReplyFrame(Hex2(r, 1) + 1, r.mid(3, 2).constData(), r.mid(6, r.size() - 9));
        break;
    }
    case Fault::WrongCommand:
        r = ReplyFrame(Hex2(r, 1), "99", r.mid(6, r.size() - 9));
        break;
    default:
        break;
    }
    return r;
}

int Poll(Quorlin& driver, ScriptedPlc& plc, int frames, std::vector<int>* results) {
    int sent = 0;
    int idle = 0;
    // Only sent frames advance i, so an idle turn does not use up the limit.
    for (int i = 0; i < frames;) {
        FrameItem* f = driver.ComCommunication();
        // One empty turn may only mean that the turn counters ran out; two in a row is idle.
        if (!f) {
            if (++idle == 2) break;
            continue;
        }
        idle = 0;
        ++i;
        ++sent;
        QByteArray reply = plc.answer(f->frame);
        const int r = driver.DataCom(&reply);
        if (results) results->push_back(r);
    }
    return sent;
}

ComInfo TestComInfo(int maxPerRequest, int retryLimit) {
    ComInfo c{};
    c.maxPerRequest = maxPerRequest;
    c.stationNo = 1;
    c.retryLimit = retryLimit;
    c.runMode = QUORLIN_RUN_MODE_SEND;
    c.callbackTag = 77;
    return c;
}

VarItem Item(const char* type, int address, int count, int station, int access) {
    VarItem v{};
    v.regType = QString::fromLatin1(type);
    v.address = address;
    v.count = count;
    v.station = station;
    v.access = access;
    return v;
}

std::vector<Callback>& CallbackLog() {
    // Built on first use and shared by the whole process, so a test must clear it first, as
    // DriverTest does in SetUp.
    static std::vector<Callback> log;
    return log;
}

void RecordCallback(int tag, int hostTag, int hostSubTag, int status) {
    CallbackLog().push_back({tag, hostTag, hostSubTag, status});
}
