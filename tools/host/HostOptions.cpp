/*
 * Turns the command line of the polling command into a HostSettings, or into a message for the
 * user. All options are registered first, including those that the workload and demotion helpers
 * add, then parsed once, and only then read and range-checked. Help and version are answered
 * before any other check, so they work without a screen file or a line. Checking stops at the
 * first bad value. Nothing is printed and the process is not ended here; the caller acts on the
 * ParseResult and the message.
 */
#include "HostOptions.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"

#include <QCommandLineParser>

namespace quorlin::host {

using tools::IntOption;
using tools::MakeOption;
using tools::ParseParity;
using tools::ToInt;

namespace {
// Converted with fromLatin1 below, so keep the text to plain ASCII; other characters in a UTF-8
// source would come out garbled.
const char kDescription[] =
    "Polls PLCs through the Quorlin driver as an HMI runtime does, shows the screen's variables\n"
    "live and writes values on request.\n"
    "\n"
    "SCREEN.csv holds one variable per line: type, address, count[, station]. Types X Y M S T C\n"
    "(points), R D F TR CR (16-bit registers), DRC (32-bit registers, addresses 200 to 255).\n"
    "Addresses are typed as on the PLC; count is points or registers; '#' starts a comment.\n"
    "A screen with bad lines is refused, with every bad line named as file:line.\n"
    "\n"
    "quorlin-host plan SCREEN.csv [options] shows the requests of one scan, their bytes and the\n"
    "scan time without opening a line; quorlin-host decode [FILE] decodes captured frames. Each\n"
    "has its own --help.\n"
    "\n"
    "Exit status: 0 when the PLC answered, 1 when it never answered, 2 for bad options, a bad\n"
    "screen, a driver that cannot be loaded or a line that cannot be opened.";

// Zero passes, so a caller that needs a positive time has to test for it. The ceiling of 1e7
// seconds is 1e10 ms, which needs a 64-bit integer once converted. `value` is untouched on
// failure.
bool ToSeconds(const QString& text, double& value) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || v < 0 || v > 1e7) return false;
    value = v;
    return true;
}
} // namespace

// On Run the settings are complete; on Exit `message` is the help or version text to show; on
// Error it is the reason. Settings are stored as they are checked, so after an Error `s` may be
// partly filled and should not be used. Scan limit, duration and refresh interval keep the
// caller's values when their options are absent.
ParseResult ParseOptions(const QStringList& arguments, const QString& defaultLibrary,
                         HostSettings& s, QString& message) {
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromLatin1(kDescription));
    // Makes -port mean the same as --port; by default Qt would read it as the bundled short
    // options p, o, r and t.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An ordinary option: parse() does not act on it, so it is tested by hand below.
    const QCommandLineOption help(QStringList()
                                      << QString::fromLatin1("h") << QString::fromLatin1("help"),
                                  QString::fromLatin1("Show this help and exit."));
    const QCommandLineOption port =
        MakeOption("port", "Serial device of the line (e.g. /dev/ttyUSB0).", "DEVICE");
    // The default appears twice, in the help text and as the value read when the option is absent.
    // Change both together, here and in the options below.
    const QCommandLineOption baud = MakeOption("baud", "Baud rate (default 9600).", "RATE", "9600");
    const QCommandLineOption parity =
        MakeOption("parity", "none, even, odd, mark or space (default none).", "PARITY", "none");
    const QCommandLineOption dataBits = MakeOption("data-bits", "5 to 8 (default 8).", "N", "8");
    const QCommandLineOption stopBits =
        MakeOption("stop-bits", "1, 1.5 or 2 (default 1).", "N", "1");
    const QCommandLineOption tcp = MakeOption(
        "tcp", "Reach the line through a TCP serial server instead of --port.", "HOST:PORT");
    const QCommandLineOption station = MakeOption("station",
                                                  "The PLC's station number, 0 to 255 "
                                                  "(default 1).",
                                                  "N", "1");
    const QCommandLineOption maxPer = MakeOption("max-per-request",
                                                 "Largest block of one request: "
                                                 "registers, or 8-point groups for "
                                                 "points (default 32).",
                                                 "N", "32");
    const QCommandLineOption retries = MakeOption(
        "retries", "Failed replies tolerated before an item is given up (default 3).", "N", "3");
    const QCommandLineOption runMode = MakeOption("run-mode",
                                                  "2 sends writes to the PLC; any other "
                                                  "value only updates the driver's copy "
                                                  "(default 2).",
                                                  "N", "2");
    const QCommandLineOption multi =
        MakeOption("multi-station", "Several stations on the line: "
                                    "variables may name their own station.");
    const QCommandLineOption timeout =
        MakeOption("timeout-ms", "Reply timeout in ms (default 500).", "MS", "500");
    const QCommandLineOption interByte = MakeOption("inter-byte-ms",
                                                    "A reply that pauses this long "
                                                    "has ended (default 50).",
                                                    "MS", "50");
    const QCommandLineOption interFrame = MakeOption(
        "inter-frame-ms", "Pause between requests, for slow PLCs (default 0).", "MS", "0");
    const QCommandLineOption echo = MakeOption("local-echo", "Drop the echo of each request that a "
                                                             "two-wire RS-485 adapter returns.");
    const QCommandLineOption trace =
        MakeOption("trace", "Print every frame sent and received, decoded, "
                            "with a timestamp.");
    const QCommandLineOption write = MakeOption("write",
                                                "Write a value, e.g. D100=1234, M12=1, "
                                                "DRC200=70000, D5@2=7 for station 2; "
                                                "repeatable. Values: decimal or 0x hex.",
                                                "TYPEADDR=VALUE");
    const QCommandLineOption writeAfter =
        MakeOption("write-after",
                   "Queue the writes this many seconds into the run, once the first "
                   "full scan is done (default 0).",
                   "S", "0");
    // No default value, here and for --duration and --refresh-ms: these are read only if isSet
    // says they were given.
    const QCommandLineOption scans =
        MakeOption("scans", "Stop after N full scans (and the writes).", "N");
    const QCommandLineOption duration = MakeOption("duration", "Stop after S seconds.", "S");
    const QCommandLineOption library =
        MakeOption("library", "The driver library to load (default: this build's).", "PATH");
    const QCommandLineOption report = MakeOption(
        "report", "Write final values, write outcomes and counters as JSON to FILE.", "FILE");
    const QCommandLineOption refresh =
        MakeOption("refresh-ms",
                   "Display refresh interval (default 250 on a terminal, 1000 "
                   "otherwise).",
                   "MS");
    p.addOption(help);
    // A new option must be added to this list as well, or parse() rejects it as unknown. The order
    // here is the order in the help.
    for (const QCommandLineOption& o :
         {port,    baud,       parity, dataBits, stopBits,  tcp,        station, maxPer,
          retries, runMode,    multi,  timeout,  interByte, interFrame, echo,    trace,
          write,   writeAfter, scans,  duration, library,   report,     refresh})
        p.addOption(o);
    // These objects register their own options now and read them at the end of the function, so
    // they have to be added before parse() runs.
    const WorkloadOptions workload;
    workload.AddTo(p);
    const DemotionOptions demotion;
    demotion.AddTo(p);
    const QCommandLineOption version = p.addVersionOption();
    p.addPositionalArgument(QString::fromLatin1("SCREEN.csv"),
                            QString::fromLatin1("The screen's variables."));

    // parse() only reports, whereas process() would print and end the program itself on an error,
    // --help or --version.
    if (!p.parse(arguments)) {
        message = p.errorText() + QString::fromLatin1("; see --help");
        return ParseResult::Error;
    }
    if (p.isSet(help)) {
        message = p.helpText();
        return ParseResult::Exit;
    }
    if (p.isSet(version)) {
        message =
            QString::fromLatin1("quorlin-host %1").arg(QString::fromLatin1(QUORLIN_HOST_VERSION));
        return ParseResult::Exit;
    }
    // Sets the message and yields Error in one expression, so that a failed check is a single
    // return.
    auto fail = [&](const QString& text) {
        message = text;
        return ParseResult::Error;
    };
    // Binds the parser and `message`; on false the message is already set, so callers just return
    // Error.
    auto intOption = [&](const QCommandLineOption& o, int low, int high, int& value) {
        return IntOption(p, o, low, high, value, message);
    };

    const QStringList positional = p.positionalArguments();
    if (positional.size() != 1)
        return fail(QString::fromLatin1("expected one screen file, got %1; usage: quorlin-host "
                                        "[options] SCREEN.csv")
                        .arg(positional.size()));
    s.screen = positional.first();

    // Equal means both or neither were given; exactly one of them has to name the line.
    if (p.isSet(port) == p.isSet(tcp))
        return fail(
            QString::fromLatin1("give the line with either --port DEVICE or --tcp HOST:PORT"));
    // The serial options are read only in this branch. With --tcp they are not looked at, and the
    // serial settings stay as the caller passed them.
    if (p.isSet(port)) {
        s.serial.port = p.value(port);
        if (!intOption(baud, 50, 4000000, s.serial.baud)) return ParseResult::Error;
        if (!ParseParity(p.value(parity), s.serial.parity, message)) return ParseResult::Error;
        int bits = 8;
        if (!intOption(dataBits, 5, 8, bits)) return ParseResult::Error;
        // The enumerators of QSerialPort::DataBits have the values 5 to 8, so the cast holds only
        // because the range was checked just before.
        s.serial.dataBits = static_cast<QSerialPort::DataBits>(bits);
        // Compared as text because 1.5 is no integer, and because the enum values do not follow
        // the numbers: OneAndHalfStop is 3. "1.0" is therefore refused.
        const QString stop = p.value(stopBits);
        if (stop == QLatin1String("1"))
            s.serial.stopBits = QSerialPort::OneStop;
        else if (stop == QLatin1String("1.5"))
            s.serial.stopBits = QSerialPort::OneAndHalfStop;
        else if (stop == QLatin1String("2"))
            s.serial.stopBits = QSerialPort::TwoStop;
        else
            return fail(QString::fromLatin1("--stop-bits \"%1\" is none of 1, 1.5, 2").arg(stop));
    } else {
        const QString t = p.value(tcp);
        // The last colon splits the text: "plcgw:4001" gives host "plcgw" and port 4001. A
        // position of -1 means no colon and 0 an empty host; both are refused below.
        const int colon = t.lastIndexOf(QLatin1Char(':'));
        int portNumber = 0;
        if (colon <= 0 || !ToInt(t.mid(colon + 1), 1, 65535, portNumber))
            return fail(QString::fromLatin1("--tcp \"%1\" is not HOST:PORT with a port from 1 to "
                                            "65535")
                            .arg(t));
        s.tcpHost = t.left(colon);
        // Loses nothing, as the port was limited to 65535 above.
        s.tcpPort = static_cast<quint16>(portNumber);
    }
    // The chain stops at the first failure, so the message names the first bad option in this
    // order. Station and block size end at 255, the most that a two-digit hex field of a frame can
    // hold.
    if (!intOption(station, 0, 255, s.station) || !intOption(maxPer, 1, 255, s.maxPerRequest) ||
        !intOption(retries, 0, 1000, s.retries) ||
        !intOption(runMode, -1000000, 1000000, s.runMode) ||
        !intOption(timeout, 1, 600000, s.timeoutMs) ||
        !intOption(interByte, 1, 600000, s.interByteMs) ||
        !intOption(interFrame, 0, 600000, s.interFrameMs))
        return ParseResult::Error;
    // PollLoop takes a scan limit of zero or less as no limit, and a refresh interval of zero or
    // less as a choice by terminal. The lower bounds of 1 and 10 keep a given value from being
    // mistaken for those.
    if (p.isSet(scans) && !intOption(scans, 1, 1000000000, s.scans)) return ParseResult::Error;
    if (p.isSet(refresh) && !intOption(refresh, 10, 600000, s.refreshMs)) return ParseResult::Error;
    // A duration of 0 would mean no limit to PollLoop, so it is refused here although ToSeconds
    // accepts it; 0.5 passes.
    if (p.isSet(duration) && (!ToSeconds(p.value(duration), s.durationS) || s.durationS <= 0))
        return fail(QString::fromLatin1("--duration \"%1\" is not a positive number of seconds")
                        .arg(p.value(duration)));
    // Read even when not given, since its default "0" parses. Zero queues the writes as soon as
    // the first full scan is done.
    if (!ToSeconds(p.value(writeAfter), s.writeAfterS))
        return fail(QString::fromLatin1("--write-after \"%1\" is not a number of seconds")
                        .arg(p.value(writeAfter)));
    s.multiStation = p.isSet(multi);
    s.localEcho = p.isSet(echo);
    s.trace = p.isSet(trace);
    // Keeps every --write in the order given, as typed; none of them is parsed here, so a
    // malformed one does not fail in this function.
    s.writes = p.values(write);
    s.library = p.isSet(library) ? p.value(library) : defaultLibrary;
    s.report = p.value(report);
    // Each helper checks its own options and supplies the message if one is bad.
    if (!workload.Read(p, s.workload, message)) return ParseResult::Error;
    if (!demotion.Read(p, s.demotion, message)) return ParseResult::Error;
    return ParseResult::Run;
}

} // namespace quorlin::host
