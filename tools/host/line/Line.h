#ifndef QUORLIN_HOST_LINE_LINE_H
#define QUORLIN_HOST_LINE_LINE_H

#include "tools/common/WireTime.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>

#include <csignal>

namespace quorlin::host {

/** The host's end of the line to the PLC: a serial port or a TCP serial server. Blocking and
 *  single-threaded: the poll loop is the only user. A line that fails (device gone, connection
 *  dropped) reports itself lost and is closed; the caller reopens it. */
class Line {
  public:
    virtual ~Line() = default;
    /** One attempt to open; on failure a one-line reason in `error`. */
    virtual bool Open(QString& error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    /** "/dev/ttyUSB0 9600 7E1" or "127.0.0.1:5020". */
    virtual QString Describe() const = 0;
    /** The rate at which bytes really cross the line, 0 when it is not known (a TCP serial
     *  server, or a pseudo-terminal, which ignores the rate it is set to). */
    virtual int WireBaud() const { return 0; }
    /** Bits a byte takes on the wire: start, data, parity and stop bits. */
    virtual double BitsPerByte() const { return tools::kBitsPerCharacter8N1; }
    /** What to check when nothing ever answered on this line. */
    virtual QString SilenceAdvice() const;

    /** Every wait on the line ends within kStopCheckMs once `*flag` is set; null: never. */
    void SetStopFlag(const volatile std::sig_atomic_t* flag) { stopFlag = flag; }
    bool Stopping() const { return stopFlag && *stopFlag; }
    static constexpr int kStopCheckMs = 100;

    /** Throws away up to kReadChunk bytes of what the line holds; returns them, for the trace.
     *  Fewer than kReadChunk: the line held no more. */
    QByteArray Discard();
    /** Writes and waits until the bytes have left; false when the line failed. */
    bool Send(const QByteArray& bytes, int timeoutMs);
    /** What arrives within `ms` (at once what is already there), at most kReadChunk bytes; empty
     *  on silence. */
    QByteArray Receive(int ms);
    /** The most one read takes: a peer that streams without pause is read a piece at a time. */
    static constexpr qint64 kReadChunk = 65536;
    /** Why the line failed; empty while it works, cleared by a successful Open. */
    QString LostReason() const { return lostReason; }
    /** Text that came just before the line was lost, as a server sends its reason before it
     *  closes a connection ("busy, serving ..."); empty when none came or it was a frame. */
    QByteArray ClosingText() const;

  protected:
    virtual QIODevice* Device() = 0;
    /** Whether the device is still usable after an operation; sets lostReason if not. */
    virtual bool CheckHealth() = 0;
    /** Bytes just read, kept a moment for ClosingText. */
    void Heard(const QByteArray& bytes);
    QString lostReason;
    const volatile std::sig_atomic_t* stopFlag = nullptr;

  private:
    QByteArray heard;
    QElapsedTimer heardAt;
};

struct SerialSettings {
    QString port;
    int baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

/** Bits on the line for one character of `serial`: start, data, parity when there is one, stop. */
double BitsPerCharacter(const SerialSettings& serial);

class SerialLine : public Line {
  public:
    explicit SerialLine(const SerialSettings& settings) : settings(settings) {}
    bool Open(QString& error) override;
    void Close() override;
    bool IsOpen() const override { return port.isOpen(); }
    QString Describe() const override;
    int WireBaud() const override;
    double BitsPerByte() const override;

  protected:
    QIODevice* Device() override { return &port; }
    bool CheckHealth() override;

  private:
    SerialSettings settings;
    QSerialPort port;
};

class TcpLine : public Line {
  public:
    TcpLine(const QString& host, quint16 port, int connectTimeoutMs)
        : host(host), port(port), connectTimeoutMs(connectTimeoutMs) {}
    bool Open(QString& error) override;
    void Close() override;
    bool IsOpen() const override;
    QString Describe() const override;
    QString SilenceAdvice() const override;

  protected:
    QIODevice* Device() override { return &socket; }
    bool CheckHealth() override;

  private:
    QString host;
    quint16 port;
    int connectTimeoutMs;
    QTcpSocket socket;
};

/** When to reopen a lost line, and which of its losses and returns to tell: delays between
 *  attempts grow from `first` to `cap` and start over only once a reopened line has held for
 *  `hold`, so that a line lost again at once (a server that closes every connection it takes)
 *  is tried less and less often and said once, not at every try. Times in, decisions out. */
class ReopenPolicy {
  public:
    /** What a loss is to the user. */
    enum class Loss {
        Said,        ///< "line lost"
        AgainAtOnce, ///< lost again right after it came back: said once
        Quiet,       ///< once more so: said already
    };

    ReopenPolicy(int firstMs = 200, int capMs = 3000, int holdMs = 1000)
        : first(firstMs), cap(capMs), hold(holdMs), next(firstMs) {}
    /** The delay before the next attempt; each call doubles the one after, up to the cap. */
    int NextDelay();
    void Reset() { next = first; }
    int CapMs() const { return cap; }

    /** The line was lost at `nowMs`: the next attempt is due a delay later. */
    Loss Lost(qint64 nowMs);
    /** An attempt at `nowMs` failed. */
    void Failed(qint64 nowMs) { nextTryMs = nowMs + NextDelay(); }
    bool Due(qint64 nowMs) const { return nowMs >= nextTryMs; }
    qint64 NextTryMs() const { return nextTryMs; }
    /** The line reopened at `nowMs`; whether to say that it is back. */
    bool Reopened(qint64 nowMs);
    /** While the line is up: true once when a line that was lost again at once has held, so
     *  that its return is said then. */
    bool Held(qint64 nowMs);

  private:
    int first, cap, hold, next;
    qint64 nextTryMs = 0;
    qint64 backAtMs = -1; ///< reopened then and not yet held
    bool quiet = false;   ///< lost again at once, and said so
};

} // namespace quorlin::host

#endif
