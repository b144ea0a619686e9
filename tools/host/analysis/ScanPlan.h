#ifndef QUORLIN_HOST_ANALYSIS_SCANPLAN_H
#define QUORLIN_HOST_ANALYSIS_SCANPLAN_H

#include "tools/common/WireTime.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/screen/ScreenFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorlin::host {

struct PlanSettings {
    int station = 1;
    int maxPerRequest = 32;
    bool multiStation = false;
    int baud = 9600;
    /** Start, data, parity and stop bits of one character. */
    double bitsPerByte = tools::kBitsPerCharacter8N1;
    double turnaroundMs = 0; ///< the PLC's time before each reply
    int timeoutMaxMs = 500;  ///< --timeout-max-ms, the ceiling of the learned timeout
};

/** One request of a scan, as the driver builds it. */
struct PlanBlock {
    int station = 0;
    QString type;
    int first = 0;       ///< first register or point, as typed (DRC: 200..255)
    int count = 0;       ///< registers or points that the request reads
    bool points = false; ///< `count` counts points
    int unused = 0;      ///< of them, read for no variable of the screen
    int unusedChars = 0; ///< the reply characters those take
    QByteArray frame;
    int replyBytes = 0;
    QString meaning;       ///< "read D100 x2"
    bool wasteful = false; ///< reads many registers nobody asked for (see IsWasteful)
    /** Points of a "46" read of X, Y, M or S that the driver built the block for: one 8-point
     *  group a word asked for, so half of `count`; `count` for every other block. */
    int served = 0;
    int bitRuleChars = 0; ///< reply characters of the other half, read for the rule alone
    int areaEnd = -1;     ///< the last address of the area when the block reads past it
};

/** Frames and bytes of one pass over a read list. */
struct ScanFigures {
    int frames = 0;
    qint64 sentBytes = 0;
    qint64 receivedBytes = 0;
    qint64 Bytes() const { return sentBytes + receivedBytes; }
    /** Line time at `baud` plus the turnaround of every frame. */
    double Ms(const PlanSettings& s) const;
};

struct ScanPlan {
    int variables = 0;
    QList<PlanBlock> blocks; ///< in the order polling sends them
    ScanFigures scan;        ///< the merged blocks, one full scan
    ScanFigures alone;       ///< every variable read with requests of its own
    QStringList refused;     ///< screen lines that polling refuses (left out of the plan)
    qint64 BitRuleBytes() const;
};

/** "Many" registers read for nobody: more than half of what the block reads, and more reply
 *  characters than a request and reply of their own would cost (so that two requests would move
 *  fewer bytes than one). */
bool IsWasteful(const PlanBlock& block);

/** Rebuilds the read list of `vars` in the driver as polling does, takes the frames of one scan
 *  from ComCommunication (answering each with a well-formed reply, no line involved), then the
 *  frames of every variable alone. The driver's own address check says which blocks read past
 *  the end of their area. The driver's read list is left empty. False, with a one-line message
 *  in `error`, when the driver hands out no frame or rejects a well-formed reply. */
bool MakeScanPlan(const DriverApi& api, const QList<ScreenVar>& vars, const PlanSettings& settings,
                  ScanPlan& plan, QString& error);

/** The plan for people, at most 80 columns a line: the blocks as a table, the figures of one
 *  scan, merged and alone, what the bit-read rule costs, and the warnings, one line a kind. */
QStringList PlanText(const ScanPlan& plan, const PlanSettings& settings, const QString& screen);

/** The same as JSON, for tools. */
QJsonObject PlanJson(const ScanPlan& plan, const PlanSettings& settings, const QString& screen);

} // namespace quorlin::host

#endif
