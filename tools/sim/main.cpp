#include "tools/sim/Lines.h"
#include "tools/sim/MemoryFile.h"
#include "tools/sim/RequestFramer.h"
#include "tools/sim/Simulator.h"

#include "tools/sim/Animation.h"

#include "protocol/Frame.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <random>
#include <unistd.h>

using namespace quorlin::sim;

namespace {

const char kDescription[] =
    "Plays one or more PLC stations on one line and answers the driver's requests (\"42\" set or\n"
    "reset a point, \"44\" read points, \"46\" read words, \"47\" write words) from its own\n"
    "memory. Requests with a bad checksum, for another station or that make no sense get no\n"
    "reply, as on a multi-drop line.\n"
    "\n"
    "Give one line: --pty, --port DEV or --tcp PORT. When the line is open it prints\n"
    "  quorlin-sim: listening on /dev/pts/7       (or 127.0.0.1:40123, or the device)\n"
    "and runs until SIGINT or SIGTERM (or --duration), then writes --dump and a summary.\n"
    "\n"
    "Preset and dump files hold one value a line: station, register as typed, value.\n"
    "  # comment\n"
    "  1 D100 4660\n"
    "  1 M12 1\n"
    "  2 DRC200 0x12345678\n"
    "  1 D200 1 2 3        (a preset may give values for the registers that follow)\n"
    "Values are decimal or 0x hex; points 0 or 1, 16-bit registers -32768..65535, DRC\n"
    "registers -2147483648..4294967295. A dump lists every non-zero value in unsigned decimal.\n"
    "\n"
    "Memory per station: X Y M S T C points 0..65535, R D F 0..99999, TR CR 0..9999,\n"
    "DRC 200..255. Addresses beyond read 0.";

int signalPipe[2] = {-1, -1};

void OnSignal(int number) {
    const char c = char(number);
    const ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
}

void Say(const QString& line) {
    std::fputs(qPrintable(QString::fromLatin1("quorlin-sim: ") + line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int Fail(const QString& what, int code = 2) {
    std::fprintf(stderr, "quorlin-sim: %s\n", qPrintable(what));
    return code;
}

/** A frame for a trace: STX and ETX by name, other control bytes in hex. */
QString Shown(const QByteArray& bytes) {
    QString text;
    for (char c : bytes) {
        const quint8 b = quint8(c);
        if (c == quorlin::STX)
            text += QString::fromLatin1("<STX>");
        else if (c == quorlin::ETX)
            text += QString::fromLatin1("<ETX>");
        else if (b >= 0x20 && b < 0x7F)
            text += QChar::fromLatin1(c);
        else
            text += QString::fromLatin1("<%1>").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

/** Holds each reply back for the time it takes on the emulated line, one reply after the other
 *  as on a half-duplex line. */
class ReplyPacer {
  public:
    using Sent = std::function<void(const QByteArray&, const QString&)>;

    ReplyPacer(Line& line, const QElapsedTimer& clock, int baud, int turnaroundMs, Sent sent)
        : line(line), clock(clock), baud(baud), turnaroundMs(turnaroundMs), sent(sent) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { SendDue(); });
    }

    void Queue(const QByteArray& reply, const QString& note) {
        if (baud == 0 && turnaroundMs == 0) {
            Send(reply, note);
            return;
        }
        const qint64 now = NowUs();
        const qint64 start = qMax(now, lineFreeUs);
        lineFreeUs = start + ReplyDelayUs(int(reply.size()), baud, turnaroundMs);
        pending.push_back(Pending{lineFreeUs, reply, note});
        Arm();
    }

    void Clear() {
        pending.clear();
        lineFreeUs = 0;
        timer.stop();
    }

  private:
    struct Pending {
        qint64 dueUs;
        QByteArray bytes;
        QString note;
    };

    qint64 NowUs() const { return clock.nsecsElapsed() / 1000; }

    void Send(const QByteArray& bytes, const QString& note) {
        line.Send(bytes);
        if (sent) sent(bytes, note);
    }

    void Arm() {
        if (pending.empty()) return;
        const qint64 wait = pending.front().dueUs - NowUs();
        timer.start(int(qBound(qint64(0), (wait + 999) / 1000, qint64(60000))));
    }

    void SendDue() {
        while (!pending.empty() && pending.front().dueUs <= NowUs() + 500) {
            const Pending next = pending.front();
            pending.pop_front();
            Send(next.bytes, next.note);
        }
        Arm();
    }

    Line& line;
    const QElapsedTimer& clock;
    int baud;
    int turnaroundMs;
    Sent sent;
    std::deque<Pending> pending;
    qint64 lineFreeUs = 0;
    QTimer timer;
};

bool ParseStations(const QString& text, const QString& option, std::vector<int>* stations,
                   QString* error) {
    stations->clear();
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int s = part.trimmed().toInt(&ok);
        if (!ok || s < 0 || s > 255) {
            *error = QString::fromLatin1("%1: \"%2\" is not a station number from 0 to 255; give "
                                         "a list such as 1,2,3")
                         .arg(option, part);
            return false;
        }
        if (std::find(stations->begin(), stations->end(), s) == stations->end()) {
            stations->push_back(s);
        }
    }
    return true;
}

QString StationList(const std::vector<int>& stations) {
    QStringList parts;
    for (int s : stations)
        parts << QString::number(s);
    return parts.join(QLatin1Char(','));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1("quorlin-sim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(QUORLIN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const auto option = [&parser](const char* name, const char* description,
                                  const char* value = nullptr, const char* fallback = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(description));
        if (value) o.setValueName(QString::fromLatin1(value));
        if (fallback) o.setDefaultValue(QString::fromLatin1(fallback));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption stationsOption =
        option("stations", "Stations to play, comma-separated, 0 to 255 (default 1).", "LIST", "1");
    const QCommandLineOption ptyOption =
        option("pty", "Listen on a new pseudo-terminal; hosts open the path that it prints.");
    const QCommandLineOption portOption = option("port", "Listen on serial device DEV.", "DEV");
    const QCommandLineOption tcpOption =
        option("tcp",
               "Listen on 127.0.0.1:PORT, one client at a time, the newest winning; 0 picks a "
               "free port and prints it.",
               "PORT");
    const QCommandLineOption baudOption =
        option("baud",
               "Line rate. On --pty and --tcp each reply is held back for the time its bytes "
               "take at this rate, ten bits a byte (default 0: no delay); on --port the device "
               "runs at it (default 9600).",
               "RATE");
    const QCommandLineOption turnaroundOption =
        option("turnaround-ms",
               "The PLC's time to think before each reply (default 3 when a baud rate "
               "is in effect, else 0).",
               "MS");
    const QCommandLineOption dataBitsOption =
        option("data-bits", "Serial data bits with --port: 5 to 8 (default 8).", "N", "8");
    const QCommandLineOption parityOption = option(
        "parity", "Serial parity with --port: none, even, odd, mark or space (default none).", "P",
        "none");
    const QCommandLineOption stopBitsOption =
        option("stop-bits", "Serial stop bits with --port: 1 or 2 (default 1).", "N", "1");
    const QCommandLineOption dropOption =
        option("drop", "Probability (0 to 1) that a reply is not sent.", "P", "0");
    const QCommandLineOption corruptOption =
        option("corrupt", "Probability that one byte of a reply is changed.", "P", "0");
    const QCommandLineOption truncateOption =
        option("truncate", "Probability that a reply stops early.", "P", "0");
    const QCommandLineOption wrongStationOption =
        option("wrong-station", "Probability that a reply names the next station (checksum right).",
               "P", "0");
    const QCommandLineOption garbageOption =
        option("garbage", "Probability of 1 to 8 random bytes of noise before a reply.", "P", "0");
    const QCommandLineOption deadOption = option(
        "dead", "A played station that never answers; repeat or list with commas.", "STATION");
    const QCommandLineOption seedOption =
        option("seed",
               "Seed of the fault decisions, so that a run can be repeated (default: random, "
               "printed at start).",
               "N");
    const QCommandLineOption animateOption =
        option("animate", "Run like a machine, every 250 ms: counter in D0, seconds in D1, a bit "
                          "walking through X0..X7, T0 on in every other second.");
    const QCommandLineOption presetOption =
        option("preset", "Load memory from FILE at start (format above).", "FILE");
    const QCommandLineOption dumpOption =
        option("dump", "Write every non-zero value to FILE on exit (format above).", "FILE");
    const QCommandLineOption durationOption =
        option("duration", "Stop after S seconds (default: run until stopped).", "S");
    const QCommandLineOption traceOption =
        option("trace", "Print every request and reply with a timestamp and what became of it.");

    if (!parser.parse(QCoreApplication::arguments())) {
        QString text = parser.errorText();
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        return Fail(text + QString::fromLatin1("; see quorlin-sim --help"));
    }
    if (parser.isSet(helpOption)) parser.showHelp(0);
    if (parser.isSet(versionOption)) parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        return Fail(QString::fromLatin1("unexpected argument \"%1\"; quorlin-sim takes options "
                                        "only, see quorlin-sim --help")
                        .arg(parser.positionalArguments().first()));
    }

    QString error;
    std::vector<int> stations;
    if (!ParseStations(parser.value(stationsOption), QString::fromLatin1("--stations"), &stations,
                       &error)) {
        return Fail(error);
    }
    std::vector<int> dead;
    for (const QString& value : parser.values(deadOption)) {
        std::vector<int> listed;
        if (!ParseStations(value, QString::fromLatin1("--dead"), &listed, &error))
            return Fail(error);
        for (int s : listed) {
            if (std::find(stations.begin(), stations.end(), s) == stations.end()) {
                return Fail(QString::fromLatin1("--dead %1: station %1 is not played; add it to "
                                                "--stations")
                                .arg(s));
            }
            dead.push_back(s);
        }
    }

    const int lines =
        int(parser.isSet(ptyOption)) + int(parser.isSet(portOption)) + int(parser.isSet(tcpOption));
    if (lines != 1) {
        return Fail(QString::fromLatin1("%1; give exactly one of --pty, --port DEV or --tcp PORT")
                        .arg(lines == 0 ? QString::fromLatin1("no line to listen on")
                                        : QString::fromLatin1("more than one line given")));
    }
    const bool serial = parser.isSet(portOption);

    const auto integer = [&parser, &error](const QCommandLineOption& o, long long low,
                                           long long high, long long* value) {
        bool ok = false;
        const QString text = parser.value(o);
        *value = text.toLongLong(&ok);
        if (ok && *value >= low && *value <= high) return true;
        error = QString::fromLatin1("--%1: \"%2\" is not a whole number from %3 to %4; correct "
                                    "the value")
                    .arg(o.names().first(), text)
                    .arg(low)
                    .arg(high);
        return false;
    };
    long long baud = serial ? 9600 : 0;
    if (parser.isSet(baudOption) && !integer(baudOption, serial ? 1 : 0, 4000000, &baud)) {
        return Fail(error);
    }
    long long turnaround = baud > 0 ? 3 : 0;
    if (parser.isSet(turnaroundOption) && !integer(turnaroundOption, 0, 60000, &turnaround)) {
        return Fail(error);
    }
    long long tcpPort = 0;
    if (parser.isSet(tcpOption) && !integer(tcpOption, 0, 65535, &tcpPort)) return Fail(error);

    SerialSettings serialSettings;
    if (serial) {
        long long dataBits = 8, stopBits = 1;
        if (!integer(dataBitsOption, 5, 8, &dataBits) ||
            !integer(stopBitsOption, 1, 2, &stopBits)) {
            return Fail(error);
        }
        const QString parity = parser.value(parityOption).toLower();
        const QStringList parities =
            QString::fromLatin1("none,even,odd,mark,space").split(QLatin1Char(','));
        if (!parities.contains(parity)) {
            return Fail(QString::fromLatin1("--parity: \"%1\" is not a parity; use none, even, "
                                            "odd, mark or space")
                            .arg(parser.value(parityOption)));
        }
        serialSettings.device = parser.value(portOption);
        serialSettings.baud = int(baud);
        serialSettings.dataBits = int(dataBits);
        serialSettings.stopBits = int(stopBits);
        serialSettings.parity = parity.at(0).toUpper().toLatin1();
    }

    FaultRates rates{};
    const QCommandLineOption* rateOptions[kFaultKinds] = {};
    rateOptions[kDrop] = &dropOption;
    rateOptions[kCorrupt] = &corruptOption;
    rateOptions[kTruncate] = &truncateOption;
    rateOptions[kWrongStation] = &wrongStationOption;
    rateOptions[kGarbage] = &garbageOption;
    bool anyFault = false;
    for (int k = 0; k < kFaultKinds; ++k) {
        bool ok = false;
        const QString text = parser.value(*rateOptions[k]);
        rates[size_t(k)] = text.toDouble(&ok);
        if (!ok || !(rates[size_t(k)] >= 0 && rates[size_t(k)] <= 1)) {
            return Fail(QString::fromLatin1("--%1: \"%2\" is not a probability; give a number "
                                            "from 0 to 1, e.g. 0.05")
                            .arg(rateOptions[k]->names().first(), text));
        }
        anyFault = anyFault || rates[size_t(k)] > 0;
    }
    long long seed = 0;
    if (parser.isSet(seedOption)) {
        if (!integer(seedOption, 0, 4294967295LL, &seed)) return Fail(error);
    } else {
        seed = std::random_device()();
    }

    double duration = 0;
    if (parser.isSet(durationOption)) {
        bool ok = false;
        duration = parser.value(durationOption).toDouble(&ok);
        if (!ok || !(duration > 0 && duration <= 1e6)) {
            return Fail(QString::fromLatin1("--duration: \"%1\" is not a number of seconds; give "
                                            "e.g. 15 or 0.5")
                            .arg(parser.value(durationOption)));
        }
    }
    const QString dumpPath = parser.value(dumpOption);
    if (parser.isSet(dumpOption)) {
        const QFileInfo info(dumpPath);
        if (dumpPath.isEmpty() || info.isDir() || !info.absoluteDir().exists()) {
            return Fail(QString::fromLatin1("--dump: cannot write \"%1\", it is a folder or its "
                                            "folder does not exist; give a file in an existing "
                                            "folder")
                            .arg(dumpPath));
        }
    }

    Simulator simulator(stations, dead, rates, quint32(seed));
    if (parser.isSet(presetOption) &&
        !LoadPreset(parser.value(presetOption), simulator.Stations(), &error)) {
        return Fail(error);
    }

    std::unique_ptr<Line> line = parser.isSet(ptyOption) ? NewPtyLine()
                                 : serial                ? NewSerialLine(serialSettings)
                                                         : NewTcpLine(quint16(tcpPort));
    if (!line->Open(&error)) return Fail(error, 1);

    if (::pipe(signalPipe) != 0) {
        return Fail(QString::fromLatin1("cannot create a pipe: %1; raise the limit on open files")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))),
                    1);
    }
    for (int fd : signalPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int exitCode = 0;
    QString stoppedBy;
    // The signal only writes to the pipe; the rest happens here, outside the handler.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1 && stoppedBy.isEmpty()) {
            stoppedBy = number == SIGINT    ? QString::fromLatin1("SIGINT")
                        : number == SIGTERM ? QString::fromLatin1("SIGTERM")
                                            : QString::fromLatin1("SIGHUP");
        }
        QCoreApplication::quit();
    });

    QElapsedTimer clock;
    clock.start();
    const bool trace = parser.isSet(traceOption);
    const auto traceLine = [&clock](const char* direction, const QString& text) {
        std::printf("%10.3f %s %s\n", double(clock.nsecsElapsed()) / 1e9, direction,
                    qPrintable(text));
        std::fflush(stdout);
    };
    RequestFramer framer;
    ReplyPacer pacer(*line, clock, serial ? 0 : int(baud), int(turnaround),
                     [&](const QByteArray& bytes, const QString& note) {
                         if (trace) {
                             traceLine("tx", note.isEmpty()
                                                 ? Shown(bytes)
                                                 : Shown(bytes) + QString::fromLatin1("  (") +
                                                       note + QLatin1Char(')'));
                         }
                     });
    line->received = [&](const QByteArray& bytes) {
        for (const QByteArray& frame : framer.Feed(bytes)) {
            if (trace) traceLine("rx", Shown(frame));
            QString note;
            const QByteArray reply = simulator.Handle(frame, &note);
            if (!reply.isEmpty())
                pacer.Queue(reply, note);
            else if (trace)
                traceLine("--", note);
        }
    };
    line->reset = [&] {
        framer.Reset();
        pacer.Clear();
    };
    line->message = [](const QString& text) { Say(text); };
    line->failed = [&](const QString& text) {
        if (exitCode == 0) {
            Fail(text);
            exitCode = 1;
        }
        QCoreApplication::quit();
    };

    QTimer animation;
    quint64 stepsDone = 0;
    if (parser.isSet(animateOption)) {
        QObject::connect(&animation, &QTimer::timeout, [&] {
            // Steps follow the clock, so a busy moment does not slow the machine down.
            const quint64 due = quint64(clock.elapsed() / kAnimateStepMs);
            while (stepsDone < due)
                simulator.Animate(++stepsDone);
        });
        animation.start(kAnimateStepMs);
    }
    if (duration > 0) {
        QTimer::singleShot(int(duration * 1000), &app, [&stoppedBy] {
            stoppedBy = QString::fromLatin1("the end of --duration");
            QCoreApplication::quit();
        });
    }
    QTimer status;
    const bool showStatus = !trace && ::isatty(STDERR_FILENO);
    if (showStatus) {
        QObject::connect(&status, &QTimer::timeout, [&] {
            const SimStats& s = simulator.Stats();
            qint64 faults = 0;
            for (qint64 f : s.faults)
                faults += f;
            std::fprintf(stderr, "\rquorlin-sim: %lld requests, %lld replies, %lld faults ",
                         (long long)s.requests, (long long)s.replies, (long long)faults);
            std::fflush(stderr);
        });
        status.start(1000);
    }

    QStringList info;
    info << QString::fromLatin1("stations %1").arg(StationList(stations));
    if (!dead.empty()) info << QString::fromLatin1("dead %1").arg(StationList(dead));
    if (baud > 0)
        info << QString::fromLatin1("%1 baud, turnaround %2 ms").arg(baud).arg(turnaround);
    if (anyFault) {
        QStringList faults;
        for (int k = 0; k < kFaultKinds; ++k) {
            if (rates[size_t(k)] > 0) {
                faults << QString::fromLatin1("%1 %2")
                              .arg(rateOptions[k]->names().first())
                              .arg(rates[size_t(k)]);
            }
        }
        info << QString::fromLatin1("faults %1").arg(faults.join(QString::fromLatin1(", ")));
    }
    info << QString::fromLatin1("seed %1").arg(seed);
    if (parser.isSet(animateOption)) info << QString::fromLatin1("animated");
    Say(info.join(QString::fromLatin1("; ")));
    Say(QString::fromLatin1("listening on %1").arg(line->Where()));

    if (exitCode == 0) QCoreApplication::exec();

    animation.stop();
    status.stop();
    if (showStatus) std::fputs("\n", stderr);
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (!stoppedBy.isEmpty()) Say(QString::fromLatin1("stopped by %1").arg(stoppedBy));
    if (!dumpPath.isEmpty()) {
        if (SaveDump(dumpPath, simulator.Stations(), &error)) {
            Say(QString::fromLatin1("memory dumped to %1").arg(dumpPath));
        } else {
            Fail(error);
            exitCode = 1;
        }
    }
    const SimStats& s = simulator.Stats();
    Say(QString::fromLatin1("%1 requests, %2 replies in %3 s")
            .arg(s.requests)
            .arg(s.replies)
            .arg(seconds, 0, 'f', 1));
    Say(QString::fromLatin1("no reply: %1 bad checksum, %2 other station, %3 dead station, %4 "
                            "unparsable")
            .arg(s.badChecksum)
            .arg(s.otherStation)
            .arg(s.deadStation)
            .arg(s.unparsable));
    QStringList faults;
    for (int k = 0; k < kFaultKinds; ++k) {
        faults << QString::fromLatin1("%1 %2")
                      .arg(s.faults[size_t(k)])
                      .arg(QString::fromLatin1(FaultName(k)));
    }
    Say(QString::fromLatin1("faults: %1; %2 bytes outside frames")
            .arg(faults.join(QString::fromLatin1(", ")))
            .arg(framer.Discarded()));
    line.reset();
    return exitCode;
}
