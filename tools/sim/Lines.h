#ifndef QUORLIN_SIM_LINES_H
#define QUORLIN_SIM_LINES_H

#include "tools/sim/PtyFraming.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quorlin::sim {

/** The simulator's end of the line to the host. */
class Line {
  public:
    virtual ~Line() = default;
    /** Opens the line; false with a one-line message (what failed, what to do) in `*error`. */
    virtual bool Open(QString* error) = 0;
    /** Where a host finds the line: a device path, or address and port. */
    virtual QString Where() const = 0;
    virtual void Send(const QByteArray& bytes) = 0;
    /** Bytes given to Send that the system has not taken yet. */
    virtual qint64 Unsent() const = 0;
    /** While held, nothing more is read: what the host sends waits in the system's buffers and
     *  its writes block, as at a PLC that reads the next request once it has answered. */
    virtual void HoldReading(bool hold) = 0;

    std::function<void(const QByteArray&)> received;
    /** Some of the unsent bytes went out. */
    std::function<void()> drained;
    /** A client came or went: a half-received frame and pending replies belong to nobody. */
    std::function<void()> reset;
    std::function<void(const QString&)> message;
    /** The line is gone for good (a serial adapter pulled out). */
    std::function<void(const QString&)> failed;
    /** What the host would not expect: its line settings differ from ours. */
    std::function<void(const QString&)> warning;
};

/** A pseudo-terminal pair; hosts open the slave, whose path `Where` gives. What is sent reaches
 *  a host whose settings differ from `own` garbled, as on a real line. */
std::unique_ptr<Line> NewPtyLine(const Framing& own = Framing());

struct SerialSettings {
    QString device;
    int baud = 9600;
    int dataBits = 8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    int stopBits = 1;
};
std::unique_ptr<Line> NewSerialLine(const SerialSettings& settings);

/** A TCP port on `address`, one client at a time: a second is told that the line is busy and
 *  closed, unless the one served has sent nothing for `idleLimitMs`: then that one is told why
 *  and closed, and the second served. Port 0 takes a free one. */
std::unique_ptr<Line> NewTcpLine(const QHostAddress& address, quint16 port, int idleLimitMs);

/** Which line the simulator listens on, and its rate. */
struct LineSettings {
    enum class Kind { Pty, Serial, Tcp } kind = Kind::Pty;
    SerialSettings serial; ///< device and framing, for Kind::Serial
    quint16 tcpPort = 0;
    QHostAddress bind = QHostAddress(QHostAddress::LocalHost); ///< for Kind::Tcp
    /** A TCP client silent this long gives the line up to the next that connects. */
    int idleLimitMs = 5000;
    /** The line's rate: the device runs at it on a serial line, replies are paced by it on a
     *  pty or TCP line (0: not paced). */
    int baud = 0;

    /** Options given that have no effect on this line, one line each to say so. */
    QStringList notes;

    /** The rate the replies are paced at: none on a serial line, whose device keeps the pace. */
    int PaceBaud() const { return kind == Kind::Serial ? 0 : baud; }
};

/** The line of the settings, not open yet. */
std::unique_ptr<Line> NewLine(const LineSettings& settings);

} // namespace quorlin::sim

#endif
