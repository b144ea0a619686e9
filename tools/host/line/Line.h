#ifndef QUORLIN_HOST_LINE_LINE_H
#define QUORLIN_HOST_LINE_LINE_H

#include "tools/common/WireTime.h"

#include <QByteArray>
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

  protected:
    virtual QIODevice* Device() = 0;
    /** Whether the device is still usable after an operation; sets lostReason if not. */
    virtual bool CheckHealth() = 0;
    QString lostReason;
    const volatile std::sig_atomic_t* stopFlag = nullptr;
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

  protected:
    QIODevice* Device() override { return &socket; }
    bool CheckHealth() override;

  private:
    QString host;
    quint16 port;
    int connectTimeoutMs;
    QTcpSocket socket;
};

/** Delays between attempts to reopen a lost line: growing from `first`, capped at `cap`. */
class ReopenPolicy {
  public:
    ReopenPolicy(int firstMs = 200, int capMs = 3000) : first(firstMs), cap(capMs), next(firstMs) {}
    /** The delay before the next attempt; each call doubles the one after, up to the cap. */
    int NextDelay();
    void Reset() { next = first; }

  private:
    int first, cap, next;
};

} // namespace quorlin::host

#endif
