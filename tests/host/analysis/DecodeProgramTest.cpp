// quorlin-host decode as a program on a pipe, as a live capture feeds it: frames printed as they
// come, the summary on Ctrl-C, and its exit statuses.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <csignal>

#ifndef Q_OS_WIN
#include <signal.h>
#include <sys/types.h>
#endif

namespace {

// The decode command runs as a child process, fed through its standard input and judged by its
// output and exit status. A test types text, may wait for the answer while the input is still
// open, then closes the input or sends SIGINT and calls Finish. WaitFor and Finish both append to
// the same output, so later checks see everything printed since the start.
constexpr int kWaitMs = 30000; // a bound for a hung program, not a pace

QString L(const char* text) {
    return QString::fromLatin1(text);
}

class Decode {
  public:
    // A constructor can't use ASSERT, so the outcome is kept in started for the test to check
    // first.
    Decode() {
        process.start(L(QUORLIN_HOST_PATH), {L("decode")});
        started = process.waitForStarted(kWaitMs);
    }
    // A failed ASSERT leaves the test with the program still waiting for input; it is killed and
    // waited for here.
    ~Decode() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
    bool Type(const char* text) {
        const QByteArray bytes(text);
        // With no bytes there is nothing to wait for, so the "no input" row succeeds at once.
        if (bytes.isEmpty()) return true;
        return process.write(bytes) == bytes.size() && process.waitForBytesWritten(kWaitMs);
    }
    /** Waits until the output holds `text`, the program still running; false otherwise. */
    bool WaitFor(const char* text) {
        QDeadlineTimer deadline(kWaitMs);
        while (!out.contains(text)) {
            // Waiting in slices of 50 ms lets the loop notice both the deadline and a program that
            // has ended.
            if (deadline.hasExpired() || process.state() != QProcess::Running) return false;
            process.waitForReadyRead(50);
            out += process.readAllStandardOutput();
        }
        return process.state() == QProcess::Running;
    }
    // A hang or a crash gives -1, which can't be mistaken for the statuses 0, 1 and 2 that the
    // tests expect.
    int Finish() {
        if (!process.waitForFinished(kWaitMs)) return -1;
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Standard error is collected in Finish, so before that call only standard output has content
    // here.
    std::string Describe() const {
        return ("--- stdout:\n" + out + "--- stderr:\n" + err).toStdString();
    }

    QProcess process;
    bool started = false;
    QByteArray out, err;
};

// Hex here and readable text in kReply: one input may mix the two forms.
const char kRequest[] = "02 30 31 34 36 30 32 44 30 30 31 30 30 36 34 03\n";
const char kReply[] = "<STX>014601234ABCDD1<ETX>\n";

TEST(DecodeProgram, PrintsEachFrameBeforeTheInputEnds) {
    Decode d;
    ASSERT_TRUE(d.started);
    ASSERT_TRUE(d.Type(kRequest));
    EXPECT_TRUE(d.WaitFor("1 -> <STX>014602D0010064<ETX>\n     read D100 x2")) << d.Describe();
    ASSERT_TRUE(d.Type(kReply));
    EXPECT_TRUE(d.WaitFor("reply to 1: ok")) << d.Describe();
    // Closing the channel is the end of input for the program, which then prints its summary and
    // exits.
    d.process.closeWriteChannel();
    EXPECT_EQ(d.Finish(), 0) << d.Describe();
    EXPECT_TRUE(d.out.endsWith("2 frames, 0 bad\n")) << d.Describe();
}

#ifndef Q_OS_WIN
// Each frame's text is awaited before the signal goes out; otherwise the summary could count fewer
// than two frames.
TEST(DecodeProgram, CtrlCGivesTheSummaryOfWhatWasRead) {
    Decode d;
    ASSERT_TRUE(d.started);
    ASSERT_TRUE(d.Type(kRequest));
    ASSERT_TRUE(d.WaitFor("read D100 x2")) << d.Describe();
    ASSERT_TRUE(d.Type("<STX>0146012<ETX>\n"));
    ASSERT_TRUE(d.WaitFor("reply to 1: bad checksum")) << d.Describe();
    ::kill(pid_t(d.process.processId()), SIGINT);
    EXPECT_EQ(d.Finish(), 1) << d.Describe();
    EXPECT_TRUE(d.out.endsWith("2 frames, 1 bad, interrupted\n")) << d.Describe();
}
#endif

// Status 0 means frames and none bad, 1 a bad frame or a refused repeat, 2 no frame found.
TEST(DecodeProgram, ExitStatusSaysWhatTheInputHeld) {
    struct Case {
        const char* name;
        const char* input;
        int status;
        const char* out; // in the output or the errors
    } cases[] = {
        {"sound frames", "02 30 31 34 36 30 32 44 30 30 31 30 30 36 34 03\n", 0, "1 frame, 0 bad"},
        {"a bad frame", "<STX>014602D0010065<ETX>\n", 1, "1 frame, 1 bad"},
        {"no frame at all", "just some text\nand more\n", 2, "no frame in standard input"},
        {"nothing but a comment", "# nothing captured\n", 2, "no frame in standard input"},
        {"no input", "", 2, "no frame in standard input"},
        {"a hexdump repeat past the limit",
         "00000000  02 30 31 34 32 30 46 39  03 02 30 31 34 32 30 46  |.01420F9..01420F|\n*\n"
         "7fffffff0\n",
         1, "line 2: \"*\" stands for"},
    };
    for (const Case& c : cases) {
        Decode d;
        ASSERT_TRUE(d.started) << c.name;
        ASSERT_TRUE(d.Type(c.input)) << c.name;
        d.process.closeWriteChannel();
        EXPECT_EQ(d.Finish(), c.status) << c.name << "\n" << d.Describe();
        // The two streams are searched together, so a row need not say which one carries its
        // message.
        EXPECT_TRUE((d.out + d.err).contains(c.out)) << c.name << "\n" << d.Describe();
    }
}

} // namespace

int main(int argc, char** argv) {
    // QProcess is driven by its waitFor calls alone, so the application object exists but its
    // event loop is not run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
