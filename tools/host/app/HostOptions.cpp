/*
 * Defines the polling command line and turns it into a HostSettings, or into a text for the caller
 * to show. ParseOptions registers the options, parses, answers help and version, settles the
 * screen, the --read texts and the library, and leaves the rest to PollOptions::Read. That reads
 * the line first, then the numeric limits, the timeout mode and finally the three option groups
 * kept in objects of their own. The first problem stops the chain with its message, and the
 * settings may then be half filled, so they are of use only after ParseResult::Run.
 */
#include "tools/host/app/HostOptions.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/common/TerminalText.h"

#include <QCommandLineParser>

namespace quorlin::host {

using tools::IntOption;
using tools::MakeOption;
using tools::ParseParity;
using tools::ToInt;

namespace {
// The en dash in this text lies outside Latin-1, so it is decoded with fromUtf8, unlike the other
// strings here, and ParseOptions replaces it where the locale is not UTF-8.
const char kDescription[] =
    "Polls PLCs through the Quorlin driver as an HMI runtime does, shows the screen's variables\n"
    "live and writes values on request.\n"
    "\n"
    "Examples:\n"
    "  quorlin-host --port /dev/ttyUSB0 --read D100:4        read D100..D103, live\n"
    "  quorlin-host --port /dev/ttyUSB0 --baud 19200 --parity even --station 5 s.csv\n"
    "  quorlin-host --port /dev/ttyUSB0 --read D0 --write D100=5 --scans 2  (read back)\n"
    "  quorlin-host --tcp 10.0.0.7:4001 --trace --scans 1 --read M0:16  (every frame)\n"
    "  grep -v '^X' screen.csv | quorlin-host --port /dev/ttyUSB0 -\n"
    "\n"
    "SCREEN.csv (\"-\": standard input) holds one variable per line: type, address, count[,\n"
    "station[, format[, tag]]], separated by ',', ';' or tabs, fields quoted as spreadsheets\n"
    "write them. Types X Y M S T C (points), R D F TR CR (16-bit registers), DRC (32-bit\n"
    "registers, 200 to 255). Addresses are typed as on the PLC; count is points or registers;\n"
    "'#' starts a comment. Formats: unsigned (default), signed, hex, u32 and s32 (two registers,\n"
    "the lower address the low word), float (two registers), and u32-swap, s32-swap, float-swap\n"
    "(the lower address the high word). A screen with bad lines is refused, with every bad line\n"
    "named as file:line. --read adds variables without a screen file.\n"
    "\n"
    "Values are what the PLC said in its last accepted reply; \"\u2013\" means never read. A\n"
    "write shows beside its register until a read confirms it.\n"
    "\n"
    "quorlin-host plan SCREEN.csv [options] shows the requests of one scan, their bytes and the\n"
    "scan time without opening a line; quorlin-host decode [FILE] decodes captured frames. Each\n"
    "has its own --help.\n"
    "\n"
    "Exit status: 0 when every station answered and every write was done; 1 when the PLC never\n"
    "answered; 2 for bad options, a bad screen, a driver that cannot be loaded or a line that\n"
    "cannot be opened; 3 when some station never answered or answered later than\n"
    "--timeout-max-ms, or some write was not done (given up, refused or never sent).";

// Zero passes, up to ten million seconds; a caller that needs a positive time must test for that
// itself.
bool ToSeconds(const QString& text, double& value) {
    return quorlin::tools::ToNumber(text, 0, 1e7, value);
}
} // namespace

// The last argument, where given, is the default as text. The parser returns it when the option is
// absent, so defaults go through the same range checks as typed values and must satisfy them.
// Options whose absence matters, such as --port, --tcp, --scans and --refresh-ms, have no default
// and are tested with isSet.
PollOptions::PollOptions()
    : port(MakeOption("port", "Serial device of the line (e.g. /dev/ttyUSB0).", "DEVICE")),
      baud(MakeOption("baud", "Baud rate (default 9600).", "RATE", "9600")),
      parity(
          MakeOption("parity", "none, even, odd, mark or space (default none).", "PARITY", "none")),
      dataBits(MakeOption("data-bits", "5 to 8 (default 8).", "N", "8")),
      stopBits(MakeOption("stop-bits", "1, 1.5 or 2 (default 1).", "N", "1")),
      tcp(MakeOption("tcp", "Reach the line through a TCP serial server instead of --port.",
                     "HOST:PORT")),
      station(MakeOption("station", "The PLC's station number, 0 to 255 (default 1).", "N", "1")),
      maxPer(MakeOption("max-per-request",
                        "Largest block of one request: registers, or 8-point groups for points "
                        "(default 32).",
                        "N", "32")),
      retries(MakeOption(
          "retries", "Failed replies tolerated before an item is given up (default 3).", "N", "3")),
      runMode(MakeOption("run-mode",
                         "2 sends writes to the PLC; any other value only updates the driver's "
                         "copy (default 2).",
                         "N", "2")),
      multi(MakeOption("multi-station",
                       "Several stations on the line: variables may name their own station.")),
      timeout(MakeOption("timeout-ms",
                         "Reply timeout: auto learns each station's from how soon it answers, up "
                         "to --timeout-max-ms; MS fixes it (default auto).",
                         "auto|MS", "auto")),
      timeoutMax(MakeOption("timeout-max-ms",
                            "The longest timeout of --timeout-ms auto, and its first (default "
                            "500).",
                            "MS", "500")),
      interByte(MakeOption("inter-byte-ms", "A reply that pauses this long has ended (default 50).",
                           "MS", "50")),
      interFrame(MakeOption("inter-frame-ms", "Pause between requests, for slow PLCs (default 0).",
                            "MS", "0")),
      echo(MakeOption("local-echo", "Drop the echo of each request that a two-wire RS-485 "
                                    "adapter returns.")),
      trace(MakeOption("trace", "Print every frame sent and received, decoded, with a "
                                "timestamp.")),
      write(MakeOption("write",
                       "Write a value, e.g. D100=1234, M12=1, DRC200=70000, D5@2=7 for station "
                       "2; repeatable. Values: decimal or 0x hex.",
                       "TYPEADDR=VALUE")),
      read(MakeOption("read",
                      "Read a variable as a screen line would: TYPEADDR[:COUNT][@STATION]"
                      "[/FORMAT], e.g. D500:2, M12, DRC200@2, D10:2/float; repeatable; with or "
                      "without a screen.",
                      "VAR")),
      writeAfter(MakeOption("write-after",
                            "Queue the writes this many seconds into the run, once the first "
                            "full scan is done (default 0).",
                            "S", "0")),
      scans(MakeOption("scans", "Stop after N full scans (and the writes).", "N")),
      duration(MakeOption("duration", "Stop after S seconds.", "S")),
      library(MakeOption("library",
                         "The driver library to load (default: the installed one, "
                         "or this build's).",
                         "PATH")),
      report(MakeOption("report",
                        "Write final values, write outcomes and counters as JSON to FILE, "
                        "however the run ends.",
                        "FILE")),
      refresh(MakeOption("refresh-ms",
                         "Display refresh interval (default 250 on a terminal, 1000 otherwise).",
                         "MS")) {}

// An option left out of this list would be rejected as unknown when typed, even though the
// constructor builds it.
void PollOptions::AddTo(QCommandLineParser& p) const {
    tools::AddOptions(p, {&port,  &baud,     &parity,     &dataBits,  &stopBits,
                          &tcp,   &station,  &maxPer,     &retries,   &runMode,
                          &multi, &timeout,  &timeoutMax, &interByte, &interFrame,
                          &echo,  &trace,    &write,      &read,      &writeAfter,
                          &scans, &duration, &library,    &report,    &refresh});
    workload.AddTo(p);
    demotion.AddTo(p);
    mqtt.AddTo(p);
}

bool PollOptions::Read(const QCommandLineParser& p, HostSettings& s, QString& message) const {
    const auto fail = [&message](const QString& text) {
        message = text;
        return false;
    };
    if (!ReadLine(p, s, message)) return false;
    // The run mode accepts negative numbers because every value other than 2 has the same meaning.
    // ReadTimeout comes last in the chain, but it does not depend on the limits read before it.
    if (!IntOption(p, station, 0, 255, s.station, message) ||
        !IntOption(p, maxPer, 1, 255, s.maxPerRequest, message) ||
        !IntOption(p, retries, 0, 1000, s.retries, message) ||
        !IntOption(p, runMode, -1000000, 1000000, s.runMode, message) ||
        !IntOption(p, timeoutMax, 1, 600000, s.timeoutMaxMs, message) ||
        !IntOption(p, interByte, 1, 600000, s.interByteMs, message) ||
        !IntOption(p, interFrame, 0, 600000, s.interFrameMs, message) ||
        !ReadTimeout(p, s, message))
        return false;
    // Without a default there is no text to parse when the option is absent, so the field keeps
    // the value that HostSettings gave it. The lower bound of 1 means that --scans 0 is an error
    // and not a way to ask for an endless run.
    if (p.isSet(scans) && !IntOption(p, scans, 1, 1000000000, s.scans, message)) return false;
    if (p.isSet(refresh) && !IntOption(p, refresh, 10, 600000, s.refreshMs, message)) return false;
    // A run of zero seconds is refused here, although ToSeconds accepts it: --duration 0 fails
    // while --write-after 0, the default, passes below.
    if (p.isSet(duration) && (!ToSeconds(p.value(duration), s.durationS) || s.durationS <= 0))
        return fail(QString::fromLatin1("--duration \"%1\" is not a positive number of seconds")
                        .arg(p.value(duration)));
    if (!ToSeconds(p.value(writeAfter), s.writeAfterS))
        return fail(QString::fromLatin1("--write-after \"%1\" is not a number of seconds")
                        .arg(p.value(writeAfter)));
    s.multiStation = p.isSet(multi);
    s.localEcho = p.isSet(echo);
    s.trace = p.isSet(trace);
    // values() keeps each occurrence in the order typed, so repeated --write options stay in
    // sequence. For the single-valued options, value() returns the last occurrence.
    s.writes = p.values(write);
    s.report = p.value(report);
    return workload.Read(p, s.workload, message) && demotion.Read(p, s.demotion, message) &&
           mqtt.Read(p, s.mqtt, message);
}

bool PollOptions::ReadLine(const QCommandLineParser& p, HostSettings& s, QString& message) const {
    // The two flags are equal when both options are given and also when neither is, so one test
    // covers both mistakes.
    if (p.isSet(port) == p.isSet(tcp)) {
        message = QString::fromLatin1("give the line with either --port DEVICE or --tcp HOST:PORT");
        return false;
    }
    // Baud rate and character format are parsed in this branch only; on a TCP line they are not
    // stored and lead to notes instead.
    if (p.isSet(port)) {
        s.serial.port = p.value(port);
        return IntOption(p, baud, 50, 4000000, s.serial.baud, message) &&
               ReadCharacterFormat(p, *this, s.serial, message);
    }
    const QString t = p.value(tcp);
    const int colon = t.lastIndexOf(QLatin1Char(':'));
    int portNumber = 0;
    if (colon <= 0 || !ToInt(t.mid(colon + 1), 1, 65535, portNumber)) {
        message =
            QString::fromLatin1("--tcp \"%1\" is not HOST:PORT with a port from 1 to 65535").arg(t);
        return false;
    }
    s.tcpHost = t.left(colon);
    // The range check above makes this narrowing lossless, as 65535 is the largest quint16.
    s.tcpPort = static_cast<quint16>(portNumber);
    // The TCP serial server sets its line's character; silence here would let a user believe
    // the host set it.
    s.notes.clear();
    // isSet is false for an option left at its default, so a plain --tcp run produces no notes.
    for (const QCommandLineOption* o : {&baud, &parity, &dataBits, &stopBits})
        if (p.isSet(*o))
            s.notes << QString::fromLatin1("--%1 has no effect on a TCP line; set it on the "
                                           "serial server")
                           .arg(o->names().last());
    return true;
}

// Settles which of the two timeout options is in force. With auto, `timeoutMs` is left untouched.
// A fixed number is stored first and then refused if --timeout-max-ms was typed as well:
// --timeout-ms 200 alone is fine, but together with --timeout-max-ms 500 it is an error, even
// though 500 is also the default.
bool PollOptions::ReadTimeout(const QCommandLineParser& p, HostSettings& s,
                              QString& message) const {
    s.timeoutAuto = p.value(timeout) == QLatin1String("auto");
    if (s.timeoutAuto) {
        // The ceiling is --timeout-max-ms; --timeout-ms is not in force.
    } else if (!ToInt(p.value(timeout), 1, 600000, s.timeoutMs)) {
        message = QString::fromLatin1("--timeout-ms \"%1\" is neither auto nor a number from 1 to "
                                      "600000")
                      .arg(p.value(timeout));
        return false;
    } else if (p.isSet(timeoutMax)) {
        message = QString::fromLatin1("--timeout-max-ms bounds --timeout-ms auto only; drop it or "
                                      "give --timeout-ms auto");
        return false;
    }
    return true;
}

// The caller decides whether the line has a character format at all. Parity, data bits and stop
// bits are stored one after the other, so a failure leaves the earlier ones already changed in
// `s`.
bool ReadCharacterFormat(const QCommandLineParser& p, const PollOptions& o, SerialSettings& s,
                         QString& error) {
    if (!ParseParity(p.value(o.parity), s.parity, error)) return false;
    int bits = 8;
    if (!IntOption(p, o.dataBits, 5, 8, bits, error)) return false;
    // The cast works because QSerialPort numbers these enumerators by their bit count, Data5 as 5
    // up to Data8 as 8. Widening the range above would produce values that the enum does not have.
    s.dataBits = static_cast<QSerialPort::DataBits>(bits);
    // Compared as text, because 1.5 is no integer and QSerialPort numbers OneAndHalfStop as 3, so
    // a cast like the one for data bits would not do. Other spellings such as "1.0" are refused.
    const QString stop = p.value(o.stopBits);
    if (stop == QLatin1String("1"))
        s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        s.stopBits = QSerialPort::TwoStop;
    else {
        error = QString::fromLatin1("--stop-bits \"%1\" is none of 1, 1.5, 2").arg(stop);
        return false;
    }
    return true;
}

// `arguments` must start with the program name, which QCommandLineParser skips. `message` carries
// the help or version text on Exit and the reason on Error.
ParseResult ParseOptions(const QStringList& arguments, const QString& defaultLibrary,
                         HostSettings& s, QString& message) {
    QCommandLineParser p;
    QString description = tools::WrapText(QString::fromUtf8(kDescription));
    if (!tools::LocaleIsUtf8()) description.replace(QChar(0x2013), QLatin1Char('-'));
    p.setApplicationDescription(description);
    // Makes -port mean the same as --port; by default Qt would read it as a bundle of one-letter
    // options.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList()
                                      << QString::fromLatin1("h") << QString::fromLatin1("help"),
                                  QString::fromLatin1("Show this help and exit."));
    p.addOption(help);
    const PollOptions o;
    o.AddTo(p);
    const QCommandLineOption version = p.addVersionOption();
    p.addPositionalArgument(QString::fromLatin1("SCREEN.csv"),
                            QString::fromLatin1("The screen's variables; \"-\" reads them from "
                                                "standard input."),
                            QString::fromLatin1("[SCREEN.csv]"));

    // parse() returns to the caller, whereas process() would print and end the program itself. An
    // unknown option is reported here even when --help is also given.
    if (!p.parse(arguments)) {
        message = p.errorText() + QString::fromLatin1("; see --help");
        return ParseResult::Error;
    }
    // Help and version are answered before any check of the screen or the line, so that they work
    // with no other argument.
    if (p.isSet(help)) {
        message = tools::FitLines(p.helpText());
        return ParseResult::Exit;
    }
    if (p.isSet(version)) {
        message =
            QString::fromLatin1("quorlin-host %1").arg(QString::fromLatin1(QUORLIN_HOST_VERSION));
        return ParseResult::Exit;
    }
    const QStringList positional = p.positionalArguments();
    s.reads = p.values(o.read);
    // Qt counts a lone "-" as a positional argument, so standard input passes as one file. No file
    // is fine if at least one --read is given, and a file and --read may be combined.
    if (positional.size() > 1 || (positional.isEmpty() && s.reads.isEmpty())) {
        message = QString::fromLatin1("expected one screen file or --read VAR, got %1 files; "
                                      "usage: quorlin-host [options] SCREEN.csv, or --read D100:2")
                      .arg(positional.size());
        return ParseResult::Error;
    }
    // value(0) yields an empty string when no file was named, which ReadVariables takes as "skip
    // the screen file".
    s.screen = positional.value(0);
    s.library = p.isSet(o.library) ? p.value(o.library) : defaultLibrary;
    return o.Read(p, s, message) ? ParseResult::Run : ParseResult::Error;
}

} // namespace quorlin::host
