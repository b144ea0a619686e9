/*
 * Builds the topic names under one prefix and checks the texts that go into them. Row names come
 * from LevelName, which cleans a tag with SafeLevel; UniqueNames then makes sure that no two rows
 * of a station share a topic. TopicNames joins prefix, station and name for publishing, and
 * ParseSet takes a command's topic apart again. The checks report through a `why` text or an error
 * list and return false.
 */
#include "tools/host/mqtt/Topics.h"

#include <QHash>
#include <QSysInfo>

namespace quorlin::host::mqtt {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// ASCII only, so each character kept takes one byte in UTF-8 and letters of other scripts become
// '_'.
bool SafeChar(uint c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

/** A level as messages quote it, cut short so that a message still fits a line. */
QString Quoted(const QString& text) {
    const int keep = 24;
    return L("\"%1\"").arg(text.size() > keep ? text.left(keep) + L("...") : text);
}

// Finds a surrogate without its partner. A proper pair is stepped over as a whole, so that its
// second half is not taken for a lone one.
bool BrokenUtf16(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// A station's own topics sit beside its values: a value of that name would overwrite them.
const char* const kStationTopics[] = {"status"};
} // namespace

bool CheckLevel(const QString& text, QString& why) {
    if (text.isEmpty()) {
        why = L("a topic level cannot be empty");
        return false;
    }
    for (const char c : {'+', '#'})
        if (text.contains(QLatin1Char(c))) {
            why =
                L("%1 holds '%2', a wildcard in topics").arg(Quoted(text), QString(QLatin1Char(c)));
            return false;
        }
    if (text.contains(QLatin1Char('/'))) {
        why = L("%1 holds '/', which separates topic levels").arg(Quoted(text));
        return false;
    }
    if (text.contains(QChar(0))) {
        why = L("%1 holds a NUL character").arg(Quoted(text));
        return false;
    }
    // Must come before the conversion below, which would replace a lone surrogate instead of
    // reporting it.
    if (BrokenUtf16(text)) {
        why = L("%1 holds a broken character").arg(Quoted(text));
        return false;
    }
    // The limit counts UTF-8 bytes, not characters: "é" takes two.
    const int bytes = int(text.toUtf8().size());
    if (bytes > kMaxLevelBytes) {
        why = L("%1 takes %2 bytes; a topic level takes at most %3")
                  .arg(Quoted(text), QString::number(bytes), QString::number(kMaxLevelBytes));
        return false;
    }
    return true;
}

// "Pump 1/2" becomes "Pump_1_2". Different texts can end up the same, as "Tank 1" and "Tank/1" do,
// which is why UniqueNames compares the results and not the tags.
QString SafeLevel(const QString& text) {
    QString safe;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A character beyond 16 bits is one character, one '_'.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        safe += SafeChar(c.unicode()) ? c : QLatin1Char('_');
    }
    return safe;
}

QString LevelName(const Row& row) {
    return row.tag.isEmpty() ? row.Name() : SafeLevel(row.tag);
}

QString RowText(const Row& row) {
    QString text = L("%1@%2").arg(row.Name()).arg(row.station);
    if (row.format != ValueFormat::Unsigned) text += L("/") + FormatName(row.format);
    if (!row.tag.isEmpty()) text += L(" \"%1\"").arg(row.tag);
    return text;
}

// Goes through all rows even after an error, so that one run lists each problem. A name counts per
// station: the same tag on two stations is fine.
bool UniqueNames(const QVector<Row>& rows, QStringList& errors) {
    // The list may already hold errors from elsewhere, so success means that none were added here.
    const int before = int(errors.size());
    QHash<QString, int> firstOf; // "STATION/NAME" -> the row that took it
    for (int i = 0; i < rows.size(); ++i) {
        const Row& row = rows.at(i);
        const QString name = LevelName(row);
        QString why;
        if (!CheckLevel(name, why)) {
            errors << L("%1: %2; shorten the tag").arg(RowText(row), why);
            continue;
        }
        bool reserved = false;
        for (const char* topic : kStationTopics)
            reserved = reserved || name == QLatin1String(topic);
        // On station 3 a tag "status" would give PREFIX/3/status, the very topic StationStatus(3)
        // returns.
        if (reserved) {
            errors << L("%1: \"%2\" is the station's own topic; rename the tag")
                          .arg(RowText(row), name);
            continue;
        }
        const QString key = L("%1/%2").arg(row.station).arg(name);
        const auto known = firstOf.constFind(key);
        if (known == firstOf.constEnd()) {
            firstOf.insert(key, i);
            continue;
        }
        // The first row keeps the name, so three rows with one name give two errors, both naming
        // that first row.
        errors << L("%1 and %2 would both publish as %3; give them tags that differ in "
                    "letters or digits")
                      .arg(RowText(rows.at(known.value())), RowText(row), key);
    }
    return errors.size() == before;
}

bool CheckPrefix(const QString& prefix, QString& why) {
    if (prefix.isEmpty()) {
        why = L("the topic prefix is empty");
        return false;
    }
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/'))) {
        why = L("the topic prefix \"%1\" starts or ends with '/'; leave it out").arg(prefix);
        return false;
    }
    if (prefix.startsWith(QLatin1Char('$'))) {
        why = L("topics that start with '$' are the broker's own; choose another prefix");
        return false;
    }
    // Empty parts are kept by the split, so "a//b" yields an empty level and is refused by
    // CheckLevel.
    const QStringList levels = prefix.split(QLatin1Char('/'));
    for (const QString& level : levels)
        if (!CheckLevel(level, why)) {
            why = L("the topic prefix \"%1\": %2").arg(prefix, why);
            return false;
        }
    return true;
}

// The host name goes through SafeLevel, so a dot stays and a space becomes '_'.
QString DefaultPrefix() {
    const QString host = QSysInfo::machineHostName();
    return L("quorlin/") + (host.isEmpty() ? L("host") : SafeLevel(host));
}

// Expects a prefix that CheckPrefix accepts: a wildcard in it would make SetFilter match topics
// outside this prefix.
TopicNames::TopicNames(QString prefix) : prefix(std::move(prefix)) {}

QString TopicNames::Value(int station, const QString& name) const {
    // One pass over the pattern: a prefix or name may hold "%2" itself.
    return L("%1/%2/%3").arg(prefix, QString::number(station), name);
}

QString TopicNames::Set(int station, const QString& name) const {
    return Value(station, name) + L("/set");
}

// One level deeper than Set, so SetFilter does not match it and the answers do not come back as
// commands.
QString TopicNames::SetResult(int station, const QString& name) const {
    return Set(station, name) + L("/result");
}

// Each '+' stands for exactly one level, here the station and the name.
QString TopicNames::SetFilter() const {
    return prefix + L("/+/+/set");
}

QString TopicNames::Status() const {
    return prefix + L("/status");
}

QString TopicNames::StationStatus(int station) const {
    return L("%1/%2/status").arg(prefix, QString::number(station));
}

QString TopicNames::Metrics() const {
    return prefix + L("/metrics");
}

// The reverse of Set: under the prefix "quorlin/pc", "quorlin/pc/12/pump/set" gives station 12 and
// "pump". `station` and `name` are written only on success. Whether such a row exists is not
// looked up here.
bool TopicNames::ParseSet(const QString& topic, int& station, QString& name) const {
    // The '/' belongs to the comparison; without it "quorlin/pc2/..." would pass for "quorlin/pc".
    const QString head = prefix + QLatin1Char('/');
    if (!topic.startsWith(head)) return false;
    const QStringList levels = topic.mid(head.size()).split(QLatin1Char('/'));
    if (levels.size() != 3 || levels.at(2) != QLatin1String("set")) return false;
    const QString& number = levels.at(0);
    // Only the spelling Set gives: "01" or "+1" would be another topic for the same station.
    if (number.isEmpty() || number.size() > 3 || (number.size() > 1 && number.at(0) == '0'))
        return false;
    // At most three digits come this far, so the sum cannot overflow; 256 to 999 are refused
    // below.
    int value = 0;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        value = value * 10 + (c.unicode() - '0');
    }
    QString why;
    if (value > 255 || !CheckLevel(levels.at(1), why)) return false;
    station = value;
    name = levels.at(1);
    return true;
}

} // namespace quorlin::host::mqtt
