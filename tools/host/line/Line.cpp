/*
 * Moves bytes over a serial port or a TCP socket with blocking calls, and decides when a lost line
 * is tried again. Send, Receive and Discard work through Device(), end with a CheckHealth() call
 * and close the line when that returns false. What they read passes through Heard, so that
 * ClosingText can still give the far end's last words after the close. ReopenPolicy touches no
 * device: it is told of Lost, then Failed or Reopened, and is asked Held while the line is up.
 */
#include "tools/host/line/Line.h"

#include "protocol/Frame.h"
#include "tools/common/CommandLine.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace quorlin::host {

namespace {
// Text that came this long before a loss is what the far end said as it closed.
constexpr qint64 kClosingTextMs = 500;
constexpr int kClosingTextBytes = 256;
} // namespace

void Line::Heard(const QByteArray& bytes) {
    // An empty read must not restart the timer, or silence would make old text look recent.
    if (bytes.isEmpty()) return;
    // A reason written in pieces comes within moments.
    if (!heardAt.isValid() || heardAt.elapsed() > Line::kStopCheckMs) heard.clear();
    // Keeps the newest bytes: 250 held and 10 more leave 256, without the oldest 4.
    heard = (heard + bytes).right(kClosingTextBytes);
    heardAt.start();
}

QByteArray Line::ClosingText() const {
    // The timer is invalid until the first bytes have been read.
    if (!heardAt.isValid() || heardAt.elapsed() > kClosingTextMs) return QByteArray();
    // A frame is the PLC's, not the server's word.
    if (heard.contains(quorlin::STX) || heard.trimmed().isEmpty()) return QByteArray();
    return heard;
}

QByteArray Line::Discard() {
    if (!IsOpen()) return QByteArray();
    QIODevice* d = Device();
    QByteArray bytes = d->read(kReadChunk);
    // Bytes still in the kernel's buffers come in with a zero wait.
    while (bytes.size() < kReadChunk && d->waitForReadyRead(0))
        bytes += d->read(kReadChunk - bytes.size());
    // Takes what the device has buffered even though the last wait returned false.
    if (bytes.size() < kReadChunk) bytes += d->read(kReadChunk - bytes.size());
    Heard(bytes);
    // The bytes are already read and noted, so closing here loses none of them for the caller.
    if (!CheckHealth()) Close();
    return bytes;
}

bool Line::Send(const QByteArray& bytes, int timeoutMs) {
    if (!IsOpen()) return false;
    QIODevice* d = Device();
    if (d->write(bytes) != bytes.size()) {
        // Read before Close, which would throw away a reason the far end may have sent.
        Heard(d->readAll());
        CheckHealth();
        // CheckHealth may find nothing wrong with the device, yet a refused or short write still
        // counts as a loss and needs a reason.
        if (lostReason.isEmpty())
            lostReason = QString::fromLatin1("write failed: %1").arg(d->errorString());
        Close();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // A stop request or the timeout also ends this wait, and neither is by itself a failure of the
    // line.
    while (d->bytesToWrite() > 0 && !Stopping() && waited.elapsed() < timeoutMs) {
        if (!d->waitForBytesWritten(
                int(std::min<qint64>(kStopCheckMs, timeoutMs - waited.elapsed())))) {
            if (!CheckHealth()) break;
        }
    }
    if (!CheckHealth()) {
        Heard(d->readAll());
        Close();
        return false;
    }
    return true;
}

QByteArray Line::Receive(int ms) {
    if (!IsOpen()) return QByteArray();
    QIODevice* d = Device();
    // In slices, so that a stop request ends even a long wait at once.
    QElapsedTimer waited;
    waited.start();
    // Bytes already buffered skip the wait altogether. On a silent line, 250 ms is waited as
    // slices of 100, 100 and about 50.
    while (d->bytesAvailable() <= 0 && !Stopping()) {
        const qint64 left = qint64(ms) - waited.elapsed();
        if (left <= 0) break;
        if (!d->waitForReadyRead(int(std::min<qint64>(kStopCheckMs, left))) && !CheckHealth())
            break;
    }
    // Read before the health check, so that bytes which came in ahead of a loss still reach the
    // caller.
    const QByteArray bytes = d->read(kReadChunk);
    Heard(bytes);
    if (!CheckHealth()) Close();
    return bytes;
}

namespace {
QString SerialFrameText(const SerialSettings& s) {
    // 'H' only marks one and a half stop bits, which do not fit in one character and are written
    // out below as 1.5.
    const char stop = s.stopBits == QSerialPort::OneStop   ? '1'
                      : s.stopBits == QSerialPort::TwoStop ? '2'
                                                           : 'H';
    return QString::fromLatin1("%1%2%3")
        .arg(static_cast<int>(s.dataBits))
        .arg(QLatin1Char(tools::ParityLetter(s.parity)))
        .arg(stop == 'H' ? QString::fromLatin1("1.5") : QString(QLatin1Char(stop)));
}
} // namespace

bool SerialLine::Open(QString& error) {
    port.setPortName(settings.port);
    if (!port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError e = port.error();
        // The path is looked up as well, so that a missing device gets the cable advice whichever
        // error the port reports.
        if (e == QSerialPort::DeviceNotFoundError || !QFileInfo(settings.port).exists())
            error = QString::fromLatin1("cannot open %1: no such device; check the cable and "
                                        "the --port name")
                        .arg(settings.port);
        else if (e == QSerialPort::PermissionError)
            error = QString::fromLatin1("cannot open %1: permission denied; add yourself to the "
                                        "dialout group or close the program that holds it")
                        .arg(settings.port);
        else
            error = QString::fromLatin1("cannot open %1: %2; check that it is a serial port and "
                                        "that no other program holds it")
                        .arg(settings.port, port.errorString());
        // Cleared only once the error text is in the message, so that CheckHealth does not meet
        // this failure later.
        port.clearError();
        return false;
    }
    if (!port.setBaudRate(settings.baud) || !port.setParity(settings.parity) ||
        !port.setDataBits(settings.dataBits) || !port.setStopBits(settings.stopBits) ||
        !port.setFlowControl(QSerialPort::NoFlowControl)) {
        // Pseudo-terminals take 8N1 only.
        const bool pty = settings.port.startsWith(QLatin1String("/dev/pts/"));
        error = QString::fromLatin1("cannot set %1 to %2 baud %3: %4; %5")
                    .arg(settings.port)
                    .arg(settings.baud)
                    .arg(SerialFrameText(settings), port.errorString(),
                         pty ? QString::fromLatin1("a pseudo-terminal takes 8 data bits, no "
                                                   "parity and 1 stop bit only")
                             : QString::fromLatin1("choose settings the adapter supports"));
        port.close();
        port.clearError();
        return false;
    }
    // Bytes that came in before the settings were applied may have been read at another rate.
    port.clear(QSerialPort::AllDirections);
    // Cleared only on success: while attempts fail, the reason for the loss can still be read.
    lostReason.clear();
    return true;
}

// Leaves lostReason alone, since callers ask for it after the line has closed itself.
void SerialLine::Close() {
    if (port.isOpen()) port.close();
    port.clearError();
}

int SerialLine::WireBaud() const {
    // A pseudo-terminal passes bytes at once whatever it is set to.
    const QString device = QFileInfo(settings.port).canonicalFilePath();
    // The resolved path catches a link that leads to a pseudo-terminal. It is empty when the
    // device does not exist, so the configured name is tested too.
    if (device.startsWith(QLatin1String("/dev/pts/")) ||
        settings.port.startsWith(QLatin1String("/dev/pts/")))
        return 0;
    return settings.baud;
}

// For 7E1 this is 10: one start bit, seven data bits, parity and one stop bit.
double BitsPerCharacter(const SerialSettings& s) {
    const double stop = s.stopBits == QSerialPort::OneAndHalfStop ? 1.5
                        : s.stopBits == QSerialPort::TwoStop      ? 2.0
                                                                  : 1.0;
    return tools::BitsPerCharacter(int(s.dataBits), s.parity != QSerialPort::NoParity, stop);
}

double SerialLine::BitsPerByte() const {
    return BitsPerCharacter(settings);
}

QString Line::SilenceAdvice() const {
    return QString::fromLatin1("check the wiring, baud rate, parity and --station");
}

QString SerialLine::Describe() const {
    return QString::fromLatin1("%1 %2 %3")
        .arg(settings.port)
        .arg(settings.baud)
        .arg(SerialFrameText(settings));
}

bool SerialLine::CheckHealth() {
    const QSerialPort::SerialPortError e = port.error();
    // A wait that ends without data leaves a timeout behind; that is silence, not failure.
    if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError) {
        port.clearError();
        // A port that is closed with a reason on record keeps that reason instead of the vaguer
        // one below.
        if (port.isOpen() || !lostReason.isEmpty()) return port.isOpen();
        lostReason = QString::fromLatin1("%1 was closed").arg(settings.port);
        return false;
    }
    // The first reason is kept, as later errors may only be its consequences.
    if (lostReason.isEmpty())
        lostReason = QString::fromLatin1("%1: %2").arg(settings.port, port.errorString());
    port.clearError();
    return false;
}

bool TcpLine::Open(QString& error) {
    // Drops any earlier connection or half-made attempt, so that connectToHost starts from an
    // unconnected socket.
    socket.abort();
    socket.connectToHost(host, port);
    QElapsedTimer waited;
    waited.start();
    while (socket.state() != QAbstractSocket::ConnectedState && !Stopping() &&
           waited.elapsed() < connectTimeoutMs) {
        const qint64 left = connectTimeoutMs - waited.elapsed();
        // A slice that ends without a connection is no failure while the attempt is still under
        // way; only a socket back in UnconnectedState has given up.
        if (!socket.waitForConnected(int(std::min<qint64>(kStopCheckMs, left))) &&
            socket.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    if (socket.state() != QAbstractSocket::ConnectedState) {
        error = QString::fromLatin1("cannot connect to %1: %2; check that the serial server "
                                    "is on and the address is right")
                    .arg(Describe(), socket.errorString());
        // After a timeout or a stop the attempt may still be pending; this cancels it, once its
        // error text has been used.
        socket.abort();
        return false;
    }
    // Small requests go out at once instead of being held back to be joined with later bytes.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Otherwise each wait takes in all the kernel holds, megabytes from a peer that streams.
    socket.setReadBufferSize(kReadChunk);
    lostReason.clear();
    return true;
}

void TcpLine::Close() {
    // Unlike a graceful disconnect, abort does not wait for unsent bytes: they are discarded.
    socket.abort();
}

bool TcpLine::IsOpen() const {
    return socket.state() == QAbstractSocket::ConnectedState;
}

QString TcpLine::SilenceAdvice() const {
    // The host's baud and parity are not used: the server's own settings are.
    return QString::fromLatin1("check that the server is on, its address and port, that no "
                               "other client holds it, and --station");
}

QString TcpLine::Describe() const {
    return QString::fromLatin1("%1:%2").arg(host).arg(port);
}

bool TcpLine::CheckHealth() {
    // A socket that is still closing already counts as lost.
    if (socket.state() == QAbstractSocket::ConnectedState) return true;
    if (lostReason.isEmpty())
        lostReason =
            QString::fromLatin1("connection to %1 lost: %2").arg(Describe(), socket.errorString());
    return false;
}

int ReopenPolicy::NextDelay() {
    const int d = next;
    // With the default 200 and 3000 the delays run 200, 400, 800, 1600, 3000, 3000.
    next = std::min(cap, next * 2);
    return d;
}

ReopenPolicy::Loss ReopenPolicy::Lost(qint64 nowMs) {
    // With a hold of 1000, a line back at 5000 is lost at once at 5999 but not at 6000. A first
    // loss, or one after Held has cleared backAtMs, is not at once.
    const bool atOnce = backAtMs >= 0 && nowMs - backAtMs < hold;
    backAtMs = -1;
    // With the defaults, a loss at 0 is Said and due at 200. Back at 200 and lost at 300 gives
    // AgainAtOnce, due at 700; back at 700 and lost at 750 gives Quiet, due at 1550.
    nextTryMs = nowMs + NextDelay();
    if (!atOnce) return Loss::Said;
    if (quiet) return Loss::Quiet;
    quiet = true;
    return Loss::AgainAtOnce;
}

bool ReopenPolicy::Reopened(qint64 nowMs) {
    backAtMs = nowMs;
    // While quiet, the return is not told here but left to Held, once the line has proved itself.
    return !quiet;
}

bool ReopenPolicy::Held(qint64 nowMs) {
    if (backAtMs < 0 || nowMs - backAtMs < hold) return false;
    // Only a line that stays up starts the delays over: one that keeps closing keeps them long.
    backAtMs = -1;
    Reset();
    // Saved before it is cleared: the caller announces the return only if Reopened kept silent
    // about it.
    const bool wasQuiet = quiet;
    quiet = false;
    return wasQuiet;
}

} // namespace quorlin::host
