/*
 * Carries bytes between the simulator and a host over a pseudo-terminal, a serial device or a TCP
 * port, with NewLine choosing among them. Once Open has succeeded, the Qt event loop drives
 * everything: input is read and passed to `received`, Send queues output, and `drained` follows
 * when some of it has left. HoldReading stops the flow towards `received`, so that further input
 * backs up in the system. The callbacks are optional and are tested before a call. The TCP line
 * also decides which client is served and calls `reset` when that changes.
 */
#include "tools/sim/Lines.h"

#include "tools/common/CommandLine.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace quorlin::sim {

namespace {

// What is read at once while requests wait to be answered; a few requests' worth.
constexpr qint64 kReadBuffer = 4096;

// Reads errno as it stands, so call it straight after the failing system call, before another call
// can overwrite it.
QString Errno() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Holds both ends of the pair: the simulator reads and writes the master, while the slave is kept
// for its settings and to keep the pair alive between hosts.
class PtyLine : public Line {
  public:
    explicit PtyLine(const Framing& own) : framing(own) {}
    ~PtyLine() override {
        // The notifiers go before the descriptors are closed; otherwise they would watch a number
        // that is closed or already reused. The tests for -1 cover an Open that was not called or
        // stopped halfway.
        readable.reset();
        writable.reset();
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }

    bool Open(QString* error) override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        char name[256];
        // The order matters: the slave can be opened by name only after grantpt and unlockpt have
        // succeeded on the master.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0) {
            *error = QString::fromLatin1("cannot create a pseudo-terminal: %1; check that "
                                         "/dev/ptmx exists and is usable, or use --tcp PORT")
                         .arg(Errno());
            return false;
        }
        path = QString::fromLocal8Bit(name);
        // Holding the slave open keeps the master readable while no host has it open, so that
        // hosts can come and go.
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings;
        if (slave < 0 || tcgetattr(slave, &settings) != 0) {
            *error = QString::fromLatin1("cannot open %1: %2; check the permissions of /dev/pts")
                         .arg(path, Errno());
            return false;
        }
        // Raw: no echo of our replies back to us, no line editing, every byte as it comes.
        cfmakeraw(&settings);
        // The settings belong to the terminal, not to this descriptor, so a host that opens the
        // path finds it raw until it sets something else.
        tcsetattr(slave, TCSANOW, &settings);
        // Read and Flush loop until the system refuses more. On a blocking master that last call
        // would stall the whole event loop.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        readable.reset(new QSocketNotifier(master, QSocketNotifier::Read));
        QObject::connect(readable.get(), &QSocketNotifier::activated, [this] { Read(); });
        writable.reset(new QSocketNotifier(master, QSocketNotifier::Write));
        // A terminal with room counts as writable all the time, so this notifier would fire
        // without pause. Flush turns it on just while bytes are left over.
        writable->setEnabled(false);
        QObject::connect(writable.get(), &QSocketNotifier::activated, [this] { Flush(); });
        return true;
    }

    QString Where() const override { return path; }

    void Send(const QByteArray& bytes) override {
        // Replies that nobody reads pile up in the terminal; past this they are stale anyway.
        if (outgoing.size() > 65536) outgoing.clear();
        // Deliver looks at the slave's settings at this moment, so the queue holds bytes as the
        // host will see them, possibly more or fewer than were given. The size test comes before
        // the append: with 65536 bytes queued a reply of 200 is still added, and the next Send
        // that finds 65736 empties the queue first.
        outgoing += framing.Deliver(slave, bytes, warning);
        Flush();
    }

    qint64 Unsent() const override { return outgoing.size(); }

    void HoldReading(bool hold) override {
        holding = hold;
        // The notifier is null before Open. Turning it on again is enough to resume, because it
        // fires for input that is already waiting.
        if (readable) readable->setEnabled(!hold);
    }

  private:
    // Empties the master in pieces of up to 4096 bytes. `holding` is tested before each piece
    // because `received` may call HoldReading(true); the rest then stays in the terminal.
    void Read() {
        char buffer[4096];
        while (!holding) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                // The QByteArray copies the bytes, so the buffer can be reused for the next piece.
                if (received) received(QByteArray(buffer, int(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    }

    // Writes as much as the terminal takes, from Send or when the notifier reports room. With 100
    // bytes queued and 60 taken, 40 stay, the notifier is turned on and `drained` is called once.
    void Flush() {
        const qint64 before = outgoing.size();
        while (!outgoing.isEmpty()) {
            const ssize_t n = ::write(master, outgoing.constData(), size_t(outgoing.size()));
            if (n > 0) {
                outgoing.remove(0, int(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // A full terminal keeps the queue for later. Another error drops it, since
                // retrying would keep the notifier firing on the same failure.
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) outgoing.clear();
                break;
            }
        }
        writable->setEnabled(!outgoing.isEmpty());
        // Called last, when the queue and the notifier agree again, so that a callback may call
        // Send from here.
        if (outgoing.size() < before && drained) drained();
    }

    HostFramingCheck framing;
    int master = -1;
    bool holding = false;
    int slave = -1;
    QString path;
    QByteArray outgoing;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
};

// Leaves buffering to QSerialPort, which writes from the event loop; Unsent is what it still
// holds.
class SerialLine : public Line {
  public:
    explicit SerialLine(const SerialSettings& settings) : settings(settings) {}

    bool Open(QString* error) override {
        port.setPortName(settings.device);
        if (!port.open(QIODevice::ReadWrite)) {
            *error = OpenError();
            return false;
        }
        // With the port open, each setter acts on the device and returns false if it is refused.
        // The chain stops at the first refusal, so errorString tells of that one. Any stop bit
        // count other than 2 means one.
        if (!port.setBaudRate(settings.baud) ||
            !port.setDataBits(QSerialPort::DataBits(settings.dataBits)) ||
            !port.setParity(settings.parity) ||
            !port.setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop
                                                     : QSerialPort::OneStop) ||
            !port.setFlowControl(QSerialPort::NoFlowControl)) {
            *error = QString::fromLatin1("cannot set up %1 (%2 baud, %3%4%5): %6; choose settings "
                                         "that the device supports")
                         .arg(settings.device)
                         .arg(settings.baud)
                         .arg(settings.dataBits)
                         .arg(QChar::fromLatin1(tools::ParityLetter(settings.parity)))
                         .arg(settings.stopBits)
                         .arg(port.errorString());
            return false;
        }
        // With this limit the port stops taking input once it holds 4096 bytes, which is what
        // makes a hold reach back to the system's buffers. Without it the port would go on
        // collecting.
        port.setReadBufferSize(kReadBuffer);
        QObject::connect(&port, &QSerialPort::readyRead, [this] { ReadPort(); });
        QObject::connect(&port, &QSerialPort::bytesWritten, [this] {
            if (drained) drained();
        });
        // Connected after the setup, so errors during Open are reported through its result and not
        // here. Of later errors just ResourceError, a device that vanished, ends the line.
        QObject::connect(
            &port, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
                if (e == QSerialPort::ResourceError && failed) {
                    failed(QString::fromLatin1("%1 went away: %2; reconnect the adapter and start "
                                               "quorlin-sim again")
                               .arg(settings.device, port.errorString()));
                }
            });
        return true;
    }

    QString Where() const override { return settings.device; }

    void Send(const QByteArray& bytes) override { port.write(bytes); }
    qint64 Unsent() const override { return port.bytesToWrite(); }

    void HoldReading(bool hold) override {
        const bool resumed = holding && !hold;
        holding = hold;
        // readyRead is not repeated for bytes already in the port's buffer, so the end of a hold
        // has to ask for them. The zero timer lets the caller of HoldReading finish before
        // `received` runs.
        if (resumed) QTimer::singleShot(0, &port, [this] { ReadPort(); });
    }

  private:
    void ReadPort() {
        // `holding` is tested again because a new hold may have begun between the timer's start
        // and this call.
        if (!holding && port.bytesAvailable() > 0 && received) received(port.readAll());
    }

    QString OpenError() const {
        const QString device = settings.device;
        switch (port.error()) {
        case QSerialPort::DeviceNotFoundError:
            return QString::fromLatin1("cannot open %1: no such device; check the name given to "
                                       "--port (ls /dev/tty*)")
                .arg(device);
        case QSerialPort::PermissionError:
            return QString::fromLatin1("cannot open %1: permission denied or in use; add yourself "
                                       "to the dialout group or close the program that holds it")
                .arg(device);
        default:
            return QString::fromLatin1("cannot open %1: %2; check the device given to --port")
                .arg(device, port.errorString());
        }
    }

    SerialSettings settings;
    QSerialPort port;
    bool holding = false;
};

QString HostAndPort(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QString::fromLatin1("[%1]").arg(address.toString())
                             : address.toString();
    return QString::fromLatin1("%1:%2").arg(host).arg(port);
}

// `client` is the one socket being served, and null means that the line is free. Signal handlers
// compare their own socket with it before they touch any state.
class TcpLine : public Line {
  public:
    TcpLine(const QHostAddress& address, quint16 port, int idleLimitMs)
        : address(address), port(port), idleLimitMs(idleLimitMs) {}

    ~TcpLine() override {
        // Aborting a connected client emits disconnected, whose handler runs Drop and sets
        // `client` to null, so the delete then does nothing. `message` and `reset` can therefore
        // still be called during destruction.
        if (client) client->abort();
        delete client;
    }

    bool Open(QString* error) override {
        if (!server.listen(address, port)) {
            *error = QString::fromLatin1("cannot listen on %1: %2; choose another port or let "
                                         "--tcp 0 pick a free one, and a --bind address of this "
                                         "machine")
                         .arg(HostAndPort(address, port), server.errorString());
            return false;
        }
        QObject::connect(&server, &QTcpServer::newConnection, [this] { Accept(); });
        return true;
    }

    // Asks the server for the port, because `port` may be 0 while the system chose the real one.
    // It is right once Open has succeeded.
    QString Where() const override { return HostAndPort(address, server.serverPort()); }

    void Send(const QByteArray& bytes) override {
        // Without a client the bytes are dropped, so a reply does not wait for the next host.
        if (client) client->write(bytes);
    }
    qint64 Unsent() const override { return client ? client->bytesToWrite() : 0; }

    void HoldReading(bool hold) override {
        const bool resumed = holding && !hold;
        holding = hold;
        // As on the serial line, bytes already buffered raise no new readyRead, so they are
        // fetched from the event loop.
        if (resumed) QTimer::singleShot(0, &server, [this] { ReadClient(); });
    }

  private:
    // Must be taken while the socket is connected, as Qt clears the peer address on closing; hence
    // the copy in `clientPeer`.
    static QString Peer(QTcpSocket* socket) {
        return QString::fromLatin1("%1:%2")
            .arg(socket->peerAddress().toString())
            .arg(socket->peerPort());
    }

    /** Says `text` to `socket` and closes it once the text is out. */
    static void Close(QTcpSocket* socket, const QString& text) {
        // Removes the handlers set by Serve first, so that closing an idle client is not also
        // reported as a disconnect. deleteLater is connected before disconnectFromHost, which may
        // finish at once when nothing is left to write.
        socket->disconnect();
        socket->write(text.toLatin1());
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    }

    void Accept() {
        // One newConnection signal can stand for several waiting sockets, so the queue is emptied.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            const QString peer = Peer(socket);
            // At a limit of 5000 a client silent for 5000 ms gives way, and at 4999 ms the
            // newcomer is refused. `client` is tested first because `heard` has not been started
            // before the first client.
            if (client && heard.elapsed() >= idleLimitMs) GiveUpIdleClient(peer);
            // One host at a time, as on a serial line. Taking turns would have two hosts that
            // reconnect take the line from each other forever; the second is told and closed.
            if (client) {
                if (message)
                    message(QString::fromLatin1("refused client %1: serving %2, one client at a "
                                                "time")
                                .arg(peer, clientPeer));
                Close(socket, QString::fromLatin1("quorlin-sim: busy, serving %1; one client at a "
                                                  "time, stop the other host first\r\n")
                                  .arg(clientPeer));
                continue;
            }
            Serve(socket, peer);
        }
    }

    /** A client that holds the line without a word gives it up to one that wants it. */
    void GiveUpIdleClient(const QString& waiting) {
        // Measured once, so that the message and the text to the client agree: 5200 ms gives
        // "5.2".
        const QString silent = QString::number(double(heard.elapsed()) / 1000.0, 'f', 1);
        if (message)
            message(QString::fromLatin1("closed client %1: silent for %2 s while %3 waits "
                                        "(--idle-limit)")
                        .arg(clientPeer, silent, waiting));
        QTcpSocket* idle = client;
        client = nullptr;
        Close(idle, QString::fromLatin1("quorlin-sim: closed after %1 s without a request while "
                                        "another client waits\r\n")
                        .arg(silent));
        if (reset) reset();
    }

    void Serve(QTcpSocket* socket, const QString& peer) {
        if (message) message(QString::fromLatin1("client %1 connected").arg(peer));
        client = socket;
        clientPeer = peer;
        // Starting the clock here gives a client that has not sent anything yet the full idle
        // limit too.
        heard.start();
        // Sends small replies at once instead of letting TCP gather them, which would distort
        // their timing.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Held, requests wait in the system's buffers, not in ours.
        client->setReadBufferSize(kReadBuffer);
        if (reset) reset();
        QObject::connect(client, &QTcpSocket::readyRead, [this, socket] {
            if (socket == client) ReadClient();
        });
        QObject::connect(client, &QTcpSocket::bytesWritten, [this, socket] {
            if (socket == client && drained) drained();
        });
        QObject::connect(client, &QTcpSocket::disconnected, [this, socket, peer] {
            if (socket != client) return;
            if (message) message(QString::fromLatin1("client %1 disconnected").arg(peer));
            // Drop comes before `reset`, so that during the callback Unsent is 0 and Send reaches
            // nobody.
            Drop();
            if (reset) reset();
        });
    }

    void ReadClient() {
        if (holding || !client || client->bytesAvailable() == 0) return;
        heard.start();
        if (received) received(client->readAll());
    }

    // Needs a client. The pointer is cleared and the handlers are removed before abort, so that
    // its signal cannot lead back here. deleteLater is needed because this runs inside a signal of
    // the same socket.
    void Drop() {
        QTcpSocket* old = client;
        client = nullptr;
        old->disconnect();
        old->abort();
        old->deleteLater();
    }

    QHostAddress address;
    quint16 port;
    int idleLimitMs;
    QTcpServer server;
    QTcpSocket* client = nullptr;
    QString clientPeer;
    QElapsedTimer heard; ///< since the client's last request, or since it came
    bool holding = false;
};

} // namespace

std::unique_ptr<Line> NewPtyLine(const Framing& own) {
    return std::unique_ptr<Line>(new PtyLine(own));
}

std::unique_ptr<Line> NewSerialLine(const SerialSettings& settings) {
    return std::unique_ptr<Line>(new SerialLine(settings));
}

std::unique_ptr<Line> NewTcpLine(const QHostAddress& address, quint16 port, int idleLimitMs) {
    return std::unique_ptr<Line>(new TcpLine(address, port, idleLimitMs));
}

// The pty case leaves the switch, since it first has to build the framing that the host's settings
// are compared with.
std::unique_ptr<Line> NewLine(const LineSettings& s) {
    switch (s.kind) {
    case LineSettings::Kind::Serial:
        return NewSerialLine(s.serial);
    case LineSettings::Kind::Tcp:
        return NewTcpLine(s.bind, s.tcpPort, s.idleLimitMs);
    case LineSettings::Kind::Pty:
        break;
    }
    Framing own;
    // The rate is the line's own, not the serial device's; 0 matches a host at any rate. Data
    // bits, parity and stop bits come from the serial settings even though no device is used.
    own.baud = s.baud;
    own.dataBits = s.serial.dataBits;
    own.parity = tools::ParityLetter(s.serial.parity);
    own.stopBits = s.serial.stopBits;
    return NewPtyLine(own);
}

} // namespace quorlin::sim
