// The gateway's writes: commands taken from PREFIX/STATION/NAME/set, answered on .../set/result
// (or the MQTT 5 response topic), and its metrics.
#include "tools/host/gateway/MqttGateway.h"

#include "tools/host/load/Workload.h"
#include "tools/host/mqtt/Commands.h"
#include "tools/host/mqtt/Payloads.h"

#include <QJsonDocument>
#include <QThread>

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// How long Settle waits, after the driver said "done", for a read to cover the row before it
// answers without a value.
constexpr qint64 kReadBackWaitMs = 5000;

/** The "ts" a JSON command carries, -1 when none. */
qint64 CommandTime(const QByteArray& payload) {
    // A bare value or broken JSON is no object and gives -1, and so does a "ts" written as a
    // string. The number is compared with epoch milliseconds.
    const QJsonDocument d = QJsonDocument::fromJson(payload);
    if (!d.isObject() || !d.object().value(L("ts")).isDouble()) return -1;
    return qint64(d.object().value(L("ts")).toDouble());
}

// Takes "v" out of a complete value payload, so an answer shows the value in the same form as the
// row's own topic. The quality and the time 0 are thrown away with the rest.
QJsonValue JsonValueOf(const Row& row) {
    return QJsonDocument::fromJson(mqtt::ValuePayload(row, mqtt::Quality::Good, 0))
        .object()
        .value(L("v"));
}
} // namespace

// With an empty list no row is writable, even when writes are switched on.
bool MqttGateway::Writable(const Row& r) const {
    for (const QString& w : settings.writable)
        if (NamesRow(w, r)) return true;
    return false;
}

// A command that is ignored is only logged and counted, with nothing sent to its result topic; one
// that is refused gets an answer. What passes both is queued as a write and remembered under its
// id until the outcome comes.
void MqttGateway::Command(const MqttMessage& m, qint64 nowMs) {
    int station = 0;
    QString name;
    if (!topics->ParseSet(m.topic, station, name)) return;
    // A broker replays a retained command to every new subscriber: it is no one's request now.
    const qint64 sentMs = CommandTime(m.payload);
    // Applied to the time since arrival and, when the command has a "ts", to the time since that.
    // With 10 s, a command aged 10000 ms is still taken and one aged 10001 ms is not.
    const qint64 maxAgeMs = qint64(settings.commandMaxAgeS * 1000);
    QString ignore;
    if (m.retain)
        ignore = L("retained");
    else if (m.expiresMs >= 0 && nowMs > m.expiresMs)
        ignore = L("expired");
    else if (nowMs - m.receivedMs > maxAgeMs || (sentMs >= 0 && nowMs - sentMs > maxAgeMs))
        ignore = L("older than --mqtt-command-max-age");
    if (!ignore.isEmpty()) {
        ++ignored;
        say(L("mqtt: command on %1 ignored: %2").arg(m.topic, ignore));
        return;
    }
    // Stays -1 when no row matches; Refusal turns that into an answer before `rows[row]` is used
    // below.
    int row = -1;
    for (int i = 0; i < rows.size() && row < 0; ++i)
        if (rows[i].station == station && mqtt::LevelName(rows[i]) == name) row = i;
    Pending p;
    p.row = row;
    p.resultTopic = m.responseTopic.isEmpty() ? topics->SetResult(station, name) : m.responseTopic;
    p.correlation = m.correlation;
    QString value;
    // Also fills `value` and `p.id`, so a refusal can carry the id the sender gave.
    const QString refusal = Refusal(m, row, name, nowMs, value, p.id);
    if (!refusal.isEmpty()) {
        Answer(p, refusal, false);
        return;
    }
    int id = -1;
    // Row D100 on station 2 with the value 55 gives "D100@2=55".
    const QString text = L("%1@%2=%3").arg(rows[row].Name()).arg(station).arg(value);
    const QString error = write(text, id);
    if (id < 0) {
        Answer(p, L("refused: %1").arg(error), false);
        return;
    }
    // Inserted before the early outcome is replayed: WriteOutcome looks the id up in `writes` and
    // would otherwise put the outcome back into `early`.
    writes.insert(id, p);
    if (early.contains(id)) WriteOutcome(id, early.take(id));
}

QString MqttGateway::Refusal(const MqttMessage& m, int row, const QString& name, qint64 nowMs,
                             QString& value, QString& id) {
    (void)nowMs;
    // Parsed before the checks so that the id is known whichever of them fails. The row index is
    // tested before it is used, and a payload error is told only for a writable row.
    const mqtt::Command c = mqtt::ParseCommand(m.payload);
    id = c.id;
    if (row < 0) return L("refused: no row named %1 on this screen").arg(name);
    if (!Writable(rows[row])) return L("not allowed");
    if (!c.error.isEmpty()) return L("refused: %1").arg(c.error);
    QString why;
    value = mqtt::CommandValueFor(rows[row], c, why);
    if (value.isEmpty()) return L("refused: %1").arg(why);
    return QString();
}

void MqttGateway::WriteOutcome(int writeId, const QString& outcome) {
    const auto it = writes.find(writeId);
    if (it == writes.end()) {
        // The outcome of a write still being queued: TypedWrite has not returned its id yet.
        early.insert(writeId, outcome);
        return;
    }
    // Not answered yet: the entry stays until Settle, so that the answer can carry what the PLC
    // holds after the write. Setting doneMs is what lets Values count the next covering read as
    // the read-back.
    if (outcome == QLatin1String("done")) {
        it->outcome = outcome;
        it->doneMs = EpochMs();
        return;
    }
    // Any other outcome ends the command at once, without a value. The entry is passed by
    // reference, so it is erased only after the answer.
    Answer(*it,
           outcome == QLatin1String("refused") ? L("refused: the driver refused the write")
                                               : outcome,
           false);
    writes.erase(it);
}

void MqttGateway::Settle(qint64 nowMs) {
    for (auto it = writes.begin(); it != writes.end();) {
        const bool read = it->readBackMs >= 0;
        // Done at 20000 and read at 20300: the next call answers with the value. With no read, the
        // first call from 25000 on answers "done" without one.
        if (it->doneMs >= 0 && (read || nowMs - it->doneMs >= kReadBackWaitMs)) {
            Answer(*it, L("done"), read);
            it = writes.erase(it);
        } else {
            ++it;
        }
    }
}

void MqttGateway::Answer(const Pending& p, const QString& result, bool withValue) {
    const QJsonValue v = withValue && p.row >= 0 ? JsonValueOf(rows[p.row]) : QJsonValue();
    // Refusals share one counter whatever their reason, so free text from a message does not
    // become a key in the metrics.
    const QString counted = result.startsWith(QLatin1String("refused")) ? L("refused") : result;
    results[counted] = results.value(counted) + 1;
    say(L("mqtt: write on %1: %2").arg(p.resultTopic, result));
    // Goes to the client directly, not through the journal, and unretained, so a later subscriber
    // is not handed an old answer.
    client.Publish(p.resultTopic, mqtt::ResultPayload(p.id, result, v, EpochMs()), settings.qos,
                   false, p.correlation);
}

QJsonObject MqttGateway::Metrics() const {
    QJsonObject m;
    m.insert(L("framesPerSecond"), status.framesPerSecond);
    m.insert(L("scanTimeMs"), double(status.scanTimeMs));
    m.insert(L("giveUps"), status.giveUps);
    m.insert(L("publishes"), double(publishes));
    const mqtt::Journal& journal = forwarder.Journal();
    m.insert(L("queueDepth"), journal.Count());
    m.insert(L("journalBytes"), double(journal.SizeBytes()));
    // The sum of the two counts that follow it.
    m.insert(L("dropped"), double(journal.DroppedBySize() + journal.DroppedByAge()));
    m.insert(L("droppedBySize"), double(journal.DroppedBySize()));
    m.insert(L("droppedByAge"), double(journal.DroppedByAge()));
    m.insert(L("reconnects"), client.Reconnects());
    m.insert(L("ignoredCommands"), double(ignored));
    m.insert(L("residentKib"), double(ResidentKib()));
    QJsonObject w;
    for (auto it = results.begin(); it != results.end(); ++it)
        w.insert(it.key(), it.value());
    m.insert(L("writes"), w);
    return m;
}

void MqttGateway::Ending() {
    // What is still owed to the broker gets a moment to go before the clean offline.
    for (int i = 0; i < 40 && client.Connected() && forwarder.Journal().Count() > 0; ++i) {
        // Brings in the acknowledgements, without which the forwarder would not learn what has
        // arrived.
        Take(EpochMs());
        forwarder.Forward();
        if (forwarder.Journal().Count() > 0) QThread::msleep(50);
    }
}

void MqttGateway::Finished(const ScreenTable& table, const Status& s, const QStringList& summary) {
    (void)table;
    (void)summary;
    // Stored first because Metrics reads it. The last metrics must be handed over before Stop,
    // which waits for such messages and then disconnects.
    status = s;
    client.Publish(topics->Metrics(), mqtt::MetricsPayload(Metrics(), EpochMs()), 0, true);
    client.Stop(mqtt::OfflinePayload(EpochMs()), 2000);
}

void MqttGateway::Report(QJsonObject& report) const {
    QJsonObject m = Metrics();
    m.insert(L("broker"), settings.url);
    m.insert(L("connected"), client.Connected());
    report.insert(L("mqtt"), m);
}

QStringList MqttGateway::SummaryLines() const {
    QStringList writesText;
    // The map is sorted by result, so this reads for example "3 done, 1 not allowed, 2 refused".
    for (auto it = results.begin(); it != results.end(); ++it)
        writesText << L("%1 %2").arg(it.value()).arg(it.key());
    const mqtt::Journal& journal = forwarder.Journal();
    QStringList lines;
    lines << L("mqtt: %1 published, %2 dropped, %3 reconnects")
                 .arg(publishes)
                 .arg(journal.DroppedBySize() + journal.DroppedByAge())
                 .arg(client.Reconnects());
    if (journal.Count() > 0) {
        // Said as it is: without a journal on disk, what the broker has not acknowledged goes
        // with the process.
        QString fate = L("kept in the journal for the next run");
        if (journal.FilePath().isEmpty())
            fate = L("lost, no --mqtt-journal");
        else if (!journal.WriteError().isEmpty())
            fate = L("lost, the journal could not be written");
        // Whole KiB, rounded down: 1500 bytes show as 1, fewer than 1024 as 0.
        lines << L("mqtt: %1 unacknowledged (%2 KiB): %3")
                     .arg(journal.Count())
                     .arg(journal.SizeBytes() / 1024)
                     .arg(fate);
    }
    if (!writesText.isEmpty() || ignored > 0)
        lines << L("mqtt writes: %1%2")
                     .arg(writesText.join(L(", ")))
                     .arg(ignored > 0 ? L("; %1 commands ignored").arg(ignored) : QString());
    return lines;
}

} // namespace quorlin::host
