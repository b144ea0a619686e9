/*
 * Carries out the two commands that stand apart from a polling run: one prints what a scan of a
 * screen would cost, the other cuts captured bytes into frames and judges them. RunPlanOrDecode
 * picks the command from the first argument, which IsPlanOrDecode should have accepted beforehand.
 * Both commands build a parser of their own, answer a help request before they check their
 * operands, and open their input last. Their exit status tells a finding in the data (1) from a
 * run without one (0); a run that cannot be made ends with what Fail returns.
 */
#include "tools/host/analysis/PlanAndDecode.h"

#include "tools/host/analysis/FrameCapture.h"
#include "tools/host/analysis/ScanPlan.h"
#include "tools/host/app/HostOptions.h"
#include "tools/host/app/StopSignals.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/screen/ScreenFile.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Files.h"
#include "tools/common/Numbers.h"
#include "tools/common/TerminalText.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>
#endif

namespace quorlin::host {

using tools::Fail;
using tools::IntOption;
using tools::MakeOption;

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// Adds the newline itself, so callers pass a line without one. Nothing is flushed here;
// DecodeStream does that before it waits.
void Print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

// The exit statuses named at the end are what scripts rely on: change them together with the
// returns of RunPlan.
const char kPlanDescription[] =
    "Plans a scan without opening a line: loads the driver, rebuilds the read list of SCREEN.csv\n"
    "as polling would and prints every request of one scan (type, first address, count, frame\n"
    "and reply bytes), the bytes of the scan and its time at --baud (start, data, parity and\n"
    "stop bits a byte, plus --turnaround-ms a frame), and the same figures if every variable\n"
    "were read alone, and the reply timeout that --timeout-ms auto learns at that turnaround.\n"
    "Warns of blocks that read many registers no variable asks for, and of screen lines that\n"
    "polling refuses (those are left out). Every option of a polling run is taken, so that its\n"
    "command line can be planned as it is: quorlin-host plan --port /dev/ttyUSB0 screen.csv.\n"
    "\n"
    "Exit status: 0 for a plan, 1 for a plan of a screen with refused lines, 2 for bad options,\n"
    "an unreadable screen or a driver that cannot be loaded.";

const char kDecodeDescription[] =
    "Decodes captured frames from FILE or standard input (no FILE or \"-\"): the\n"
    "output of socat -x -v, of hexdump -C, hex (\"02 30 31 ...\", \"023031...\", xxd\n"
    "-p, \"0x02 0x30 ...\") or text with <STX>, <ETX> and <0xNN> as --trace writes\n"
    "them. Frames may be split across lines or several to a line: the bytes are cut\n"
    "into frames at STX and ETX (each direction of socat on its own). Whole --trace\n"
    "lines (and quorlin-sim --trace lines) are taken a frame a line, as they are.\n"
    "Prints each frame as soon as it is complete, numbered, with its station,\n"
    "command, register, count, values and checksum, so that a live capture can be\n"
    "piped in; Ctrl-C prints the summary of what was read. A reply that follows a\n"
    "request is judged as its answer; a reply alone is decoded as far as it tells.\n"
    "\n"
    "Examples:\n"
    "  socat -x -v PTY,link=/tmp/plc,rawer /dev/ttyUSB0,rawer,b9600 2>capture.txt\n"
    "  quorlin-host --port /tmp/plc --baud 9600 SCREEN.csv     (8N1 on the pty; socat\n"
    "                                    sets the real line: ...,b9600,cs7,parenb=1)\n"
    "  quorlin-host decode capture.txt\n"
    "  hexdump -C bus.bin | quorlin-host decode\n"
    "\n"
    "Exit status: 0 when every frame is sound, 1 when a frame is malformed, has a\n"
    "wrong checksum or does not answer its request, or a line cannot be read; 2\n"
    "when the input cannot be read or holds no frame.";

// The order matters: options are checked before the driver is loaded, and the driver is loaded
// before the screen is parsed, because ParseScreen checks addresses through it.
int RunPlan(const QStringList& arguments, const QString& defaultLibrary) {
    QCommandLineParser p;
    p.setApplicationDescription(tools::WrapText(L(kPlanDescription)));
    // With this mode "-baud" is read as "--baud" and not as the bundled letters b, a, u and d.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList() << L("h") << L("help"), L("Show this help."));
    p.addOption(help);
    // Takes the polling options as they are, so that a polling command line parses here. Those
    // that are not read below leave the plan unchanged.
    const PollOptions poll;
    poll.AddTo(p);
    const QCommandLineOption turnaround =
        MakeOption("turnaround-ms",
                   "The PLC's time before each reply, added to every "
                   "frame (default 0).",
                   "MS", "0");
    const QCommandLineOption json = MakeOption("json", "Print the plan as JSON.");
    for (const QCommandLineOption& o : {turnaround, json})
        p.addOption(o);
    p.addPositionalArgument(L("plan"), L("Plan a scan of SCREEN.csv."));
    p.addPositionalArgument(L("SCREEN.csv"), L("The screen's variables, as for polling."));
    // parse() hands an error back, where process() would end the program itself with a status of
    // its own.
    if (!p.parse(arguments)) return Fail(p.errorText() + L("; see quorlin-host plan --help"));
    if (p.isSet(help)) {
        Print(tools::FitLines(p.helpText()));
        return 0;
    }
    const QStringList positional = p.positionalArguments();
    // The word "plan" is a positional argument too, hence 2 here and the minus 1 in the message:
    // "plan a.csv b.csv" has three and is reported as 2.
    if (positional.size() != 2)
        return Fail(QString::fromLatin1("expected one screen file, got %1; usage: quorlin-host "
                                        "plan SCREEN.csv [options]")
                        .arg(positional.size() - 1));
    PlanSettings s;
    QString error;
    SerialSettings serial;
    // The chain stops at the first option that fails, so a run reports one bad option at a time.
    if (!IntOption(p, poll.baud, 50, 4000000, s.baud, error) ||
        !IntOption(p, poll.maxPer, 1, 255, s.maxPerRequest, error) ||
        !IntOption(p, poll.station, 0, 255, s.station, error) ||
        !IntOption(p, poll.timeoutMax, 1, 600000, s.timeoutMaxMs, error) ||
        !ReadCharacterFormat(p, poll, serial, error))
        return Fail(error);
    s.bitsPerByte = BitsPerCharacter(serial);
    if (!tools::ToNumber(p.value(turnaround), 0, 600000, s.turnaroundMs))
        return Fail(QString::fromLatin1("--turnaround-ms \"%1\" is not a number of milliseconds "
                                        "from 0 to 600000")
                        .arg(p.value(turnaround)));
    s.multiStation = p.isSet(poll.multi);
    const QString screen = positional.at(1);

    // api is a reference got from loader and is used until the plan is made, so loader has to stay
    // in scope for the whole function.
    DriverLoader loader;
    if (!loader.Load(p.isSet(poll.library) ? p.value(poll.library) : defaultLibrary, error))
        return Fail(error);
    const DriverApi& api = loader.Api();
    QFile file;
    if (!tools::OpenFileOrStandard(file, screen, QIODevice::ReadOnly | QIODevice::Text))
        return Fail(QString::fromLatin1("cannot read screen %1: %2; give the path of a CSV screen")
                        .arg(screen, file.errorString()));
    ScanPlan plan;
    // Lines that are refused go to plan.refused and the rest come back as variables. The same plan
    // then goes to MakeScanPlan, which leaves that list alone.
    const QList<ScreenVar> vars =
        ParseScreen(screen, QString::fromUtf8(file.readAll()), EnglishAddressCheck(api), s.station,
                    s.multiStation, plan.refused);
    // Without a usable variable there is no plan to carry the refused lines, so they are reported
    // here in full before the closing message.
    if (vars.isEmpty()) {
        for (const QString& r : plan.refused)
            Fail(r);
        if (!plan.refused.isEmpty())
            return Fail(QString::fromLatin1("no line of %1 can be planned; fix the lines above "
                                            "and run again")
                            .arg(screen));
        return Fail(
            QString::fromLatin1("%1 holds no variables; add lines like \"D, 100, 2\"").arg(screen));
    }
    if (!MakeScanPlan(api, vars, s, plan, error)) return Fail(error);
    // The JSON is written as the UTF-8 that toJson gives, and its indented form already ends with
    // a newline; text lines go through Print and the local encoding.
    if (p.isSet(json))
        std::fputs(QJsonDocument(PlanJson(plan, s, screen)).toJson().constData(), stdout);
    else
        for (const QString& line : PlanText(plan, s, screen))
            Print(line);
    return plan.refused.isEmpty() ? 0 : 1;
}

// Lies apart from what a read returns: a count above 0, 0 at the end of input, -1 on an error.
constexpr qint64 kNothingYet = -2;

// What the input has now, waiting at most a tenth of a second for more: a pipe from a live
// capture gives each frame as it comes, and a stop request is seen even if it came just before
// the wait began. kNothingYet when nothing came; -1 with errno on an error.
qint64 ReadSome(QFile& file, char* buffer, qint64 size) {
#if defined(_WIN32)
    // This branch has no wait of its own: it blocks as long as QFile::read does and does not yield
    // kNothingYet.
    return file.read(buffer, size);
#else
    pollfd input{file.handle(), POLLIN, 0};
    const int ready = ::poll(&input, 1, 100);
    // A signal during the wait counts as nothing read, which sends the caller back to its test of
    // the stop flag.
    if (ready == 0 || (ready < 0 && errno == EINTR)) return kNothingYet;
    if (ready < 0) return -1;
    // Reads the descriptor directly: QFile could keep bytes in its own buffer, where the next poll
    // would not see them.
    return qint64(::read(file.handle(), buffer, size_t(size)));
#endif
}

// Each frame is printed as soon as it is complete; output is flushed before every wait for
// input, so that a live capture shows its frames and Ctrl-C keeps what was read.
int DecodeStream(QFile& file, const QString& name) {
    // Static, because the signal handlers keep its address and stay installed after this function
    // returns. A handler may portably write a volatile sig_atomic_t.
    static volatile std::sig_atomic_t stop = 0;
    InstallStopHandlers(&stop);
    CaptureDecoder decoder([](const QString& line) { Print(line); });
    QString error;
    std::vector<char> buffer(64 * 1024);
    // A failed write to stdout ends the loop as well, since further frames could not be shown.
    while (!stop && !std::ferror(stdout)) {
        std::fflush(stdout);
        const qint64 n = ReadSome(file, buffer.data(), qint64(buffer.size()));
        if (n > 0) {
            decoder.Feed(buffer.data(), n);
        } else if (n == kNothingYet) {
            continue;
        } else if (n == 0) {
            // The end of the input, which leaves error empty and so leads to the summary.
            break;
        } else if (errno != EINTR) {
            // An interrupted read falls through to the loop's test; another errno is kept as text
            // at once, before later calls can change it.
            error = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    // Runs after an end, a stop and an error alike, and must come before the counters below are
    // read.
    decoder.Finish();
    // A read error outweighs the frames already printed: there is no summary then, and the status
    // is that of a failure.
    if (!error.isEmpty())
        return Fail(QString::fromLatin1("cannot read %1: %2; give a file of captured frames or "
                                        "\"-\" for standard input")
                        .arg(name, error));
    if (decoder.Frames() == 0)
        return Fail(QString::fromLatin1("no frame in %1; give frames as hex, hexdump -C or socat "
                                        "-x -v output, or as --trace writes them")
                        .arg(name));
    // An interrupted run still gets its summary, and its status below depends on the frames read,
    // not on the interruption.
    Print(decoder.Summary() + (stop ? L(", interrupted") : QString()));
    std::fflush(stdout);
    return decoder.Bad() > 0 || decoder.Unreadable() > 0 ? 1 : 0;
}

int RunDecode(const QStringList& arguments) {
    QCommandLineParser p;
    p.setApplicationDescription(tools::WrapText(L(kDecodeDescription)));
    const QCommandLineOption help(QStringList() << L("h") << L("help"), L("Show this help."));
    p.addOption(help);
    p.addPositionalArgument(L("decode"), L("Decode captured frames."));
    p.addPositionalArgument(L("FILE"), L("Captured frames; standard input when none or \"-\"."),
                            L("[FILE]"));
    if (!p.parse(arguments)) return Fail(p.errorText() + L("; see quorlin-host decode --help"));
    if (p.isSet(help)) {
        Print(tools::FitLines(p.helpText()));
        return 0;
    }
    const QStringList positional = p.positionalArguments();
    if (positional.size() > 2)
        return Fail(QString::fromLatin1("expected at most one file, got %1; usage: quorlin-host "
                                        "decode [FILE]")
                        .arg(positional.size() - 1));
    // "decode" alone leaves one positional argument and means standard input, the same as an
    // explicit "-".
    const QString name = positional.size() == 2 ? positional.at(1) : L("-");
    QFile file;
    // Opened without the Text flag, unlike the screen, so that no line-end translation touches the
    // captured bytes.
    if (!tools::OpenFileOrStandard(file, name, QIODevice::ReadOnly))
        return Fail(QString::fromLatin1("cannot read %1: %2; give a file of captured frames or "
                                        "\"-\" for standard input")
                        .arg(name, file.errorString()));
    return DecodeStream(file, name == QLatin1String("-") ? L("standard input") : name);
}
} // namespace

// The size test guards at(1). Only the word right after the program name counts, so "--baud 9600
// plan" is taken as a polling run.
bool IsPlanOrDecode(const QStringList& arguments) {
    return arguments.size() > 1 &&
           (arguments.at(1) == QLatin1String("plan") || arguments.at(1) == QLatin1String("decode"));
}

// Expects IsPlanOrDecode to have returned true: at(1) needs a second argument, and a word other
// than "plan" is run as decode.
int RunPlanOrDecode(const QStringList& arguments, const QString& defaultLibrary) {
    if (arguments.at(1) == QLatin1String("plan")) return RunPlan(arguments, defaultLibrary);
    return RunDecode(arguments);
}

} // namespace quorlin::host
