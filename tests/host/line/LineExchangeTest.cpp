// One request and its answer over a real TCP connection, the far end scripted in a thread of
// its own: what is the answer, what is stray, and a line that goes away.
#include "tools/host/line/LineExchange.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>
#include <thread>
#include <vector>

using namespace quorlin::host;

namespace {

QByteArray Frame(const char* body) {
    return QByteArray(1, '\x02') + QByteArray(body) + QByteArray(1, '\x03');
}

/** The far end: for each request it reads, it waits `delayMs` and writes `bytes`; an answer
 *  with `close` set closes the connection then. */
class FarEnd {
  public:
    struct Answer {
        Answer(int delayMs, QByteArray bytes, bool close = false, int thenMs = 0,
               QByteArray more = QByteArray())
            : delayMs(delayMs), bytes(std::move(bytes)), close(close), thenMs(thenMs),
              more(std::move(more)) {}
        int delayMs;
        QByteArray bytes;
        bool close;
        int thenMs;      ///< after `bytes`, this long before `more`
        QByteArray more; ///< written without waiting for a request
    };

    explicit FarEnd(std::vector<Answer> answers) : answers(std::move(answers)) {
        std::promise<quint16> listening;
        port = 0;
        std::future<quint16> bound = listening.get_future();
        thread = std::thread([this, &listening] { Serve(listening); });
        port = bound.get();
    }
    ~FarEnd() { thread.join(); }
    quint16 Port() const { return port; }
    /** Ready once the first answer and what follows it were written. */
    std::shared_future<void> Written() const { return written; }

  private:
    void Serve(std::promise<quint16>& listening) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(server.serverPort());
        if (!server.waitForNewConnection(10000)) return;
        QTcpSocket* s = server.nextPendingConnection();
        for (const Answer& a : answers) {
            if (!s->waitForReadyRead(10000)) break;
            s->readAll();
            QThread::msleep(static_cast<unsigned long>(a.delayMs));
            s->write(a.bytes);
            s->waitForBytesWritten(10000);
            if (a.close) break;
            if (!a.more.isEmpty()) {
                QThread::msleep(static_cast<unsigned long>(a.thenMs));
                s->write(a.more);
                s->waitForBytesWritten(10000);
            }
            if (!wroteOnce) writtenOnce.set_value();
            wroteOnce = true;
        }
        s->close();
        delete s;
    }

    std::vector<Answer> answers;
    quint16 port;
    std::promise<void> writtenOnce;
    bool wroteOnce = false;
    std::shared_future<void> written = writtenOnce.get_future().share();
    std::thread thread;
};

struct Fixture {
    explicit Fixture(quint16 port, int timeoutMs, bool localEcho = false)
        : line(QStringLiteral("127.0.0.1"), port, 5000),
          timeouts(TimeoutPolicy::Make(false, timeoutMs, 500, 0, 0, 10)),
          guard(*timeouts, 20, [this](const QString& n) { notices << n; }),
          exchange(
              line, clock, guard, *timeouts, ExchangeSettings{20, localEcho, false},
              [this](const QString& e) { events << e; }, [](const QString&) {}) {
        clock.start();
        QString error;
        EXPECT_TRUE(line.Open(error)) << error.toStdString();
    }
    ExchangeResult Run(const QByteArray& request, int replyLength = 9) {
        guard.Prepare(request, false);
        return exchange.Run(request, 1, replyLength);
    }

    TcpLine line;
    QElapsedTimer clock;
    std::unique_ptr<TimeoutPolicy> timeouts;
    LateAnswerGuard guard;
    LineExchange exchange;
    QStringList notices, events;
};

const QByteArray kRequest = Frame("01440D0100000B");
// Nine bytes each: the reply length asked for.
const QByteArray kAnswer = Frame("0144000");
const QByteArray kOther = Frame("0144FFF");

TEST(LineExchange, TheAnswerIsCollectedAndWhatFollowsItIsWeighedApart) {
    FarEnd far({{5, kAnswer + kOther}});
    Fixture f(far.Port(), 1000);
    const ExchangeResult r = f.Run(kRequest);
    EXPECT_TRUE(r.sent);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.reply, kAnswer);
    EXPECT_GE(r.firstByteUs, r.sendUs);
    EXPECT_EQ(r.afterAnswer, kOther);
    f.exchange.TakeAfterAnswer(r);
    EXPECT_EQ(f.guard.Counted().after, 1);
}

TEST(LineExchange, AnAnswerAfterItsTimeoutLandsInTheQuietWaitNotInTheNextExchange) {
    // Late by a timeout and a half: after its own wait, within the quiet wait before the next.
    FarEnd far({{300, kAnswer}, {5, kOther}});
    Fixture f(far.Port(), 200);
    const ExchangeResult first = f.Run(kRequest);
    EXPECT_TRUE(first.sent);
    EXPECT_TRUE(first.reply.isEmpty());
    f.guard.Weigh(1, int(kRequest.size()), false, false, first.sendUs, -1);
    const ExchangeResult second = f.Run(kRequest + "x");
    EXPECT_EQ(second.reply, kOther) << "the late answer was not taken for this one's";
    EXPECT_EQ(f.guard.Counted().quiet, 1);
    ASSERT_FALSE(f.notices.isEmpty());
    EXPECT_TRUE(f.notices.first().startsWith(QLatin1String("PLC answers late: up to ")))
        << f.notices.first().toStdString();
}

// A frame whose first bytes are on the line as the next request goes and whose rest comes
// after it, later than an answer could begin: the rest ends that frame, it is no answer.
TEST(LineExchange, TheRestOfAFrameBegunBeforeTheRequestIsNotTakenForItsAnswer) {
    const QByteArray head = kAnswer.left(3);
    const QByteArray tail = kAnswer.mid(3);
    FarEnd far({{5, kAnswer, false, 300, head}, {130, tail, false, 30, kOther}});
    Fixture f(far.Port(), 300);
    EXPECT_EQ(f.Run(kRequest).reply, kAnswer);
    far.Written().wait();
    QThread::msleep(20);
    const ExchangeResult second = f.Run(kRequest + "x");
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.reply, kOther);
    const LateAnswerGuard::Counts& c = f.guard.Counted();
    EXPECT_EQ(c.tooSoon + c.quiet + c.after, 1) << "the frame is weighed whole, once";
}

TEST(LineExchange, ALostLineIsSaidOnceAndNothingIsSentUntilItIsBack) {
    FarEnd far({{0, QByteArray(), true}});
    Fixture f(far.Port(), 200);
    const ExchangeResult first = f.Run(kRequest);
    EXPECT_TRUE(first.reply.isEmpty());
    EXPECT_FALSE(f.exchange.LineUp());
    ASSERT_EQ(f.events.size(), 1);
    EXPECT_TRUE(f.events.first().startsWith(QLatin1String("line lost: ")))
        << f.events.first().toStdString();
    EXPECT_TRUE(f.events.first().endsWith(QLatin1String("; reopening")));
    const ExchangeResult second = f.Run(kRequest);
    EXPECT_FALSE(second.sent);
    f.exchange.Finish();
    EXPECT_EQ(f.exchange.SummaryLine().left(17), QLatin1String("line: lost 1 time"));
}

TEST(LineExchange, WhatAServerSaidAsItClosedIsShownOnceOnALine) {
    const QByteArray busy = "quorlin-sim: busy, serving 127.0.0.1:40000; one client at a "
                            "time,\tstop the other host first\r\n";
    FarEnd far({{0, busy, true}});
    Fixture f(far.Port(), 200);
    f.Run(kRequest);
    EXPECT_FALSE(f.exchange.LineUp());
    ASSERT_EQ(f.events.size(), 2) << f.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(f.events.at(0).startsWith(QLatin1String("line lost: ")));
    const QString said = f.events.at(1);
    EXPECT_TRUE(
        said.startsWith(QStringLiteral("127.0.0.1:%1 said: \"quorlin-sim: busy, serving 127.0.0.1:")
                            .arg(far.Port())))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QLatin1String("...\""))) << said.toStdString();
    // With the event's timestamp it fits 80 columns; no control character reaches the terminal.
    EXPECT_LE(said.size() + 13, 80) << said.toStdString();
    for (QChar c : said)
        EXPECT_TRUE(c.isPrint()) << said.toStdString();
}

TEST(LineExchange, AFrameBeforeTheLineWentIsNoClosingText) {
    FarEnd far({{0, kAnswer, false}, {0, QByteArray(), true}});
    Fixture f(far.Port(), 200);
    f.Run(kRequest);
    f.Run(kRequest);
    EXPECT_FALSE(f.exchange.LineUp());
    ASSERT_EQ(f.events.size(), 1) << f.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(f.events.first().startsWith(QLatin1String("line lost: ")));
}

// A line that returns each request: the echo, byte for byte the request, is no answer, and the
// wait goes on for the answer behind it. Without --local-echo the user is told once.
TEST(LineExchange, AnEchoOfTheRequestIsDroppedAndTheAnswerBehindItTaken) {
    // A DRC register's read is as long as its answer, so its echo has an answer's length.
    const QByteArray drcRead = Frame("014602DRC0200CA");
    const QByteArray drcAnswer = Frame("014601234ABCDD1");
    const QString told = QStringLiteral("the line echoes requests: use --local-echo");
    for (const bool localEcho : {false, true}) {
        FarEnd far({{5, drcRead + drcAnswer}, {5, drcRead + drcAnswer}});
        Fixture f(far.Port(), 1000, localEcho);
        for (int i = 0; i < 2; ++i) {
            const ExchangeResult r = f.Run(drcRead, int(drcAnswer.size()));
            EXPECT_TRUE(r.complete) << localEcho;
            EXPECT_EQ(r.reply, drcAnswer) << localEcho;
            EXPECT_TRUE(r.afterAnswer.isEmpty()) << localEcho;
        }
        EXPECT_EQ(f.events.count(told), localEcho ? 0 : 1)
            << f.events.join(QLatin1Char('|')).toStdString();
        const LateAnswerGuard::Counts& c = f.guard.Counted();
        EXPECT_EQ(c.tooSoon + c.quiet + c.after, 0) << "the echo is no stray frame";
    }
}

} // namespace
