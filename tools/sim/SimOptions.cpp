#include "tools/sim/SimOptions.h"

#include "tools/sim/core/Commands.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <random>

namespace quorlin::sim {

using tools::MakeOption;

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
    "DRC 200..255. Addresses beyond read 0.\n"
    "\n"
    "While it runs it takes commands on standard input, one a line:\n"
    "  X3=1  D100@2=1234  DRC200=70000    set a value (X, T and C too; station: the first, or @N)\n"
    "  2 D100 1 2 3  set 1-3 X3 1         set values of stations, as a preset line\n"
    "  D100@2   dump   dump 2   help      show a value, every non-zero value, the commands\n"
    "\n"
    "Examples:\n"
    "  quorlin-sim --pty --animate                          one PLC on a new pseudo-terminal\n"
    "  quorlin-sim --pty --stations 1-3 --dead 3 --drop 0.05  three PLCs, one dead, lost replies\n"
    "  quorlin-sim --tcp 5020 --bind 0.0.0.0 --baud 9600    for hosts on the network, paced\n"
    "  quorlin-sim --port /dev/ttyUSB1 --baud 19200 --parity even --preset plant.txt\n"
    "  quorlin-sim --pty --seed 7 --corrupt 0.1 --trace     repeatable faults, every frame shown";

constexpr const char* kFaultOptions[kFaultKinds] = {"drop", "corrupt", "truncate", "wrong-station",
                                                    "garbage"};

bool ParseStations(const QString& text, const QString& option, std::vector<int>* stations,
                   QString* error) {
    QString bad;
    if (ParseStationList(text, stations, &bad)) return true;
    *error = QString::fromLatin1("%1: \"%2\" is not a station number from 0 to 255; give a "
                                 "list such as 1,2,3 or a range such as 1-3")
                 .arg(option, bad);
    return false;
}

// The simulator words its option errors "--baud: "x" ...", the host "--baud "x" ...".
bool IntOption(const QCommandLineParser& parser, const QCommandLineOption& o, qint64 low,
               qint64 high, qint64& value, QString& error) {
    const QString text = parser.value(o);
    if (tools::ToInteger(text, low, high, value)) return true;
    error = QString::fromLatin1("--%1: \"%2\" is not a whole number from %3 to %4; correct the "
                                "value")
                .arg(o.names().first(), text)
                .arg(low)
                .arg(high);
    return false;
}

bool IntOption(const QCommandLineParser& parser, const QCommandLineOption& o, int low, int high,
               int& value, QString& error) {
    qint64 v = 0;
    if (!IntOption(parser, o, qint64(low), qint64(high), v, error)) return false;
    value = int(v);
    return true;
}

} // namespace

const char* FaultOptionName(int kind) {
    return kind >= 0 && kind < kFaultKinds ? kFaultOptions[kind] : "";
}

bool ParseOptions(const QStringList& arguments, SimSettings& s, QString& message) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const auto option = [&parser](const char* name, const char* description,
                                  const char* value = nullptr, const char* fallback = nullptr) {
        const QCommandLineOption o = MakeOption(name, description, value, fallback);
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption stationsOption =
        option("stations",
               "Stations to play, 0 to 255: a list and ranges such as 1,2 or 1-3,7 (default 1).",
               "LIST", "1");
    const QCommandLineOption ptyOption =
        option("pty", "Listen on a new pseudo-terminal; hosts open the path that it prints.");
    const QCommandLineOption portOption = option("port", "Listen on serial device DEV.", "DEV");
    const QCommandLineOption tcpOption =
        option("tcp",
               "Listen on TCP PORT (of 127.0.0.1 unless --bind), one client at a time: a second "
               "is told the line is busy and closed; 0 picks a free port and prints it.",
               "PORT");
    const QCommandLineOption bindOption =
        option("bind",
               "The address --tcp listens on: 0.0.0.0 (or ::) for every interface, or one "
               "address of this machine (default 127.0.0.1).",
               "ADDR");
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
    const QCommandLineOption turnaroundStepOption =
        option("turnaround-step",
               "The turnaround becomes MS, SECONDS into the run: a PLC that slows down or "
               "speeds up.",
               "MS@SECONDS");
    const QCommandLineOption dataBitsOption =
        option("data-bits", "Serial data bits with --port: 5 to 8 (default 8).", "N", "8");
    const QCommandLineOption parityOption = option(
        "parity", "Serial parity with --port: none, even, odd, mark or space (default none).", "P",
        "none");
    const QCommandLineOption stopBitsOption =
        option("stop-bits", "Serial stop bits with --port: 1 or 2 (default 1).", "N", "1");
    const char* const rateTexts[kFaultKinds] = {
        "Probability (0 to 1) that a reply is not sent.",
        "Probability that one byte of a reply is changed.", "Probability that a reply stops early.",
        "Probability that a reply names the next station (checksum right).",
        "Probability of 1 to 8 random bytes of noise before a reply."};
    std::vector<QCommandLineOption> rateOptions;
    for (int k = 0; k < kFaultKinds; ++k)
        rateOptions.push_back(option(kFaultOptions[k], rateTexts[k], "P", "0"));
    const QCommandLineOption dropRequestOption = option(
        "drop-request", "Probability that a request is lost on the way in: the PLC never sees it.",
        "P", "0");
    const QCommandLineOption corruptRequestOption = option(
        "corrupt-request",
        "Probability that a request is damaged on the way in: the PLC ignores it.", "P", "0");
    const QCommandLineOption lateOption =
        option("late",
               "Probability that a reply comes late (with --late-ms): still in order, the "
               "replies after it wait behind it.",
               "P", "0");
    const QCommandLineOption lateMsOption = option(
        "late-ms", "How much later a late reply comes, at random from MIN to MAX ms (or MS).",
        "MIN:MAX");
    const QCommandLineOption deadOption = option(
        "dead", "Played stations that never answer: a list or range as for --stations; repeatable.",
        "STATIONS");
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

    const auto fail = [&message](const QString& text) {
        message = text;
        return false;
    };
    if (!parser.parse(arguments)) {
        QString text = parser.errorText();
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        return fail(text + QString::fromLatin1("; see quorlin-sim --help"));
    }
    if (parser.isSet(helpOption)) parser.showHelp(0);
    if (parser.isSet(versionOption)) parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QString::fromLatin1("unexpected argument \"%1\"; quorlin-sim takes options "
                                        "only, see quorlin-sim --help")
                        .arg(parser.positionalArguments().first()));
    }

    if (!ParseStations(parser.value(stationsOption), QString::fromLatin1("--stations"), &s.stations,
                       &message)) {
        return false;
    }
    s.dead.clear();
    for (const QString& value : parser.values(deadOption)) {
        std::vector<int> listed;
        if (!ParseStations(value, QString::fromLatin1("--dead"), &listed, &message)) return false;
        for (int station : listed) {
            if (std::find(s.stations.begin(), s.stations.end(), station) == s.stations.end()) {
                return fail(QString::fromLatin1("--dead %1: station %1 is not played; add it to "
                                                "--stations")
                                .arg(station));
            }
            s.dead.push_back(station);
        }
    }

    const int lines =
        int(parser.isSet(ptyOption)) + int(parser.isSet(portOption)) + int(parser.isSet(tcpOption));
    if (lines != 1) {
        return fail(QString::fromLatin1("%1; give exactly one of --pty, --port DEV or --tcp PORT")
                        .arg(lines == 0 ? QString::fromLatin1("no line to listen on")
                                        : QString::fromLatin1("more than one line given")));
    }
    const bool serial = parser.isSet(portOption);
    s.line = parser.isSet(ptyOption) ? SimSettings::LineKind::Pty
             : serial                ? SimSettings::LineKind::Serial
                                     : SimSettings::LineKind::Tcp;

    s.baud = serial ? 9600 : 0;
    if (parser.isSet(baudOption) &&
        !IntOption(parser, baudOption, serial ? 1 : 0, 4000000, s.baud, message)) {
        return false;
    }
    s.turnaroundMs = s.baud > 0 ? 3 : 0;
    if (parser.isSet(turnaroundOption) &&
        !IntOption(parser, turnaroundOption, 0, 60000, s.turnaroundMs, message)) {
        return false;
    }
    if (parser.isSet(turnaroundStepOption)) {
        const QString text = parser.value(turnaroundStepOption);
        const QStringList parts = text.split(QLatin1Char('@'));
        if (parts.size() != 2 || !tools::ToInt(parts.first(), 0, 60000, s.turnaroundStepMs) ||
            !tools::ToNumber(parts.last(), 0, 1e6, s.turnaroundStepS)) {
            return fail(QString::fromLatin1("--turnaround-step: \"%1\" is not MS@SECONDS, a whole "
                                            "number of ms from 0 to 60000 and a time in seconds; "
                                            "give e.g. 150@5")
                            .arg(text));
        }
    }
    int tcpPort = 0;
    if (parser.isSet(tcpOption) && !IntOption(parser, tcpOption, 0, 65535, tcpPort, message))
        return false;
    s.tcpPort = quint16(tcpPort);
    if (parser.isSet(bindOption)) {
        if (!parser.isSet(tcpOption))
            return fail(QString::fromLatin1("--bind is for --tcp only; add --tcp PORT or leave "
                                            "--bind out"));
        if (!s.bind.setAddress(parser.value(bindOption)))
            return fail(QString::fromLatin1("--bind: \"%1\" is not an IP address; give e.g. "
                                            "0.0.0.0, :: or 192.168.1.20")
                            .arg(parser.value(bindOption)));
    }

    if (serial) {
        if (!IntOption(parser, dataBitsOption, 5, 8, s.serial.dataBits, message) ||
            !IntOption(parser, stopBitsOption, 1, 2, s.serial.stopBits, message) ||
            !tools::ParseParity(parser.value(parityOption), s.serial.parity, message)) {
            return false;
        }
        s.serial.device = parser.value(portOption);
        s.serial.baud = s.baud;
    }

    for (int k = 0; k < kFaultKinds; ++k) {
        const QString text = parser.value(rateOptions[size_t(k)]);
        if (!tools::ToNumber(text, 0, 1, s.rates[size_t(k)])) {
            return fail(QString::fromLatin1("--%1: \"%2\" is not a probability; give a number "
                                            "from 0 to 1, e.g. 0.05")
                            .arg(QString::fromLatin1(kFaultOptions[k]), text));
        }
    }
    RequestFaults& r = s.requestFaults;
    const std::pair<const QCommandLineOption*, double*> requestRates[] = {
        {&dropRequestOption, &r.drop}, {&corruptRequestOption, &r.corrupt}, {&lateOption, &r.late}};
    for (const auto& [o, rate] : requestRates) {
        const QString text = parser.value(*o);
        if (!tools::ToNumber(text, 0, 1, *rate)) {
            return fail(QString::fromLatin1("--%1: \"%2\" is not a probability; give a number "
                                            "from 0 to 1, e.g. 0.05")
                            .arg(o->names().first(), text));
        }
    }
    if (r.late > 0 && !parser.isSet(lateMsOption))
        return fail(QString::fromLatin1("--late needs --late-ms MIN:MAX, how much later a late "
                                        "reply comes"));
    if (parser.isSet(lateMsOption)) {
        const QString text = parser.value(lateMsOption);
        const QStringList parts = text.split(QLatin1Char(':'));
        const bool ok = parts.size() <= 2 && tools::ToInt(parts.first(), 0, 600000, r.lateMinMs) &&
                        tools::ToInt(parts.last(), 0, 600000, r.lateMaxMs) &&
                        r.lateMinMs <= r.lateMaxMs;
        if (!ok) {
            return fail(QString::fromLatin1("--late-ms: \"%1\" is not MIN:MAX, two whole numbers "
                                            "of ms from 0 to 600000, the first not the larger; "
                                            "give e.g. 210:450")
                            .arg(text));
        }
        if (r.late <= 0)
            return fail(QString::fromLatin1("--late-ms needs --late P, how often a reply comes "
                                            "late"));
    }
    if (parser.isSet(seedOption)) {
        qint64 seed = 0;
        if (!IntOption(parser, seedOption, 0, 4294967295LL, seed, message)) return false;
        s.seed = quint32(seed);
    } else {
        s.seed = std::random_device()();
    }

    s.durationS = 0;
    if (parser.isSet(durationOption)) {
        if (!tools::ToNumber(parser.value(durationOption), 0, 1e6, s.durationS) ||
            s.durationS <= 0) {
            return fail(QString::fromLatin1("--duration: \"%1\" is not a number of seconds; give "
                                            "e.g. 15 or 0.5")
                            .arg(parser.value(durationOption)));
        }
    }
    s.dumpPath = parser.value(dumpOption);
    if (parser.isSet(dumpOption)) {
        const QFileInfo info(s.dumpPath);
        if (s.dumpPath.isEmpty() || info.isDir() || !info.absoluteDir().exists()) {
            return fail(QString::fromLatin1("--dump: cannot write \"%1\", it is a folder or its "
                                            "folder does not exist; give a file in an existing "
                                            "folder")
                            .arg(s.dumpPath));
        }
    }
    s.preset = parser.isSet(presetOption);
    s.presetPath = parser.value(presetOption);
    s.animate = parser.isSet(animateOption);
    s.trace = parser.isSet(traceOption);
    return true;
}

} // namespace quorlin::sim
