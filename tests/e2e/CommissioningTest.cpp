// The programs as a commissioning engineer uses them: the host's live view in a real terminal
// of 80x24 (tmux), values changed by hand in the simulator, and captures of other programs
// decoded as the host's own trace.
#include "support/ChildProgram.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

QString L(const char* text) {
    return QString::fromLatin1(text);
}

/** Starts quorlin-sim on a new pseudo-terminal; returns the path, empty when it did not come. */
QString StartSim(ChildProgram& sim, const QStringList& options) {
    const char* ready = "quorlin-sim: listening on ";
    if (!sim.Start(options + QStringList{L("--pty")})) return QString();
    const QString line = sim.WaitForPrefix(ready);
    return line.isEmpty() ? QString() : line.mid(int(qstrlen(ready))).trimmed();
}

/** A tmux server of its own (its socket in a fresh folder) with one window of 80x24. */
class Tmux {
  public:
    explicit Tmux(const QString& folder) : socket(folder + L("/tmux.sock")) {
        config = folder + L("/tmux.conf");
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            // The window stays when the program in it ends, so that its last screen and its exit
            // status can be read.
            f.write("set -g remain-on-exit on\n");
    }
    ~Tmux() { Run({L("kill-server")}); }

    static QString Program() { return QStandardPaths::findExecutable(L("tmux")); }

    /** Runs `command` in the window, then a line with its exit status ("exit status 0"). */
    bool Start(const QStringList& command) {
        QStringList quoted;
        for (const QString& c : command)
            quoted << L("'") + c + L("'");
        return Run({L("new-session"), L("-d"), L("-x"), L("80"), L("-y"), L("24"), L("-s"),
                    L("view"), quoted.join(L(" ")) + L("; echo \"exit status $?\"")}) == 0;
    }

    /** The screen as it is, wrapped lines joined, so that a line too long shows as one. */
    QStringList Screen() {
        QString out;
        Run({L("capture-pane"), L("-p"), L("-J"), L("-t"), L("view")}, &out);
        QStringList lines = out.split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    QString Format(const char* format) {
        QString out;
        Run({L("display-message"), L("-p"), L("-t"), L("view"), L(format)}, &out);
        return out.trimmed();
    }

    /** Types `text` (as keys, not as a tmux key name), then Enter. */
    void Type(const QString& text) {
        Run({L("send-keys"), L("-t"), L("view"), L("-l"), text});
        Key("Enter");
    }
    void Key(const char* name) { Run({L("send-keys"), L("-t"), L("view"), L(name)}); }

    /** Waits until the screen has a line that matches `pattern`; the screen then. */
    QStringList WaitFor(const QString& pattern) {
        const QRegularExpression re(pattern);
        QDeadlineTimer deadline(kChildWaitMs);
        for (;;) {
            const QStringList screen = Screen();
            for (const QString& line : screen)
                if (re.match(line).hasMatch()) return screen;
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "no line like \"" << pattern.toStdString() << "\" on\n"
                              << screen.join(QLatin1Char('\n')).toStdString();
                return screen;
            }
            // The terminal is looked at again after a moment: a poll, bounded by the deadline.
            QThread::msleep(20);
        }
    }

  private:
    int Run(const QStringList& args, QString* out = nullptr) {
        QProcess p;
        p.start(Program(), QStringList{L("-S"), socket, L("-f"), config} + args);
        if (!p.waitForFinished(kChildWaitMs)) return -1;
        if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return p.exitCode();
    }

    QString socket, config;
};

QString Shown(const QStringList& screen) {
    return screen.join(QLatin1Char('\n'));
}

class Commissioning : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

// The demo's line and screen, in a terminal of 80x24: the view fits, never scrolls, shows the
// rows that do not fit by paging and by filter, and a typed write reaches the PLC.
TEST_F(Commissioning, LiveViewFitsEightyByTwentyFourAndTakesTypedWrites) {
    if (Tmux::Program().isEmpty())
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh test)";
    ChildProgram sim(L(QUORLIN_SIM_PATH));
    const QString pty = StartSim(sim, {L("--stations"), L("1,2"), L("--animate"), L("--baud"),
                                       L("115200"), L("--drop"), L("0.03"), L("--seed"), L("1")});
    ASSERT_FALSE(pty.isEmpty()) << sim.Describe();

    Tmux tmux(dir.path());
    ASSERT_TRUE(
        tmux.Start({L(QUORLIN_HOST_PATH), L("--port"), pty, L("--baud"), L("115200"),
                    L("--multi-station"), L("--timeout-ms"), L("100"), L(QUORLIN_DEMO_SCREEN)}));
    QStringList screen = tmux.WaitFor(L("^scans [1-9]"));
    const auto fits = [](const QStringList& s) {
        EXPECT_EQ(s.size(), 24) << Shown(s).toStdString();
        for (const QString& line : s)
            EXPECT_LE(line.size(), 80) << line.toStdString();
        ASSERT_FALSE(s.isEmpty());
        EXPECT_TRUE(s.first().startsWith(L("quorlin-host "))) << Shown(s).toStdString();
        EXPECT_TRUE(s.last().startsWith(L("> "))) << Shown(s).toStdString();
    };
    fits(screen);
    // Points in runs share a line.
    EXPECT_TRUE(Shown(screen).contains(QRegularExpression(L("\nX0\\.\\.X7 +1 +[01]{4} [01]{4} "))))
        << Shown(screen).toStdString();

    tmux.Type(L("D100=1234"));
    tmux.Type(L("DRC200=70000"));
    screen = tmux.WaitFor(L("write DRC200=70000: done"));
    fits(screen);
    ASSERT_TRUE(sim.Type("D100\nDRC200\n"));
    EXPECT_TRUE(sim.WaitForText("station 1 D100 = 1234")) << sim.Describe();
    EXPECT_TRUE(sim.WaitForText("station 1 DRC200 = 70000")) << sim.Describe();

    // With the events under it the table no longer fits: its last row is a page away.
    screen = tmux.WaitFor(L("^rows 1-\\d+ of 19 "));
    EXPECT_FALSE(Shown(screen).contains(QRegularExpression(L("\nDRC200 +2 "))))
        << Shown(screen).toStdString();
    tmux.Key("NPage");
    screen = tmux.WaitFor(L("^DRC200 +2 "));
    EXPECT_TRUE(Shown(screen).contains(QRegularExpression(L("\nrows \\d+-19 of 19"))));
    fits(screen);

    tmux.Type(L("/D100 DRC200"));
    screen = tmux.WaitFor(L("^rows 1-3 of 3 "));
    for (const char* row : {"\nD100 +1 +1234 ", "\nDRC200 +1 +70000 ", "\nDRC200 +2 "})
        EXPECT_TRUE(Shown(screen).contains(QRegularExpression(L(row))))
            << row << "\n"
            << Shown(screen).toStdString();
    fits(screen);
    // Nothing went into the scrollback: every drawing replaced the one before.
    EXPECT_EQ(tmux.Format("#{history_size}"), L("0"));

    tmux.Type(L("q"));
    screen = tmux.WaitFor(L("^exit status 0$"));
    EXPECT_TRUE(Shown(screen).contains(L("\nsummary: "))) << Shown(screen).toStdString();
    EXPECT_TRUE(Shown(screen).contains(L("D100=1234: done"))) << Shown(screen).toStdString();
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
}

// An input changed by hand in the simulator shows in a host that polls it.
TEST_F(Commissioning, SimulatorTypedInputShowsInTheHost) {
    ChildProgram sim(L(QUORLIN_SIM_PATH));
    const QString pty = StartSim(sim, {});
    ASSERT_FALSE(pty.isEmpty()) << sim.Describe();
    const QString screen = dir.filePath(L("screen.csv"));
    QFile f(screen);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("X, 0, 8\n");
    f.close();
    ChildProgram host(L(QUORLIN_HOST_PATH));
    ASSERT_TRUE(host.Start({L("--port"), pty, L("--refresh-ms"), L("20"), screen}));
    ASSERT_TRUE(host.WaitForText("X3 @1 = 0")) << host.Describe();
    ASSERT_TRUE(sim.Type("X3=1\n"));
    EXPECT_TRUE(sim.WaitForText("station 1 X3 = 1")) << sim.Describe();
    EXPECT_TRUE(host.WaitForText("X3 @1 = 1")) << host.Describe();
    EXPECT_EQ(host.Stop(), 0) << host.Describe();
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
}

// One session of the host with the simulator, seen three ways: the host's --trace, socat -x -v
// between the two, and hexdump -C of the bytes on the line. Made with
//   quorlin-sim --pty --stations 1,2
//   socat -x -v -r bus.fifo -R bus.fifo PTY,link=host-end,rawer /dev/pts/N,rawer 2>socat-x-v.txt
//   quorlin-host --port host-end --multi-station --trace --scans 2 --write D100=1234
//       --write M12=1 --write DRC200@1=70000 --write D0@2=5 screen.csv >host-trace.txt
//   hexdump -C bus.bin >hexdump-C.txt         (bus.bin: what `cat bus.fifo` wrote)
// with screen.csv: X, 0, 4 / T, 0, 2 / D, 100, 2 / DRC, 200, 1 / D, 0, 1, 2.
TEST_F(Commissioning, DecodeGivesOtherCapturesAsTheHostsOwnTrace) {
    QString expected;
    for (const char* name : {"host-trace.txt", "socat-x-v.txt", "hexdump-C.txt"}) {
        ChildProgram decoder(L(QUORLIN_HOST_PATH));
        ASSERT_TRUE(decoder.Start({L("decode"), L(QUORLIN_CAPTURES) + L("/") + L(name)}));
        EXPECT_EQ(decoder.Finish(), 0) << name << "\n" << decoder.Describe();
        const QString out = decoder.Output();
        if (expected.isEmpty()) {
            expected = out;
            EXPECT_TRUE(out.contains(L("28 frames, 0 bad"))) << out.toStdString();
            for (const char* piece : {"write D100 x1: 0x04D2", "set M12", "read T0 x16",
                                      "write DRC200 x1: 0x00011170", "reply to 27: ok"})
                EXPECT_TRUE(out.contains(L(piece))) << piece << "\n" << out.toStdString();
        } else {
            EXPECT_EQ(out.toStdString(), expected.toStdString()) << name;
        }
    }
}

struct Command {
    const char* what;
    QStringList args;
};

/** The lines of `text` longer than 80 columns, each with its length. */
QStringList TooWide(const QString& text) {
    QStringList wide;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.size() > 80) wide << QString::number(line.size()) + L(": ") + line;
    return wide;
}

// Help, plans of the samples and a run's final table and summary, as a new user first sees
// them: every line fits a terminal of 80 columns.
TEST_F(Commissioning, WhatTheProgramsPrintFitsEightyColumns) {
    const QString samples = QFileInfo(L(QUORLIN_DEMO_SCREEN)).absolutePath();
    const Command commands[] = {
        {"quorlin-host --help", {L(QUORLIN_HOST_PATH), L("--help")}},
        {"quorlin-host plan --help", {L(QUORLIN_HOST_PATH), L("plan"), L("--help")}},
        {"quorlin-host decode --help", {L(QUORLIN_HOST_PATH), L("decode"), L("--help")}},
        {"quorlin-sim --help", {L(QUORLIN_SIM_PATH), L("--help")}},
        {"plan of the demo screen",
         {L(QUORLIN_HOST_PATH), L("plan"), L("--multi-station"), samples + L("/demo.csv")}},
        {"plan of the soak screen",
         {L(QUORLIN_HOST_PATH), L("plan"), L("--multi-station"), L("--turnaround-ms"), L("3"),
          samples + L("/soak.csv")}},
    };
    for (const Command& c : commands) {
        ChildProgram program(c.args.first());
        ASSERT_TRUE(program.Start(c.args.mid(1))) << c.what;
        EXPECT_EQ(program.Finish(), 0) << c.what << "\n" << program.Describe();
        EXPECT_FALSE(program.Output().isEmpty()) << c.what;
        EXPECT_EQ(TooWide(program.Output() + program.Errors()), QStringList()) << c.what;
        EXPECT_FALSE(program.Output().contains(L("--help-all"))) << c.what;
        EXPECT_FALSE(program.Output().contains(L("This command"))) << c.what;
    }

    // A short run of the demo with a dead station and a write: its table and summary.
    ChildProgram sim(L(QUORLIN_SIM_PATH));
    const QString pty = StartSim(sim, {L("--stations"), L("1,2,3"), L("--dead"), L("3")});
    ASSERT_FALSE(pty.isEmpty()) << sim.Describe();
    ChildProgram host(L(QUORLIN_HOST_PATH));
    ASSERT_TRUE(host.Start({L("--port"), pty, L("--multi-station"), L("--scans"), L("2"),
                            L("--retries"), L("0"), L("--write"), L("D100=1234"), L("--read"),
                            L("D0@3"), L(QUORLIN_DEMO_SCREEN)}));
    EXPECT_EQ(host.Finish(), 3) << host.Describe();
    const QString out = host.Output();
    const int final = int(out.indexOf(L("final values:")));
    ASSERT_GE(final, 0) << host.Describe();
    EXPECT_TRUE(out.contains(L("\nsummary: "))) << host.Describe();
    EXPECT_TRUE(out.contains(L("\ntimeout auto up to"))) << host.Describe();
    EXPECT_EQ(TooWide(out.mid(final)), QStringList()) << host.Describe();
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
}

struct LineSettingsCase {
    const char* name;
    QStringList sim, host;
    int status;
    const char* said; ///< what the simulator says once, on stderr and in its trace
};

class WrongLineSettings : public ::testing::TestWithParam<LineSettingsCase> {};

// A host at other line settings than the PLC's gets garbled replies, as on a real line, and
// the advice of the troubleshooting section; the simulator says why, once.
TEST_P(WrongLineSettings, GiveGarbledRepliesAndTheAdvice) {
    const LineSettingsCase& c = GetParam();
    ChildProgram sim(L(QUORLIN_SIM_PATH));
    const QString pty = StartSim(sim, c.sim + QStringList{L("--trace")});
    ASSERT_FALSE(pty.isEmpty()) << sim.Describe();
    ChildProgram host(L(QUORLIN_HOST_PATH));
    ASSERT_TRUE(host.Start(QStringList{L("--port"), pty, L("--read"), L("D0:4"), L("--scans"),
                                       L("1"), L("--retries"), L("2"), L("--trace")} +
                           c.host));
    EXPECT_EQ(host.Finish(), c.status) << host.Describe();
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
    const QString said = L(c.said);
    if (said.isEmpty()) {
        EXPECT_FALSE(sim.Errors().contains(L("differ from mine"))) << sim.Describe();
        return;
    }
    EXPECT_EQ(sim.Errors().count(L("quorlin-sim: ") + said), 1) << sim.Describe();
    EXPECT_TRUE(sim.Output().contains(L(" -- ") + said)) << sim.Describe();
    // What came back is no frame of the PLC's: bytes the trace shows as hex, and the advice.
    const QString all = host.Output() + host.Errors();
    EXPECT_TRUE(all.contains(QRegularExpression(L("<- [^\\n]*<0x[0-9A-F]{2}>"))))
        << host.Describe();
    EXPECT_TRUE(all.contains(QRegularExpression(L(": check (wiring, )?baud, parity"))))
        << host.Describe();
    EXPECT_TRUE(all.contains(L("check the wiring, baud rate, parity"))) << host.Describe();
}

const LineSettingsCase kLineSettingsCases[] = {
    {"HostSlowerThanThePlc",
     {L("--baud"), L("115200")},
     {L("--baud"), L("9600")},
     1,
     "host's line settings 9600 8N1 differ from mine 115200 8N1: answering with garbled bytes"},
    {"HostFasterThanThePlc",
     {L("--baud"), L("9600")},
     {L("--baud"), L("57600")},
     1,
     "host's line settings 57600 8N1 differ from mine 9600 8N1: answering with garbled bytes"},
    {"PlcWithEvenParity",
     {L("--baud"), L("9600"), L("--parity"), L("even")},
     {L("--baud"), L("9600")},
     1,
     "host's line settings 9600 8N1 differ from mine 9600 8E1: answering with garbled bytes"},
    {"PlcWithSevenDataBits",
     {L("--baud"), L("19200"), L("--data-bits"), L("7"), L("--parity"), L("even")},
     {L("--baud"), L("19200")},
     1,
     "host's line settings 19200 8N1 differ from mine 19200 7E1: answering with garbled bytes"},
    {"TheSameSettings", {L("--baud"), L("19200")}, {L("--baud"), L("19200")}, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Commissioning, WrongLineSettings, ::testing::ValuesIn(kLineSettingsCases),
                         [](const ::testing::TestParamInfo<LineSettingsCase>& i) {
                             return std::string(i.param.name);
                         });

// On a TCP line the serial settings are the server's: both programs say so instead of taking
// them silently.
TEST_F(Commissioning, SerialSettingsOverTcpAreSaidToHaveNoEffect) {
    ChildProgram sim(L(QUORLIN_SIM_PATH));
    ASSERT_TRUE(sim.Start({L("--tcp"), L("0"), L("--parity"), L("even")}));
    const QString ready = sim.WaitForPrefix("quorlin-sim: listening on ");
    ASSERT_FALSE(ready.isEmpty()) << sim.Describe();
    ChildProgram host(L(QUORLIN_HOST_PATH));
    ASSERT_TRUE(host.Start({L("--tcp"), ready.mid(26).trimmed(), L("--parity"), L("even"),
                            L("--read"), L("D0"), L("--scans"), L("1")}));
    EXPECT_EQ(host.Finish(), 0) << host.Describe();
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
    EXPECT_EQ(sim.Errors().count(L("quorlin-sim: --parity has no effect on a TCP line")), 1)
        << sim.Describe();
    EXPECT_EQ(host.Errors().count(L("quorlin-host: --parity has no effect on a TCP line")), 1)
        << host.Describe();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
