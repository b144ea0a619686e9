#ifndef QUORLIN_TESTS_E2E_ENDTOEND_H
#define QUORLIN_TESTS_E2E_ENDTOEND_H

// What the end-to-end suites share: the real simulator on a fresh pseudo-terminal (or a TCP
// port), waited for until it says it is ready, the real host, and what they leave behind: the
// simulator's memory dump and the host's JSON report.
#include "support/ChildProgram.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quorlin::e2e {

inline QString L(const char* text) {
    return QString::fromLatin1(text);
}

// "1 D100" -> value; what a dump or a report says.
using Memory = QMap<QString, quint32>;

inline QString Key(int station, const QString& reg) {
    return L("%1 %2").arg(station).arg(reg);
}

/** A simulator on a fresh line; `where` is what the host opens. */
struct Sim {
    std::unique_ptr<ChildProgram> program;
    QString where;
    bool tcp = false;
};

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString File(const char* name) const { return dir.filePath(L(name)); }

    QString Write(const char* name, const QString& text) {
        QFile f(File(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
        return f.fileName();
    }

    /** Starts quorlin-sim and waits for its ready line. `tcpPort` < 0: a pseudo-terminal. */
    Sim StartSim(const QStringList& options, int tcpPort = -1, const char* dump = "dump.txt") {
        Sim sim;
        sim.program.reset(new ChildProgram(L(QUORLIN_SIM_PATH)));
        QStringList args = options;
        sim.tcp = tcpPort >= 0;
        if (sim.tcp)
            args << L("--tcp") << QString::number(tcpPort);
        else
            args << L("--pty");
        args << L("--dump") << File(dump);
        EXPECT_TRUE(sim.program->Start(args)) << sim.program->Describe();
        const QString ready = sim.program->WaitForPrefix("quorlin-sim: listening on ");
        EXPECT_FALSE(ready.isEmpty()) << sim.program->Describe();
        sim.where = ready.mid(int(qstrlen("quorlin-sim: listening on "))).trimmed();
        return sim;
    }

    /** The host's options for reaching the simulator. */
    static QStringList LineOptions(const Sim& sim) {
        return sim.tcp ? QStringList{L("--tcp"), sim.where} : QStringList{L("--port"), sim.where};
    }

    std::unique_ptr<ChildProgram> StartHost(const QStringList& args) {
        std::unique_ptr<ChildProgram> host(new ChildProgram(L(QUORLIN_HOST_PATH)));
        EXPECT_TRUE(host->Start(args)) << host->Describe();
        return host;
    }

    /** The simulator's memory as its dump gives it (every non-zero value). */
    Memory ReadDump(const char* name = "dump.txt") {
        Memory m;
        QFile f(File(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "no dump " << name;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
            const QStringList f = line.split(QRegularExpression(L("[\\s,]+")));
            if (f.size() != 3) {
                ADD_FAILURE() << "dump line " << line.toStdString();
                continue;
            }
            m.insert(Key(f[0].toInt(), f[1]), f[2].toUInt());
        }
        return m;
    }

    QJsonObject ReadReport(const char* name = "report.json") {
        QFile f(File(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "no report " << name;
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    static Memory Values(const QJsonObject& report) {
        Memory m;
        for (const QJsonValue& v : report.value(L("variables")).toArray()) {
            const QJsonObject o = v.toObject();
            m.insert(
                Key(o.value(L("station")).toInt(),
                    o.value(L("type")).toString() + QString::number(o.value(L("address")).toInt())),
                quint32(o.value(L("value")).toDouble()));
        }
        return m;
    }

    static int Int(const QJsonObject& o, const char* name) { return o.value(L(name)).toInt(); }

    /** Every variable of the report, with the simulator's value (0 where the dump has none). */
    static void ExpectSameValues(const QJsonObject& report, const Memory& dump) {
        const Memory host = Values(report);
        ASSERT_FALSE(host.isEmpty());
        for (auto it = host.begin(); it != host.end(); ++it)
            EXPECT_EQ(it.value(), dump.value(it.key(), 0)) << it.key().toStdString();
    }

    QTemporaryDir dir;
};

} // namespace quorlin::e2e

#endif
