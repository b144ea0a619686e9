// The least a host can do on a line: send each request of a scan and read its reply, nothing
// else. Its scan time over the simulator is what the line and the simulator cost by themselves,
// so the reference host's scan time minus this one is what the host and the driver add. It also
// gives the scan's wire time as the simulator paces the replies, so that no script works it out.
#include "tools/sim/core/Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace {
struct Exchange {
    QByteArray request;
    int replyLength;
};

int Fail(const QString& text) {
    std::fprintf(stderr, "quorlin-line-probe: %s\n", qPrintable(text));
    return 2;
}

/** The lines "request hex, reply length" of a FRAMES file; others are passed over. */
std::vector<Exchange> ReadFrames(const QByteArray& text) {
    std::vector<Exchange> frames;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const int length = fields.size() == 2 ? fields[1].toInt(&ok) : 0;
        if (ok && length > 0) frames.push_back({QByteArray::fromHex(fields[0]), length});
    }
    return frames;
}

/** A scan's wire time as the simulator paces its replies, and what its timer makes of it: it
 *  counts whole milliseconds and rounds each reply's delay up. */
void PrintWireTime(const std::vector<Exchange>& frames, int baud, int turnaroundMs) {
    double wireMs = 0, pacedMs = 0;
    for (const Exchange& e : frames) {
        const qint64 us = quorlin::sim::ReplyDelayUs(e.replyLength, baud, turnaroundMs);
        wireMs += double(us) / 1000.0;
        pacedMs += double((us + 999) / 1000);
    }
    std::printf("wireMs=%.4f\npacedMs=%.4f\n", wireMs, pacedMs);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromLatin1(
        "Sends the requests of FRAMES (one a line: request bytes in hex, reply length) in turn, "
        "reads each reply, and prints the mean time of a scan (the first scan not counted) and "
        "the wire time of a scan's replies as the simulator paces them."));
    p.addHelpOption();
    const QCommandLineOption port(QString::fromLatin1("port"),
                                  QString::fromLatin1("Serial device of the line."),
                                  QString::fromLatin1("DEVICE"));
    const QCommandLineOption baud(QString::fromLatin1("baud"),
                                  QString::fromLatin1("Baud rate (default 115200)."),
                                  QString::fromLatin1("RATE"), QString::fromLatin1("115200"));
    const QCommandLineOption scans(QString::fromLatin1("scans"),
                                   QString::fromLatin1("Scans to run (default 100)."),
                                   QString::fromLatin1("N"), QString::fromLatin1("100"));
    const QCommandLineOption turnaround(
        QString::fromLatin1("turnaround-ms"),
        QString::fromLatin1("The simulator's turnaround, for the wire time (default 0)."),
        QString::fromLatin1("MS"), QString::fromLatin1("0"));
    for (const QCommandLineOption& o : {port, baud, scans, turnaround})
        p.addOption(o);
    p.addPositionalArgument(QString::fromLatin1("FRAMES"), QString::fromLatin1("The frames."));
    p.process(app);

    bool ok = false;
    const int rate = p.value(baud).toInt(&ok);
    if (!ok || rate <= 0) return Fail(QString::fromLatin1("--baud is not a positive number"));
    const int n = p.value(scans).toInt(&ok);
    if (!ok || n < 2) return Fail(QString::fromLatin1("--scans is not a number of at least 2"));
    const int turnaroundMs = p.value(turnaround).toInt(&ok);
    if (!ok || turnaroundMs < 0)
        return Fail(QString::fromLatin1("--turnaround-ms is not a number of at least 0"));
    if (!p.isSet(port) || p.positionalArguments().size() != 1)
        return Fail(QString::fromLatin1("give --port DEVICE and one FRAMES file; see --help"));

    QFile file(p.positionalArguments().first());
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QString::fromLatin1("cannot read %1: %2; check the path")
                        .arg(file.fileName(), file.errorString()));
    const std::vector<Exchange> frames = ReadFrames(file.readAll());
    if (frames.empty())
        return Fail(QString::fromLatin1("%1 holds no frames; each line needs request hex and a "
                                        "reply length")
                        .arg(file.fileName()));

    QSerialPort serial(p.value(port));
    serial.setBaudRate(rate);
    if (!serial.open(QIODevice::ReadWrite))
        return Fail(QString::fromLatin1("cannot open %1: %2; check the device")
                        .arg(p.value(port), serial.errorString()));

    QElapsedTimer clock;
    clock.start();
    qint64 startNs = 0;
    for (int scan = 0; scan < n; ++scan) {
        if (scan == 1) startNs = clock.nsecsElapsed();
        for (const Exchange& e : frames) {
            serial.write(e.request);
            while (serial.bytesToWrite() > 0 && serial.waitForBytesWritten(1000)) {
            }
            QByteArray reply;
            while (reply.size() < e.replyLength) {
                if (serial.bytesAvailable() <= 0 && !serial.waitForReadyRead(1000))
                    return Fail(QString::fromLatin1("no reply to a request in scan %1; is the "
                                                    "simulator running on %2?")
                                    .arg(scan + 1)
                                    .arg(p.value(port)));
                reply += serial.readAll();
            }
        }
    }
    const double scanMs = double(clock.nsecsElapsed() - startNs) / 1e6 / (n - 1);
    std::printf("quorlin-line-probe: %d scans of %d frames, scan %.3f ms\nscanMs=%.4f\n", n,
                int(frames.size()), scanMs, scanMs);
    PrintWireTime(frames, rate, turnaroundMs);
    return 0;
}
