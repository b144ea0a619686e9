/*
 * Runs the quorlin-sim program as a child process and checks it from outside: over a
 * pseudo-terminal or TCP socket, through typed commands, printed text, exit codes and the memory
 * dump it leaves. A typical test starts the program, learns from its ready line where it listens,
 * connects, sends request frames and compares the replies. StartSim and TcpSim serve the tests
 * that talk to a running program; runs expected to end by themselves use QProcess directly. Dumps
 * are read after the program has ended, because it writes them on its way out. The waits are
 * bounded, so a hang turns into a failure.
 */
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "protocol/Frame.h"
#include "support/ChildProgram.h"
#include "support/FrameText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char STX = 0x02;
// Ends a frame, and is where the reply readers stop. Between the two control bytes a frame holds
// printable characters, checksum included, so an intact reply has no earlier 0x03.
constexpr char ETX = 0x03;
// Guards against a hung program; nothing here waits for time to pass.
constexpr int kGuardMs = 10000;

/** Starts quorlin-sim and waits for its ready line; returns where it listens, or empty. */
QString StartSim(ChildProgram& sim, const QStringList& arguments) {
    const char* ready = "quorlin-sim: listening on ";
    if (!sim.Start(arguments)) return QString();
    const QString line = sim.WaitForPrefix(ready);
    // The prefix is cut by its own length, which leaves host and port for a TCP run and a device
    // path under /dev for a pseudo-terminal. Callers see an empty string both when the start fails
    // and when no ready line comes.
    return line.isEmpty() ? QString() : line.mid(int(qstrlen(ready)));
}

// Gives an empty string when the file cannot be opened, so a missing dump fails the text
// comparison in the caller rather than needing a check of its own.
QString ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

/** The host's end of the pseudo-terminal. */
class PtyClient {
  public:
    explicit PtyClient(const QString& path) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process,
        // which could otherwise receive signals from it.
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios settings;
        if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
            // Raw mode is needed for the frames to pass unchanged. A terminal in its usual mode
            // holds input back until a line ends, echoes replies to the simulator as if they were
            // requests, and takes 0x03, the ETX byte, as the interrupt key.
            cfmakeraw(&settings);
            tcsetattr(fd, TCSANOW, &settings);
        }
    }
    // The object owns the descriptor. It is closed here only if the open succeeded.
    ~PtyClient() {
        if (fd >= 0) ::close(fd);
    }
    bool IsOpen() const { return fd >= 0; }

    // Writes the whole request even when the terminal takes it in pieces. A failed write is not
    // reported here; it shows up as a missing or short reply.
    void Send(const QByteArray& bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0) return;
            done += n;
        }
    }

    /** The bytes up to and including the next ETX; what came when the guard ran out. */
    QByteArray Reply() {
        // Reads one byte at a time so that nothing after the ETX is taken: replies to requests
        // sent back to back stay queued for the next call.
        QByteArray reply;
        while (!reply.endsWith(ETX)) {
            pollfd p = {fd, POLLIN, 0};
            // The guard applies to the wait for one byte, not to the whole reply, so a slow but
            // steady reply is not cut. Timeout and poll error both end the loop, and the bytes so
            // far are returned for the failure message.
            if (::poll(&p, 1, kGuardMs) <= 0) break;
            char c;
            if (::read(fd, &c, 1) != 1) break;
            reply.append(c);
        }
        return reply;
    }

    // One request, one reply. It returns the next reply on the line, whichever request caused it,
    // so replies still unread from earlier sends come out first.
    QByteArray Exchange(const QByteArray& request) {
        Send(request);
        return Reply();
    }

  private:
    // Stays -1 when the open fails; IsOpen and the destructor rely on that.
    int fd = -1;
};

// TCP counterpart of PtyClient::Exchange. With an empty request nothing is sent and the call just
// reads the next reply, which is how replies to several requests sent together are collected.
QByteArray Exchange(QTcpSocket& socket, const QByteArray& request) {
    socket.write(request);
    socket.waitForBytesWritten(kGuardMs);
    QByteArray reply;
    while (!reply.endsWith(ETX)) {
        // Buffered bytes are looked at first, since waitForReadyRead reports only newly arrived
        // data. Without that check a second reply already received with the first would wait out
        // the whole guard.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(kGuardMs)) break;
        char c;
        if (!socket.getChar(&c)) break;
        reply.append(c);
    }
    return reply;
}

/** A read of one word, D0 to D9, of station 1. */
QByteArray ReadOneWord(int address) {
    // The frame is left open here: station 01, command 46, count 01 and the first four of D's five
    // address digits. The fifth is added below.
    QByteArray frame = Dots("·014601D0000");
    // Works for 0 to 9 only, as a larger number would give a character that is no digit. It must
    // come before FinishFrame, because the checksum covers the address: D0 gives checksum 62, D1
    // gives 63.
    frame += char('0' + address);
    quorlin::FinishFrame(frame);
    return frame;
}

/** Milliseconds from sending `request` to the end of its reply, as the host sees them; -1 when no
 *  whole reply came. */
qint64 ReplyDelayMs(QTcpSocket& socket, const QByteArray& request) {
    QElapsedTimer timer;
    timer.start();
    const QByteArray reply = Exchange(socket, request);
    // A reply cut short by the guard gives -1, not a time. As -1 also lies below any upper limit,
    // callers that check an upper limit check for at least 0 as well.
    return reply.endsWith(ETX) ? timer.elapsed() : -1;
}

// Starts the program on a TCP port and connects the caller's socket to it. Port 0 lets the system
// pick a free one, so runs side by side do not collide. Any failure, from start to connection,
// gives an empty string; otherwise the listening place is returned, for tests that open more
// sockets.
QString TcpSim(ChildProgram& sim, QTcpSocket& socket, QStringList arguments) {
    const QString where = StartSim(
        sim, QStringList{QString::fromLatin1("--tcp"), QString::fromLatin1("0")} + arguments);
    if (!where.startsWith(QString::fromLatin1("127.0.0.1:"))) return QString();
    // The prefix checked above has ten characters, so the port number starts at index 10.
    socket.connectToHost(QString::fromLatin1("127.0.0.1"), quint16(where.mid(10).toInt()));
    return socket.waitForConnected(kGuardMs) ? where : QString();
}

TEST(SimProgram, AnswersOnAPseudoTerminalAndDumpsOnSigterm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString preset = dir.filePath(QString::fromLatin1("preset.txt"));
    const QString dump = dir.filePath(QString::fromLatin1("dump.txt"));
    {
        // The inner block closes the file, and so flushes it, before the simulator is started and
        // reads it. The two values on the line fill D100 and D101.
        QFile file(preset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# the worked example\n1 D100 0x1234 0xABCD\n");
    }
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    const QString path =
        StartSim(sim, {QString::fromLatin1("--pty"), QString::fromLatin1("--preset"), preset,
                       QString::fromLatin1("--dump"), dump});
    ASSERT_TRUE(path.startsWith(QString::fromLatin1("/dev/"))) << sim.Errors().toStdString();
    PtyClient host(path);
    ASSERT_TRUE(host.IsOpen()) << path.toStdString();

    // Station 9 is not played: were it answered, its reply would come first.
    host.Send(Dots("·094602D001006C·"));
    // The request reads 2 words from D100. The reply repeats station and command, then has a 0,
    // the words 1234 and ABCD and the checksum D1. The line after it sets point M12 and the next
    // writes FFFF to F7, so the dump below must show all three kinds of change.
    EXPECT_EQ(Shown(host.Exchange(Dots("·014602D0010064·"))), "·014601234ABCDD1·");
    EXPECT_EQ(Shown(host.Exchange(Dots("·01423M00120C·"))), "·01420F9·");
    EXPECT_EQ(Shown(host.Exchange(Dots("·014701F00007FFFF84·"))), "·01470FE·");

    // The dump is written at the end of the run, so the program has to be stopped before the file
    // is read.
    ASSERT_EQ(sim.Stop(), 0) << sim.Errors().toStdString();
    // The dump is decimal whatever the preset used: 0x1234 is 4660, 0xABCD is 43981 and 0xFFFF is
    // 65535. Registers come in the order of their types, not of their writing, so M12 stands
    // before D100.
    EXPECT_EQ(ReadFile(dump).toStdString(), "# quorlin-sim memory: station register value\n"
                                            "1 M12 1\n"
                                            "1 D100 4660\n"
                                            "1 D101 43981\n"
                                            "1 F7 65535\n");
    EXPECT_TRUE(sim.Output().contains(QLatin1String("quorlin-sim: stopped by SIGTERM")))
        << sim.Output().toStdString();
    // The request for station 9 counts as a request but has no reply, hence 4 and 3.
    EXPECT_TRUE(sim.Output().contains(QLatin1String("quorlin-sim: 4 requests, 3 replies")))
        << sim.Output().toStdString();
    EXPECT_TRUE(sim.Output().contains(QLatin1String("1 other station")))
        << sim.Output().toStdString();
}

TEST(SimProgram, AnswersOnAFreeTcpPortForEachOfItsStations) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dump = dir.filePath(QString::fromLatin1("dump.txt"));
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    const QString where =
        StartSim(sim, {QString::fromLatin1("--tcp"), QString::fromLatin1("0"),
                       QString::fromLatin1("--stations"), QString::fromLatin1("1,2"),
                       QString::fromLatin1("--dump"), dump});
    ASSERT_TRUE(where.startsWith(QString::fromLatin1("127.0.0.1:"))) << sim.Errors().toStdString();
    const int port = where.mid(10).toInt();
    ASSERT_GT(port, 0);
    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1("127.0.0.1"), quint16(port));
    ASSERT_TRUE(socket.waitForConnected(kGuardMs)) << socket.errorString().toStdString();

    // Writes 0102 to D5 of station 2, then reads it back. Only station 2 was written, so the dump
    // below has no line for station 1, and 0x0102 appears there as 258.
    EXPECT_EQ(Shown(Exchange(socket, Dots("·024701D0000501022C·"))), "·02470FF·");
    EXPECT_EQ(Shown(Exchange(socket, Dots("·024601D0000568·"))), "·024600102C1·");

    // The other test of a signal uses the default of Stop; SIGINT must lead to the same orderly
    // end, with exit code 0 and a dump.
    ASSERT_EQ(sim.Stop(SIGINT), 0) << sim.Errors().toStdString();
    EXPECT_EQ(ReadFile(dump).toStdString(),
              "# quorlin-sim memory: station register value\n2 D5 258\n");
    EXPECT_TRUE(sim.Output().contains(QLatin1String("stopped by SIGINT")))
        << sim.Output().toStdString();
}

TEST(SimProgram, AnimatesItsMemory) {
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    // At 1200 baud each read takes a good part of an animation step.
    const QString where =
        StartSim(sim, {QString::fromLatin1("--tcp"), QString::fromLatin1("0"),
                       QString::fromLatin1("--animate"), QString::fromLatin1("--baud"),
                       QString::fromLatin1("1200")});
    ASSERT_TRUE(where.startsWith(QString::fromLatin1("127.0.0.1:"))) << sim.Errors().toStdString();
    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1("127.0.0.1"), quint16(where.mid(10).toInt()));
    ASSERT_TRUE(socket.waitForConnected(kGuardMs));
    const QByteArray readD0 = Dots("·014601D0000062·");
    const QByteArray first = Exchange(socket, readD0);
    // A whole reply is 9 bytes around 4 hex digits. This has to hold before the loop starts,
    // because a first read that came back short would differ from the next one even if D0 stood
    // still.
    ASSERT_EQ(first.size(), 13) << Shown(first);
    QByteArray later = first;
    // Stops at the first changed value. At ten bits a byte, 13 bytes take about 108 ms at 1200
    // baud, so 50 reads span more than 5 seconds of animation.
    for (int i = 0; i < 50 && later == first; ++i)
        later = Exchange(socket, readD0);
    EXPECT_NE(later, first) << "D0 never counted";
    EXPECT_EQ(sim.Stop(), 0);
}

// Each row runs a fresh simulator with one fault option, sends it one request and looks for the
// fault twice: in the trace while it runs and in the summary after it stops.
TEST(SimProgram, EachFaultOptionPutsItsFault) {
    struct Row {
        const char* option;
        const char* value;
        const char* trace;
        const char* summary;
    };
    // A rate of 1 makes the fault certain for a single request. For --dead the value is a station
    // number instead, and 2 is the station asked below.
    const Row rows[] = {
        {"--drop", "1", "fault: dropped", "1 dropped"},
        {"--corrupt", "1", "fault: corrupted", "1 corrupted"},
        {"--truncate", "1", "fault: truncated", "1 truncated"},
        {"--wrong-station", "1", "fault: wrong station", "1 wrong station"},
        {"--garbage", "1", "fault: garbage", "1 garbage"},
        {"--dead", "2", "no reply: station 2 is dead", "1 dead station"},
    };
    for (const Row& row : rows) {
        ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
        const QString where =
            StartSim(sim, {QString::fromLatin1("--tcp"), QString::fromLatin1("0"),
                           QString::fromLatin1("--stations"), QString::fromLatin1("1,2"),
                           QString::fromLatin1("--trace"), QString::fromLatin1("--seed"),
                           QString::fromLatin1("1"), QString::fromLatin1(row.option),
                           QString::fromLatin1(row.value)});
        ASSERT_TRUE(where.startsWith(QString::fromLatin1("127.0.0.1:"))) << row.option;
        QTcpSocket socket;
        socket.connectToHost(QString::fromLatin1("127.0.0.1"), quint16(where.mid(10).toInt()));
        ASSERT_TRUE(socket.waitForConnected(kGuardMs)) << row.option;
        // Written directly rather than through Exchange, because a dropped reply or a dead station
        // would keep Exchange waiting for the full guard time.
        socket.write(Dots("·024601D0000568·"));
        socket.waitForBytesWritten(kGuardMs);
        // Waiting for the trace makes sure that the request has been handled before Stop;
        // otherwise the summary could be printed with nothing counted.
        EXPECT_TRUE(sim.WaitForText(row.trace)) << row.option << ": " << sim.Output().toStdString();
        EXPECT_EQ(sim.Stop(), 0) << row.option;
        EXPECT_TRUE(sim.Output().contains(QLatin1String(row.summary)))
            << row.option << ": " << sim.Output().toStdString();
    }
}

TEST(SimProgram, DurationEndsTheRunWithADump) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dump = dir.filePath(QString::fromLatin1("dump.txt"));
    // The program is expected to end by itself here, so QProcess waits for it and no signal is
    // sent.
    QProcess sim;
    sim.start(QString::fromLatin1(QUORLIN_SIM_PATH),
              {QString::fromLatin1("--tcp"), QString::fromLatin1("0"),
               QString::fromLatin1("--duration"), QString::fromLatin1("0.1"),
               QString::fromLatin1("--dump"), dump});
    ASSERT_TRUE(sim.waitForFinished(kGuardMs));
    EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().data();
    // Memory that was never written leaves the heading alone, because zero values are not listed.
    EXPECT_EQ(ReadFile(dump).toStdString(), "# quorlin-sim memory: station register value\n");
    EXPECT_TRUE(sim.readAllStandardOutput().contains("stopped by the end of --duration"));
}

TEST(SimProgram, SaysWhenItsPortIsTaken) {
    QTcpServer taken;
    // The server must stay alive until the simulator has ended: it holds the port that the
    // simulator is then told to use.
    ASSERT_TRUE(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QString port = QString::number(taken.serverPort());
    QProcess sim;
    sim.start(QString::fromLatin1(QUORLIN_SIM_PATH), {QString::fromLatin1("--tcp"), port});
    ASSERT_TRUE(sim.waitForFinished(kGuardMs));
    EXPECT_NE(sim.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(sim.readAllStandardError());
    EXPECT_TRUE(
        errors.startsWith(QString::fromLatin1("quorlin-sim: cannot listen on 127.0.0.1:") + port))
        << errors.toStdString();
    // One line break means one line of explanation, with no further message from a library or a
    // second report of the same failure.
    EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
}

// Given the later step first: the steps act in time order, 2 -> 300 -> 2 ms. Each phase is
// measured well inside its second and a half; the delays only need to tell 2 from 300 ms.
TEST(SimProgram, TurnaroundStepsChangeTheReplyDelayInTimeOrder) {
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    QTcpSocket socket;
    ASSERT_FALSE(TcpSim(sim, socket,
                        {QString::fromLatin1("--turnaround-ms"), QString::fromLatin1("2"),
                         QString::fromLatin1("--turnaround-step"), QString::fromLatin1("2@3"),
                         QString::fromLatin1("--turnaround-step"), QString::fromLatin1("300@1.5")})
                     .isEmpty())
        << sim.Describe();
    const QByteArray readD0 = Dots("·014601D0000062·");
    const qint64 before = ReplyDelayMs(socket, readD0);
    EXPECT_GE(before, 0) << sim.Describe();
    // The reply must exist and stay under half of the 300 ms that the next phase brings, which
    // leaves a slow machine ample room.
    EXPECT_LT(before, 150) << sim.Describe();

    // The program's own message marks the start of the phase. Waiting for it, rather than for a
    // fixed time, keeps the measurement from falling before the step.
    ASSERT_TRUE(sim.WaitForText("quorlin-sim: turnaround now 300 ms")) << sim.Describe();
    // The limit lies 20 ms below the nominal 300 to allow for timing differences between the two
    // processes. A missing reply gives -1 and fails here too.
    EXPECT_GE(ReplyDelayMs(socket, readD0), 280) << sim.Describe();

    ASSERT_TRUE(sim.WaitForText("quorlin-sim: turnaround now 2 ms")) << sim.Describe();
    const qint64 after = ReplyDelayMs(socket, readD0);
    EXPECT_GE(after, 0) << sim.Describe();
    EXPECT_LT(after, 150) << sim.Describe();
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
    EXPECT_TRUE(sim.Output().contains(
        QString::fromLatin1("turnaround 300 ms after 1.5 s; turnaround 2 ms after 3 s")))
        << sim.Describe();
}

// Each reply waits 40 to 120 ms: none sooner, most within the range (a loaded machine may
// delay a few), and the delays spread over it. Requests sent together are answered in turn, one
// drawing a short turnaround after a long one never overtaking it.
TEST(SimProgram, TurnaroundJitterKeepsEachReplyDelayInItsRangeAndRepliesInOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString preset = dir.filePath(QString::fromLatin1("preset.txt"));
    {
        QFile file(preset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // D0 to D7 hold 1 to 8, so the value in a reply tells which request it answers.
        file.write("1 D0 1 2 3 4 5 6 7 8\n");
    }
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    QTcpSocket socket;
    ASSERT_FALSE(TcpSim(sim, socket,
                        {QString::fromLatin1("--turnaround-jitter"), QString::fromLatin1("40:120"),
                         QString::fromLatin1("--seed"), QString::fromLatin1("7"),
                         QString::fromLatin1("--preset"), preset})
                     .isEmpty())
        << sim.Describe();
    std::vector<qint64> delays;
    for (int i = 0; i < 24; ++i)
        delays.push_back(ReplyDelayMs(socket, ReadOneWord(0)));
    const auto [shortest, longest] = std::minmax_element(delays.begin(), delays.end());
    // One millisecond of tolerance below the 40 asked for. A request without a reply has put -1
    // into the list and fails here.
    EXPECT_GE(*shortest, 39) << sim.Describe();
    EXPECT_GE(*longest - *shortest, 30) << "the turnaround does not vary";
    // 170 is the upper end of the range plus 50 ms for a busy machine, and 18 of the 24 replies
    // must meet it.
    EXPECT_GE(std::count_if(delays.begin(), delays.end(), [](qint64 ms) { return ms <= 170; }), 18);

    QByteArray together;
    for (int address = 0; address < 8; ++address)
        together += ReadOneWord(address);
    // The eight requests go out in one write, so the simulator has later ones at hand while an
    // earlier reply is still waiting for its turnaround.
    socket.write(together);
    for (int address = 0; address < 8; ++address) {
        const QByteArray reply = Exchange(socket, QByteArray());
        // The four digits follow STX, station, command and status, which take 6 bytes. For address
        // 2 they must be 0003; up to 8, decimal and hex look alike.
        EXPECT_EQ(reply.mid(6, 4), QByteArray::number(address + 1).rightJustified(4, '0'))
            << "reply " << address << ": " << Shown(reply);
    }
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
    EXPECT_TRUE(sim.Output().contains(QString::fromLatin1("turnaround 40 to 120 ms at random")))
        << sim.Describe();
}

// A serial server serves one host; a second is told so and closed, and the first keeps the line.
TEST(SimProgram, ServesOneTcpClientAndToldTheSecondItIsBusy) {
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    const QString where =
        StartSim(sim, {QString::fromLatin1("--tcp"), QString::fromLatin1("0"),
                       QString::fromLatin1("--bind"), QString::fromLatin1("0.0.0.0"),
                       QString::fromLatin1("--stations"), QString::fromLatin1("1-2")});
    ASSERT_TRUE(where.startsWith(QString::fromLatin1("0.0.0.0:"))) << sim.Describe();
    // The prefix for all interfaces is eight characters long, so the port starts at index 8 here,
    // not 10.
    const quint16 port = quint16(where.mid(8).toInt());
    QTcpSocket first;
    first.connectToHost(QString::fromLatin1("127.0.0.1"), port);
    ASSERT_TRUE(first.waitForConnected(kGuardMs));
    // A TCP connection can be complete for the client before the program has accepted it. Waiting
    // for the message settles which of the two sockets counts as the first.
    ASSERT_TRUE(sim.WaitForText("connected")) << sim.Describe();

    QTcpSocket second;
    second.connectToHost(QString::fromLatin1("127.0.0.1"), port);
    ASSERT_TRUE(second.waitForConnected(kGuardMs));
    QByteArray told;
    while (second.state() == QAbstractSocket::ConnectedState && second.waitForReadyRead(kGuardMs))
        told += second.readAll();
    // Collects what arrived together with the close, when the loop has already ended on the
    // socket's state.
    told += second.readAll();
    EXPECT_TRUE(told.startsWith("quorlin-sim: busy, serving 127.0.0.1:")) << told.constData();
    EXPECT_NE(second.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(sim.WaitForText("refused client")) << sim.Describe();

    // Station 2 of the range answers the first client, which still has the line.
    EXPECT_EQ(Shown(Exchange(first, Dots("·024701D0000501022C·"))), "·02470FF·");
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
}

// A client that holds the line and says nothing gives it up, past --idle-limit, to one that
// wants it; one that keeps asking keeps it.
TEST(SimProgram, ASilentClientGivesTheLineUpToAWaitingOne) {
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    QTcpSocket first;
    const QString where =
        TcpSim(sim, first, {QString::fromLatin1("--idle-limit"), QString::fromLatin1("0.5")});
    ASSERT_FALSE(where.isEmpty()) << sim.Describe();
    const quint16 port = quint16(where.mid(10).toInt());
    // Reads until the other side closes the connection and returns everything it said. On a
    // connection that stays open it would come back only after the guard time without data.
    const auto told = [](QTcpSocket& socket) {
        QByteArray text;
        while (socket.state() == QAbstractSocket::ConnectedState &&
               socket.waitForReadyRead(kGuardMs))
            text += socket.readAll();
        return text + socket.readAll();
    };

    // Asking every 100 ms for longer than the limit, the first keeps the line.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(Exchange(first, ReadOneWord(1)).size(), 13) << sim.Describe();
        // Used as a pause: no data is due, so it waits its 100 ms. Eight rounds take at least 0.8
        // s against a limit of 0.5 s, while the silence between two requests stays far below the
        // limit.
        first.waitForReadyRead(100);
    }
    QTcpSocket second;
    second.connectToHost(QString::fromLatin1("127.0.0.1"), port);
    ASSERT_TRUE(second.waitForConnected(kGuardMs));
    // The first client asked only moments ago, so the newcomer is the one turned away.
    EXPECT_TRUE(told(second).startsWith("quorlin-sim: busy, serving 127.0.0.1:"));

    // Silent for longer than the limit, it is told why and closed, and the next one served.
    EXPECT_FALSE(first.waitForReadyRead(700)) << "the first client heard something";
    QTcpSocket third;
    third.connectToHost(QString::fromLatin1("127.0.0.1"), port);
    ASSERT_TRUE(third.waitForConnected(kGuardMs));
    const QByteArray firstTold = told(first);
    // The silence was at least 0.7 s but its exact length depends on the machine, so only the
    // leading 0. is compared.
    EXPECT_TRUE(firstTold.startsWith("quorlin-sim: closed after 0.")) << firstTold.constData();
    EXPECT_TRUE(firstTold.contains("without a request while another client waits"))
        << firstTold.constData();
    EXPECT_EQ(Exchange(third, ReadOneWord(1)).size(), 13) << sim.Describe();
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
    EXPECT_TRUE(sim.Output().contains(QString::fromLatin1("(--idle-limit)"))) << sim.Describe();
}

/** The resident memory of process `id` in kB, from /proc; -1 when it cannot be read. */
qint64 ResidentKb(qint64 id) {
    QFile status(QString::fromLatin1("/proc/%1/status").arg(id));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The line reads like "VmRSS:   5120 kB". Dropping the 6 characters of the label, trimming and
    // taking the first word leaves 5120.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A client that sends requests and never reads the answers: the simulator reads no further
// request while a few replies' worth is unsent, as a PLC answers one request after the other,
// so its memory stays where it was; once the client reads, every answer comes, in order.
TEST(SimProgram, AClientThatDoesNotReadIsNotAnsweredFurther) {
    struct Row {
        const char* name;
        QStringList arguments;
        bool readAll; // every answer read back; otherwise the first two
    };
    const Row rows[] = {
        {"unpaced", {}, true},
        {"paced at 9600 baud", {QString::fromLatin1("--baud"), QString::fromLatin1("9600")}, false},
    };
    constexpr int kRequests = 50000; // 51 MB of answers of 255 words
    // Count FF asks for 255 words from D0. Its answer has 9 + 255 * 4 = 1029 bytes, and 50000 of
    // them make the 51 MB.
    QByteArray request = Dots("·0146FFD00000");
    quorlin::FinishFrame(request);
    for (const Row& row : rows) {
        ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
        QTcpSocket socket;
        ASSERT_FALSE(TcpSim(sim, socket, row.arguments).isEmpty()) << sim.Describe();
        // One full exchange before the measurement, so that memory needed for any ordinary reply
        // is already part of the starting figure.
        ASSERT_EQ(Exchange(socket, request).size(), 9 + 255 * 4) << row.name;
        const qint64 startKb = ResidentKb(sim.Pid());
        socket.write(request.repeated(kRequests));
        QElapsedTimer sent;
        sent.start();
        // The time limit matters: once the simulator stops reading, the connection fills up and
        // the rest of the requests may stay unsent. They go out later, while the answers are read.
        while (socket.bytesToWrite() > 0 && sent.elapsed() < 2000)
            socket.waitForBytesWritten(100);
        // The simulator's memory over a second and a half of requests it could read: taken
        // unbounded, 51 MB of answers would be in it within milliseconds.
        qint64 mostKb = 0;
        // Looks 30 times at intervals of 50 ms and stops early once growth reaches 8 MB, as the
        // result is then decided.
        for (int i = 0; i < 30 && mostKb - startKb < 8 * 1024; ++i) {
            QThread::msleep(50);
            mostKb = std::max(mostKb, ResidentKb(sim.Pid()));
        }
        // Without a real starting figure the difference would mean nothing, so the -1 of
        // ResidentKb has to be ruled out.
        EXPECT_GT(startKb, 0) << row.name;
        EXPECT_LT(mostKb - startKb, 8 * 1024) << row.name << ": from " << startKb << " kB";
        // At 9600 baud one answer of 1029 bytes takes about 1.07 s, and 50000 would take almost 15
        // hours, so the paced row stops after two.
        const int wanted = row.readAll ? kRequests : 2;
        int replies = 0;
        QByteArray reply;
        while (replies < wanted) {
            if (!socket.bytesAvailable() && !socket.waitForReadyRead(kGuardMs)) break;
            // Asks for no more than the current answer still lacks. That keeps the cuts on answer
            // boundaries, so the start and end checks below would notice a byte lost or added.
            reply += socket.read(9 + 255 * 4 - reply.size());
            if (reply.size() < 9 + 255 * 4) continue;
            if (!reply.startsWith(Dots("·01460")) || !reply.endsWith(ETX)) break;
            ++replies;
            reply.clear();
        }
        EXPECT_EQ(replies, wanted) << row.name;
        EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
    }
}

// Inputs and contacts too: whatever a screen shows can be changed while a host polls.
TEST(SimProgram, TypedCommandsSetAnyValueOfAnyStation) {
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    const QString where =
        StartSim(sim, {QString::fromLatin1("--tcp"), QString::fromLatin1("0"),
                       QString::fromLatin1("--stations"), QString::fromLatin1("1,2")});
    ASSERT_FALSE(where.isEmpty()) << sim.Describe();
    // The lines cover the accepted forms: no station means station 1, @2 names another, 1-2 sets
    // both, and two values fill D100 and D101. The unknown word in the middle must not stop the
    // lines after it.
    ASSERT_TRUE(sim.Type("X3=1\nT5@2=1\nset 1-2 C7 1\n2 D100 1 2\nfoo\nD100@2\ndump\n"));
    EXPECT_TRUE(sim.WaitForText("station 2 D100 = 1")) << sim.Describe();
    EXPECT_TRUE(sim.WaitForText("1 C7 1")) << sim.Describe();
    const QString out = sim.Output();
    for (const char* line : {"quorlin-sim: station 1 X3 = 1", "quorlin-sim: station 2 T5 = 1",
                             "quorlin-sim: station 1 C7 = 1", "quorlin-sim: station 2 C7 = 1",
                             "quorlin-sim: station 2 D100 = 1 2", "quorlin-sim: 1 X3 1",
                             "quorlin-sim: 2 T5 1", "quorlin-sim: 2 D101 2"})
        EXPECT_TRUE(out.contains(QString::fromLatin1(line))) << line << "\n" << sim.Describe();
    // Refusals go to the error stream, while results of accepted commands are looked for in the
    // normal output above.
    EXPECT_TRUE(sim.Errors().contains(QString::fromLatin1("quorlin-sim: \"foo\" is no command")))
        << sim.Describe();

    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1("127.0.0.1"), quint16(where.mid(10).toInt()));
    ASSERT_TRUE(socket.waitForConnected(kGuardMs));
    // X0..15 as one word: X3 is bit 3.
    EXPECT_EQ(Shown(Exchange(socket, Dots("·014601WX00009D·"))), "·014600008C5·");
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
}

// Lines that once crashed the program: each is refused in one line and nothing changes.
TEST(SimProgram, MalformedTypedCommandsAreRefusedAndChangeNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dump = dir.filePath(QString::fromLatin1("dump.txt"));
    ChildProgram sim(QString::fromLatin1(QUORLIN_SIM_PATH));
    QTcpSocket socket;
    ASSERT_FALSE(TcpSim(sim, socket, {QString::fromLatin1("--dump"), dump}).isEmpty())
        << sim.Describe();
    // The lines name D5 or its station in a broken way. Were one of them carried out in part, D5
    // would most likely lose the 7 typed before them.
    const char* malformed[] = {"1 D5,5 6", "D5 3=1", "D5,5=3", "D5=0x0x5", "D5@-0=5"};
    QByteArray typed = "D5=7\n";
    for (const char* line : malformed)
        typed += QByteArray(line) + '\n';
    ASSERT_TRUE(sim.Type(typed + "D5\n"));
    EXPECT_TRUE(sim.WaitForText("station 1 D5 = 7")) << sim.Describe();
    EXPECT_EQ(Exchange(socket, ReadOneWord(5)).mid(6, 4), QByteArray("0007"));
    EXPECT_EQ(sim.Stop(), 0) << sim.Describe();
    // Trimming removes the final line break, which would otherwise add an empty entry and spoil
    // the count of one message per malformed line.
    const QStringList errors = sim.Errors().trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(errors.size(), int(std::size(malformed))) << sim.Describe();
    for (const QString& error : errors) {
        EXPECT_TRUE(error.startsWith(QString::fromLatin1("quorlin-sim: "))) << error.toStdString();
        // The semicolon separates the complaint from the description of what is accepted.
        EXPECT_TRUE(error.contains(QString::fromLatin1("; ")))
            << "says what is accepted: " << error.toStdString();
    }
    EXPECT_EQ(ReadFile(dump), QString::fromLatin1("# quorlin-sim memory: station register value\n"
                                                  "1 D5 7\n"));
}

TEST(SimProgram, RefusesBadOptionsInOneLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString badPreset = dir.filePath(QString::fromLatin1("bad.txt"));
    {
        QFile file(badPreset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1 D100 1\n1 D101 x\n");
    }
    struct Row {
        QStringList arguments;
        const char* says;
    };
    const auto args = [](std::initializer_list<const char*> list) {
        QStringList out;
        for (const char* a : list)
            out << QString::fromLatin1(a);
        return out;
    };
    // Most rows name a valid line such as --pty, so that the option under test is the only thing
    // wrong. The nan rows matter because NaN compares false with both ends of a range, so a check
    // for too small or too large lets it through. 4 and 4.0 are the same second although their
    // texts differ.
    const Row rows[] = {
        {args({}), "give exactly one of --pty, --port DEV or --tcp PORT"},
        {args({"--pty", "--tcp", "0"}), "more than one line"},
        {args({"--pty", "--drop", "1.5"}), "--drop: \"1.5\" is not a probability"},
        {args({"--pty", "--drop", "nan"}), "--drop: \"nan\" is not a probability"},
        {args({"--pty", "--duration", "nan"}), "--duration: \"nan\" is not a number of seconds"},
        {args({"--pty", "--duration", "inf"}), "--duration: \"inf\" is not a number of seconds"},
        {args({"--pty", "--drop-request", "-0.1"}),
         "--drop-request: \"-0.1\" is not a probability"},
        {args({"--pty", "--corrupt-request", "nan"}), "--corrupt-request: \"nan\""},
        {args({"--pty", "--late", "0.2"}), "--late needs --late-ms MIN:MAX"},
        {args({"--pty", "--late", "0.2", "--late-ms", "450:210"}), "--late-ms: \"450:210\""},
        {args({"--pty", "--late", "0.2", "--late-ms", "nan"}), "--late-ms: \"nan\""},
        {args({"--tcp", "0", "--dead", "4"}), "--dead 4: station 4 is not played"},
        {args({"--tcp", "70000"}), "--tcp: \"70000\""},
        {args({"--pty", "--stations", "1,x"}), "--stations: \"x\""},
        {args({"--pty", "--stations", "3-1"}), "--stations: \"3-1\""},
        {args({"--pty", "--bind", "0.0.0.0"}), "--bind is for --tcp only"},
        {args({"--tcp", "0", "--bind", "nowhere"}), "--bind: \"nowhere\" is not an IP address"},
        {args({"--tcp", "0", "--idle-limit", "nan"}), "--idle-limit: \"nan\" is not a number"},
        {args({"--tcp", "0", "--idle-limit", "0"}), "--idle-limit: \"0\""},
        {args({"--pty", "--idle-limit", "5"}), "--idle-limit is for --tcp only"},
        {args({"--pty", "--baud", "fast"}), "--baud: \"fast\""},
        {args({"--pty", "--turnaround-step", "300@4", "--turnaround-step", "2@4.0"}),
         "--turnaround-step: two steps at 4 s"},
        {args({"--pty", "--turnaround-step", "300"}),
         "--turnaround-step: \"300\" is not MS@SECONDS"},
        {args({"--pty", "--turnaround-jitter", "20:2"}), "--turnaround-jitter: \"20:2\""},
        {args({"--pty", "--turnaround-jitter", "nan:5"}), "--turnaround-jitter: \"nan:5\""},
        {args({"--pty", "--turnaround-jitter", "2:20", "--turnaround-ms", "5"}),
         "--turnaround-jitter replaces --turnaround-ms"},
        {args({"--pty", "--flood", "fast"}), "--flood: \"fast\" is no kind of flood"},
        {args({"--pty", "--bogus"}), "bogus"},
        {args({"--pty", "--preset", "/nonexistent/p.txt"}), "cannot read preset"},
        {args({"--pty", "--dump", "/nonexistent/dir/d.txt"}), "--dump: cannot write"},
        {args({"--port", "/dev/quorlin-no-such-tty"}), "cannot open /dev/quorlin-no-such-tty"},
        {QStringList{QString::fromLatin1("--pty"), QString::fromLatin1("--preset"), badPreset},
         "bad.txt:2: value \"x\" for D101"},
    };
    // Each row is a run of its own that must end without a signal: failing exit code, a single
    // line on the error stream that names the trouble, and no ready line.
    for (const Row& row : rows) {
        const std::string shown = row.arguments.join(QLatin1Char(' ')).toStdString();
        QProcess sim;
        sim.start(QString::fromLatin1(QUORLIN_SIM_PATH), row.arguments);
        ASSERT_TRUE(sim.waitForFinished(kGuardMs)) << shown;
        EXPECT_NE(sim.exitCode(), 0) << shown;
        const QString errors = QString::fromLocal8Bit(sim.readAllStandardError());
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << shown << ": " << errors.toStdString();
        EXPECT_TRUE(errors.startsWith(QString::fromLatin1("quorlin-sim: ")))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromLatin1(row.says)))
            << shown << ": " << errors.toStdString();
        // The options have to be refused before the program announces that it listens, as a host
        // waiting for that line would otherwise start to connect.
        EXPECT_FALSE(sim.readAllStandardOutput().contains("listening on")) << shown;
    }
}

} // namespace
