#ifndef QUORLIN_SIM_CORE_REQUESTS_H
#define QUORLIN_SIM_CORE_REQUESTS_H

#include "tools/sim/core/StationMemory.h"

#include <QByteArray>

#include <vector>

namespace quorlin::sim {

/** One request as the PLC understands it. */
struct Request {
    enum class Kind {
        SetPoint,   ///< "42": set or reset one point
        ReadPoints, ///< "44": points, one character each
        ReadWords,  ///< "46": 16-bit registers, words of 16 points, or DRC registers
        WriteWords, ///< "47": the same, written
    };
    int station = -1;
    Kind kind = Kind::ReadWords;
    QByteArray command; ///< the two command characters, echoed in the reply
    Area area = Area::D;
    bool bitWords = false;       ///< "WX".."WS": each word carries 16 points from `start`
    qint64 start = 0;            ///< point or register number as the frame names it
    int count = 0;               ///< points ("44"), words ("46"), or DRC registers of the reply
    bool set = false;            ///< "42": "3" sets, "4" resets
    std::vector<quint32> values; ///< "47": words, or DRC registers
};

enum class RequestStatus { Ok, BadChecksum, Unparsable };

/** Reads one frame, STX through ETX. `request->station` is filled whenever the checksum is right
 *  and the station field is hex, even when the rest cannot be parsed, so that a multi-drop PLC
 *  can stay silent about frames for other stations. */
RequestStatus ParseRequest(const QByteArray& frame, Request* request);

/** Carries out the request on `memory` and returns the data characters of the reply. */
QByteArray Execute(const Request& request, StationMemory& memory);

/** The reply frame: STX, station, command, status "0", data, checksum, ETX. */
QByteArray BuildReply(int station, const QByteArray& command, const QByteArray& data);

} // namespace quorlin::sim

#endif
