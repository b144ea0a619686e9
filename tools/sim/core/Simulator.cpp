/*
 * Takes a received frame through the request faults, the parser, the station lookup, the execution
 * on that station's memory and the reply faults, in that order, and returns the bytes to send,
 * with an empty array for silence. One fault injector and one set of counters serve all stations,
 * while each station has a memory of its own.
 */
#include "tools/sim/core/Simulator.h"

#include "tools/sim/core/Animation.h"
#include "tools/sim/core/Requests.h"

#include "tools/common/WireTime.h"

#include <algorithm>
#include <cmath>

namespace quorlin::sim {

Simulator::Simulator(const std::vector<int>& stations, const std::vector<int>& deadStations,
                     const FaultRates& rates, quint32 seed)
    : dead(deadStations.begin(), deadStations.end()), faults(rates, seed) {
    // Indexing the map creates an empty memory; a station listed twice still gets one.
    for (int s : stations)
        memories[s];
}

StationMemory* Simulator::Memory(int station) {
    // Looked up with find, as indexing would create the station that was asked for.
    const auto it = memories.find(station);
    return it == memories.end() ? nullptr : &it->second;
}

QByteArray Simulator::Handle(const QByteArray& received, QString* note, int* lateMs) {
    ++stats.requests;
    if (lateMs) *lateMs = 0;
    const auto silent = [note](qint64& counter, const QString& why) {
        ++counter;
        if (note) *note = why;
        return QByteArray();
    };
    QByteArray frame = received;
    switch (faults.OnRequest(frame)) {
    case RequestFate::Lost:
        return silent(stats.requestsLost, QString::fromLatin1("fault: request lost on the way in"));
    case RequestFate::Damaged:
        return silent(stats.requestsDamaged,
                      QString::fromLatin1("fault: request damaged on the way in, ignored"));
    case RequestFate::Arrived:
        break;
    }
    Request request;
    const RequestStatus status = ParseRequest(frame, &request);
    if (status == RequestStatus::BadChecksum) {
        return silent(stats.badChecksum, QString::fromLatin1("no reply: bad checksum"));
    }
    // Station before the rest: on a multi-drop line a PLC ignores what is not its own.
    StationMemory* memory = request.station >= 0 ? Memory(request.station) : nullptr;
    if (request.station >= 0 && !memory) {
        return silent(stats.otherStation,
                      QString::fromLatin1("no reply: station %1 not played").arg(request.station));
    }
    if (memory && dead.count(request.station)) {
        return silent(stats.deadStation,
                      QString::fromLatin1("no reply: station %1 is dead").arg(request.station));
    }
    // Also catches a frame whose station stayed -1, which passes both station checks with a null
    // `memory`; past this point `memory` is dereferenced.
    if (status != RequestStatus::Ok) {
        return silent(stats.unparsable, QString::fromLatin1("no reply: cannot parse"));
    }
    // The request is carried out before the reply faults, so a write stays in memory even when its
    // reply is then lost.
    const QByteArray reply =
        BuildReply(request.station, request.command, Execute(request, *memory));
    unsigned applied = 0;
    const QByteArray sent = faults.Apply(reply, &applied);
    QStringList kinds;
    // One reply can count under several kinds: an `applied` of 3 adds to kinds 0 and 1.
    for (int k = 0; k < kFaultKinds; ++k) {
        if (applied & (1u << k)) {
            ++stats.faults[k];
            kinds << QString::fromLatin1(FaultName(k));
        }
    }
    if (!sent.isEmpty()) ++stats.replies;
    // An empty reply has nothing to hold back, so no lateness is asked for.
    const int late = sent.isEmpty() ? 0 : faults.LateMs();
    if (late > 0) {
        ++stats.late;
        stats.latestMs = std::max(stats.latestMs, late);
        kinds << QString::fromLatin1("late by %1 ms").arg(late);
        if (lateMs) *lateMs = late;
    }
    if (note && !kinds.isEmpty()) {
        *note = QString::fromLatin1("fault: ") + kinds.join(QString::fromLatin1(", "));
    }
    return sent;
}

void Simulator::Animate(quint64 step) {
    for (auto& entry : memories)
        AnimateStep(entry.second, step);
}

// Example: 10 bytes at 9600 baud are 100 bits, 10416.7 us, rounded up to 10417; a turnaround of 5
// ms makes it 15417.
qint64 ReplyDelayUs(int bytes, int baud, int turnaroundMs) {
    qint64 us = qint64(turnaroundMs) * 1000;
    // Rounded up: a byte is not there before it has fully crossed the line.
    us += qint64(std::ceil(tools::WireTimeUs(bytes, baud, tools::kBitsPerCharacter8N1)));
    return us;
}

} // namespace quorlin::sim
