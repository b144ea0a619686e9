#ifndef QUORLIN_SIM_FLOOD_H
#define QUORLIN_SIM_FLOOD_H

#include "tools/sim/LineFaultOptions.h"
#include "tools/sim/Lines.h"

#include <QByteArray>
#include <QTimer>

namespace quorlin::sim {

/** Streams to the host without pause while --flood is set: one block of random bytes without STX
 *  or ETX, or of whole reply frames, sent again and again as fast as the line takes it. Only a
 *  little is handed to the line ahead of what has gone out, so the simulator's own memory stays
 *  small however slowly the host reads. */
class Flood {
  public:
    /** `station`: the played station whose replies the frames mimic, beside its neighbour's. */
    Flood(Line& line, LineFaults::Flood kind, int station, quint32 seed);
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    /** The bytes streamed once over and over. */
    static QByteArray Block(LineFaults::Flood kind, int station, quint32 seed);

  private:
    void Fill();

    Line& line;
    QByteArray block;
    QTimer timer;
};

} // namespace quorlin::sim

#endif
