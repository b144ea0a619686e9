// Topic texts as the broker delivers them and prefixes and tags as users type them: the first
// line of the input is a prefix, the rest a topic, also taken as a tag.
#include "FuzzInput.h"

#include "tools/host/mqtt/Topics.h"

#include <QSet>

namespace {

using quorlin::host::Row;
namespace mqtt = quorlin::host::mqtt;

bool SafeOnly(const QString& level) {
    for (const QChar c : level) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '_' || u == '.' || u == '-';
        if (!ok) return false;
    }
    return true;
}

/** A command topic taken from the broker names a valid level and is spelled as Set spells it. */
void CheckParseSet(const mqtt::TopicNames& names, const QString& topic) {
    int station = -1;
    QString name;
    if (!names.ParseSet(topic, station, name)) return;
    QString why;
    fuzz::Require(station >= 0 && station <= 255, "a station from 0 to 255");
    fuzz::Require(mqtt::CheckLevel(name, why), "a valid name level");
    fuzz::Require(names.Set(station, name) == topic, "a command topic is Set's spelling");
}

/** The tag's level holds safe characters only and is valid whenever it fits. */
void CheckTag(const QString& tag) {
    Row row;
    row.type = QString::fromLatin1("D");
    row.typedAddress = 100;
    row.tag = tag;
    const QString level = mqtt::LevelName(row);
    fuzz::Require(SafeOnly(level), "a row's level holds safe characters only");
    QString why;
    fuzz::Require(level.size() > mqtt::kMaxLevelBytes || mqtt::CheckLevel(level, why),
                  "a row's level is valid when it fits");
}

/** Rows tagged with the topic's levels: accepted only when their names differ. */
void CheckUnique(const QString& topic) {
    QVector<Row> rows;
    for (const QString& level : topic.split(QLatin1Char('/'))) {
        Row row;
        row.type = QString::fromLatin1("D");
        row.typedAddress = int(rows.size());
        row.tag = level;
        rows << row;
        if (rows.size() == 16) break;
    }
    QStringList errors;
    if (!mqtt::UniqueNames(rows, errors)) return;
    QSet<QString> names;
    for (const Row& row : rows)
        names.insert(mqtt::LevelName(row));
    fuzz::Require(names.size() == rows.size(), "accepted rows have names of their own");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\n');
    const QByteArray head = cut < 0 ? bytes : bytes.left(cut);
    const QByteArray tail = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
    const QString prefix = QString::fromUtf8(head.constData(), int(head.size()));
    const QString topic = QString::fromUtf8(tail.constData(), int(tail.size()));

    QString why;
    if (mqtt::CheckPrefix(prefix, why)) {
        const mqtt::TopicNames names(prefix);
        CheckParseSet(names, topic);
        int station = -1;
        QString name;
        fuzz::Require(names.ParseSet(names.Set(7, QString::fromLatin1("D100")), station, name) &&
                          station == 7,
                      "Set's own topics are read back");
    }
    mqtt::CheckLevel(topic, why);
    CheckTag(topic);
    CheckUnique(topic);
    return 0;
}
