/*
 * Turns the command line into SimSettings. Small option groups each own their option objects, add
 * them to the shared parser and later read the values back through the same objects. ParseOptions
 * registers all groups before it parses, deals with help and version, and then reads the groups in
 * turn. The first group that refuses a value ends the reading with its reason in the message, and
 * the settings may by then be partly filled.
 */
#include "tools/sim/SimOptions.h"

#include "tools/sim/FaultOptions.h"
#include "tools/sim/LineOptions.h"
#include "tools/sim/TurnaroundOptions.h"
#include "tools/sim/core/Commands.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/common/TerminalText.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    "  X3=1  D100@2=1234  DRC200=70000  set a value (X, T and C too; station: the\n"
    "                                   first, or @N)\n"
    "  2 D100 1 2 3  set 1-3 X3 1       set values of stations, as a preset line\n"
    "  D100@2   dump   dump 2   help    show a value, every non-zero value, the\n"
    "                                   commands\n"
    "\n"
    "Examples:\n"
    "  quorlin-sim --pty --animate                         one PLC on a new pty\n"
    "  quorlin-sim --pty --stations 1-3 --dead 3 --drop 0.05   three PLCs, one dead,\n"
    "                                                      lost replies\n"
    "  quorlin-sim --tcp 5020 --bind 0.0.0.0 --baud 9600   for hosts on the network\n"
    "  quorlin-sim --port /dev/ttyUSB1 --baud 19200 --parity even --preset plant.txt\n"
    "  quorlin-sim --pty --seed 7 --corrupt 0.1 --trace    repeatable faults, every\n"
    "                                                      frame shown";

// Adds the option's name and the advice to a refusal from ParseStationList, so that --stations and
// --dead explain a bad list in the same words. The error is written only on failure.
bool ParseStations(const QString& text, const QString& option, std::vector<int>* stations,
                   QString* error) {
    QString bad;
    if (ParseStationList(text, stations, &bad)) return true;
    *error = QString::fromLatin1("%1: \"%2\" is not a station number from 0 to 255; give a "
                                 "list such as 1,2,3 or a range such as 1-3")
                 .arg(option, bad);
    return false;
}

/** --stations and --dead: which stations are played, and which of them never answer. */
class StationOptions {
  public:
    // The default "1" comes from the option itself, so Read can take the value of --stations
    // without asking whether it was given.
    StationOptions()
        : stations(MakeOption(
              "stations",
              "Stations to play, 0 to 255: a list and ranges such as 1,2 or 1-3,7 (default 1).",
              "LIST", "1")),
          dead(MakeOption(
              "dead",
              "Played stations that never answer: a list or range as for --stations; repeatable.",
              "STATIONS")) {}
    void AddTo(QCommandLineParser& parser) const { tools::AddOptions(parser, {&stations, &dead}); }
    bool Read(const QCommandLineParser& p, SimSettings& s, QString& message) const;

  private:
    QCommandLineOption stations, dead;
};

// The played stations have to be read first, since each dead station is looked up among them. With
// --stations 1-2, --dead 3 is refused, because it would otherwise have no effect and hide a typing
// error.
bool StationOptions::Read(const QCommandLineParser& p, SimSettings& s, QString& message) const {
    if (!ParseStations(p.value(stations), QString::fromLatin1("--stations"), &s.stations, &message))
        return false;
    s.dead.clear();
    for (const QString& value : p.values(dead)) {
        // Each --dead value needs a list of its own: ParseStationList clears its output first, so
        // parsing straight into s.dead would lose the stations of the values before.
        std::vector<int> listed;
        if (!ParseStations(value, QString::fromLatin1("--dead"), &listed, &message)) return false;
        for (int station : listed) {
            if (std::find(s.stations.begin(), s.stations.end(), station) == s.stations.end()) {
                message = QString::fromLatin1("--dead %1: station %1 is not played; add it "
                                              "to --stations")
                              .arg(station);
                return false;
            }
            s.dead.push_back(station);
        }
    }
    return true;
}

/** --seed, --animate, --preset, --dump, --duration and --trace: how the run goes. */
class RunOptions {
  public:
    RunOptions()
        : seed(MakeOption("seed",
                          "Seed of the fault decisions, so that a run can be repeated (default: "
                          "random, printed at start).",
                          "N")),
          animate(MakeOption("animate",
                             "Run like a machine, every 250 ms: counter in D0, seconds in D1, a "
                             "bit walking through X0..X7, T0 on in every other second.")),
          preset(MakeOption("preset", "Load memory from FILE at start (format above).", "FILE")),
          dump(MakeOption("dump", "Write every non-zero value to FILE on exit (format above).",
                          "FILE")),
          duration(
              MakeOption("duration", "Stop after S seconds (default: run until stopped).", "S")),
          trace(MakeOption("trace",
                           "Print every request and reply with a timestamp and what became of "
                           "it.")) {}
    void AddTo(QCommandLineParser& parser) const {
        tools::AddOptions(parser, {&seed, &animate, &preset, &dump, &duration, &trace});
    }
    bool Read(const QCommandLineParser& p, SimSettings& s, QString& message) const;

  private:
    QCommandLineOption seed, animate, preset, dump, duration, trace;
};

// Checks the options in a fixed order and stops at the first bad one. The paths and flags that
// cannot be wrong by themselves come last and are taken as they are.
bool RunOptions::Read(const QCommandLineParser& p, SimSettings& s, QString& message) const {
    if (p.isSet(seed)) {
        qint64 value = 0;
        // The value is read as 64 bits and limited to 4294967295, the largest quint32, so the cast
        // below loses nothing.
        if (!tools::IntOption(p, seed, 0, 4294967295LL, value, message,
                              tools::OptionWording::Advising))
            return false;
        s.seed = quint32(value);
    } else {
        // The drawn seed is stored like a given one, so the code that uses it need not know which
        // of the two it got.
        s.seed = std::random_device()();
    }
    s.durationS = 0;
    // Zero is refused apart from the range, because a durationS of 0 stands for a run without an
    // end. The upper bound of 1e6 seconds makes 1e9 ms, which still fits the int that RunTimers
    // gives its timer.
    if (p.isSet(duration) &&
        (!tools::ToNumber(p.value(duration), 0, 1e6, s.durationS) || s.durationS <= 0)) {
        message = QString::fromLatin1("--duration: \"%1\" is not a number of seconds; give e.g. "
                                      "15 or 0.5")
                      .arg(p.value(duration));
        return false;
    }
    s.dumpPath = p.value(dump);
    // An empty path means no dump in the settings, so an empty name given on purpose has to be
    // refused here. The folder is checked now because the dump is written only at the end, when
    // the values of a long run would be at stake. Whether the file itself may be written is not
    // tested.
    if (p.isSet(dump)) {
        const QFileInfo info(s.dumpPath);
        if (s.dumpPath.isEmpty() || info.isDir() || !info.absoluteDir().exists()) {
            message = QString::fromLatin1("--dump: cannot write \"%1\", it is a folder or its "
                                          "folder does not exist; give a file in an existing "
                                          "folder")
                          .arg(s.dumpPath);
            return false;
        }
    }
    // The flag is kept beside the path, so that --preset with an empty name can still be told from
    // no --preset at all.
    s.preset = p.isSet(preset);
    s.presetPath = p.value(preset);
    s.animate = p.isSet(animate);
    s.trace = p.isSet(trace);
    return true;
}

/** The parser's own refusal (an unknown option, a missing value) as one line. */
QString ParserError(const QCommandLineParser& parser) {
    // The final full stop goes so that the hint can follow in the same sentence: "Unknown option
    // 'x'." becomes "Unknown option 'x'; see quorlin-sim --help".
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text + QString::fromLatin1("; see quorlin-sim --help");
}

} // namespace

// The settings are filled group by group in the caller's object, so they are complete only when
// true is returned. The message is set on each path that returns false.
bool ParseOptions(const QStringList& arguments, SimSettings& s, QString& message) {
    QCommandLineParser parser;
    parser.setApplicationDescription(tools::WrapText(QString::fromLatin1(kDescription)));
    // Not addHelpOption: it adds Qt's --help-all, whose Qt options the simulator does not take.
    const QCommandLineOption helpOption(
        QStringList{QString::fromLatin1("h"), QString::fromLatin1("help")},
        QString::fromLatin1("Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const StationOptions stations;
    const LineOptions line;
    const TurnaroundOptions turnaround;
    const FaultOptions faults;
    const RunOptions run;
    const LineFaultOptions lineFaults;
    stations.AddTo(parser);
    line.AddTo(parser);
    turnaround.AddTo(parser);
    faults.AddTo(parser);
    run.AddTo(parser);
    lineFaults.AddTo(parser);
    // Sets the message and gives false in one expression, so that a refusal can be returned
    // directly.
    const auto fail = [&message](const QString& text) {
        message = text;
        return false;
    };
    // parse() only reports an error, where process() would print it and end the program itself;
    // this way the caller gets the reason. Help and version are looked at only after it succeeds,
    // so an unknown option beside --help is still an error.
    if (!parser.parse(arguments)) return fail(ParserError(parser));
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(tools::FitLines(parser.helpText()) + QLatin1Char('\n')), stdout);
        std::exit(0);
    }
    if (parser.isSet(versionOption)) parser.showVersion();
    // The simulator takes no bare words, so a forgotten dash, as in "pty" for "--pty", is reported
    // instead of being passed over.
    if (!parser.positionalArguments().isEmpty())
        return fail(QString::fromLatin1("unexpected argument \"%1\"; quorlin-sim takes options "
                                        "only, see quorlin-sim --help")
                        .arg(parser.positionalArguments().first()));
    // The order matters: the turnaround's default depends on the baud rate, so the line's options
    // must be read before it. The && chain stops at the first failure and keeps the later groups
    // from overwriting its message.
    return stations.Read(parser, s, message) && line.Read(parser, s.line, message) &&
           turnaround.Read(parser, s.line.baud, s.turnaround, message) &&
           faults.Read(parser, s.rates, s.requestFaults, message) && run.Read(parser, s, message) &&
           lineFaults.Read(parser, s.lineFaults, message);
}

} // namespace quorlin::sim
