#ifndef QUORLIN_TESTS_CHILDPROGRAM_H
#define QUORLIN_TESTS_CHILDPROGRAM_H

// One of the built programs run as a child process, the way a test bench runs it: started,
// waited for until it prints a line, stopped by its process id, its output kept for the failure
// message.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>

#ifndef Q_OS_WIN
#include <signal.h>
#include <sys/types.h>
#endif

/** A bound for a hung program, not a pace: nothing here waits for time to pass. */
constexpr int kChildWaitMs = 30000;

class ChildProgram {
  public:
    explicit ChildProgram(const QString& path) : path(path) {}
    ~ChildProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kChildWaitMs);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    /** Starts the program; false when it could not be started. */
    bool Start(const QStringList& arguments) {
        args = arguments;
        process.start(path, arguments);
        return process.waitForStarted(kChildWaitMs);
    }

    /** Waits for a line of standard output that `match` accepts; returns it, or empty when the
     *  program ended or the wait ran out. Lines already seen are not offered again. */
    QString WaitForLine(const std::function<bool(const QString&)>& match, int ms = kChildWaitMs) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            int end;
            while ((end = int(out.indexOf('\n', scanned))) >= 0) {
                const QString line = QString::fromLocal8Bit(out.mid(scanned, end - scanned));
                scanned = end + 1;
                if (match(line)) return line;
            }
            if (deadline.hasExpired()) return QString();
            if (process.state() == QProcess::NotRunning) {
                out += process.readAllStandardOutput();
                if (out.indexOf('\n', scanned) < 0) return QString();
                continue;
            }
            process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            Collect();
        }
    }

    QString WaitForPrefix(const char* prefix, int ms = kChildWaitMs) {
        const QString p = QString::fromLatin1(prefix);
        return WaitForLine([&p](const QString& l) { return l.startsWith(p); }, ms);
    }

    /** Waits for a line that holds `text`; false when none comes. */
    bool WaitForText(const char* text, int ms = kChildWaitMs) {
        const QString t = QString::fromLatin1(text);
        return !WaitForLine([&t](const QString& l) { return l.contains(t); }, ms).isNull();
    }

    /** Writes `text` to its standard input, as if typed; false when it could not be written. */
    bool Type(const QByteArray& text) {
        return process.write(text) == text.size() && process.waitForBytesWritten(kChildWaitMs);
    }

    /** Waits until the program ends on its own; its exit status, -1 when it did not. */
    int Finish(int ms = kChildWaitMs) {
        if (!process.waitForFinished(ms)) return -1;
        Collect();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    /** Sends `signal` (SIGTERM by default) to its process id, then waits for it to end. */
    int Stop(int signal = SIGTERM) {
        if (process.state() == QProcess::NotRunning) return Finish();
#ifndef Q_OS_WIN
        ::kill(pid_t(process.processId()), signal);
#else
        (void)signal;
        process.terminate();
#endif
        return Finish();
    }

    qint64 Pid() const {
        return process.processId();
    }
    bool Running() const {
        return process.state() == QProcess::Running;
    }
    QString Output() {
        Collect();
        return QString::fromLocal8Bit(out);
    }
    QString Errors() {
        Collect();
        return QString::fromLocal8Bit(err);
    }
    /** The command line and everything it printed, for a failure message. */
    std::string Describe() {
        return (path + QLatin1Char(' ') + args.join(QLatin1Char(' ')) +
                QLatin1String("\n--- stdout:\n") + Output() + QLatin1String("--- stderr:\n") +
                Errors())
            .toStdString();
    }

  private:
    void Collect() {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }

    QString path;
    QStringList args;
    QProcess process;
    QByteArray out, err;
    int scanned = 0;
};

#endif
