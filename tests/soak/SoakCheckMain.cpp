// quorlin-soak-check: holds what a soak run left behind (the host's journal and report, the
// simulator's dump and log) against the soak's checks, prints the figures and says what failed.
#include "SoakCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace quorlin::host;

namespace {
// Reads the text as Latin-1, one character per byte, so literals passed here must stay within that
// set.
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// The converted bytes are a temporary that lives until fprintf returns, so the pointer must not be
// kept beyond this statement.
void Say(const QString& line) {
    std::fprintf(stdout, "soak: %s\n", line.toLocal8Bit().constData());
}

// Returns 2 so that main can end with "return Usage(...)"; the message goes to stderr and stays
// out of the figures on stdout.
int Usage(const QString& message) {
    std::fprintf(stderr, "quorlin-soak-check: %s\n", message.toLocal8Bit().constData());
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(L("quorlin-soak-check"));
    QCommandLineParser p;
    p.setApplicationDescription(
        L("Checks a soak run: every write reported exactly once, every write reported done held "
          "by the simulator unless overwritten, final values equal, no faulty reply taken, "
          "resident memory flat after the warm-up. Exit status 0 when every check passed, 1 "
          "when one failed, 2 when an input cannot be read."));
    p.addHelpOption();
    const QCommandLineOption journal(L("journal"), L("The host's --journal."), L("FILE"));
    const QCommandLineOption report(L("report"), L("The host's --report."), L("FILE"));
    const QCommandLineOption dump(L("dump"), L("The simulator's --dump."), L("FILE"));
    const QCommandLineOption preset(L("preset"), L("The simulator's --preset, if it had one."),
                                    L("FILE"));
    const QCommandLineOption simLog(L("sim-log"),
                                    L("The simulator's output (with --trace for the fault "
                                      "figures)."),
                                    L("FILE"));
    const QCommandLineOption warmUp(L("warm-up"),
                                    L("Seconds of the run before memory is watched (default 10)."),
                                    L("S"), L("10"));
    const QCommandLineOption limit(L("growth-limit-kib"),
                                   L("Resident growth after the warm-up that fails (default "
                                     "1024)."),
                                   L("KIB"), L("1024"));
    // The parser knows only options added before parse(); one left out of this list would be
    // refused as unknown.
    for (const QCommandLineOption& o : {journal, report, dump, preset, simLog, warmUp, limit})
        p.addOption(o);
    // parse() hands errors back, whereas process() would exit by itself with status 1, which here
    // means that a check failed.
    if (!p.parse(QCoreApplication::arguments())) return Usage(p.errorText() + L("; see --help"));
    // Answered before the required files are looked for, so --help works on its own.
    if (p.isSet(L("help"))) {
        std::fputs(p.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Only these three are required; a run without a preset or a simulator log can still be
    // checked.
    for (const QCommandLineOption* o : {&journal, &report, &dump})
        if (!p.isSet(*o))
            return Usage(L("--%1 FILE is needed; see --help").arg(o->names().first()));

    SoakFiles files;
    // Pairs each option with the field its file fills. The entries are pointers, so the options
    // and files must outlive the loop below.
    const struct {
        const QCommandLineOption* option;
        QByteArray* into;
    } inputs[] = {{&journal, &files.journal},
                  {&report, &files.report},
                  {&dump, &files.dump},
                  {&preset, &files.preset},
                  {&simLog, &files.simLog}};
    for (const auto& in : inputs) {
        // Leaves the field empty, which SoakFiles defines for the preset and the simulator log.
        if (!p.isSet(*in.option)) continue;
        QFile f(p.value(*in.option));
        if (!f.open(QIODevice::ReadOnly))
            return Usage(L("cannot read --%1 %2: %3; give the file the run wrote")
                             .arg(in.option->names().first(), f.fileName(), f.errorString()));
        *in.into = f.readAll();
    }
    SoakLimits limits;
    bool ok = false;
    limits.warmUpS = p.value(warmUp).toDouble(&ok);
    // 0 is accepted; text that is no number clears ok and ends with status 2.
    if (!ok || limits.warmUpS < 0)
        return Usage(L("--warm-up \"%1\" is not a number of seconds").arg(p.value(warmUp)));
    limits.growthLimitKib = p.value(limit).toLongLong(&ok);
    // 0 is refused because growth must stay below the limit, which even a flat run could not do.
    // Fractions such as 1.5 fail the conversion.
    if (!ok || limits.growthLimitKib <= 0)
        return Usage(L("--growth-limit-kib \"%1\" is not a positive number").arg(p.value(limit)));

    const SoakVerdict verdict = CheckSoak(files, limits);
    // The figures are printed whether or not a check failed.
    for (const QString& f : verdict.figures)
        Say(f);
    // Caps the listing: 25 failures give 20 lines and then "... and 5 more failed checks".
    constexpr int kShown = 20;
    for (int i = 0; i < verdict.failures.size() && i < kShown; ++i)
        Say(L("failed: ") + verdict.failures.at(i));
    if (verdict.failures.size() > kShown)
        Say(L("... and %1 more failed checks").arg(verdict.failures.size() - kShown));
    if (verdict.failures.isEmpty()) {
        Say(L("passed"));
        return 0;
    }
    // The last line repeats the first failure, so the end of a log alone tells what went wrong; 3
    // failures add "(and 2 more above)".
    Say(L("FAILED: %1%2")
            .arg(verdict.failures.first())
            .arg(verdict.failures.size() > 1
                     ? L(" (and %1 more above)").arg(verdict.failures.size() - 1)
                     : QString()));
    return 1;
}
