#ifndef QUORLIN_HOST_MQTT_TOPICS_H
#define QUORLIN_HOST_MQTT_TOPICS_H

#include "tools/host/screen/ScreenTable.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace quorlin::host::mqtt {

/** Bytes one topic level may take: far below the protocol's 65535 for a whole topic, so that a
 *  prefix, a station and a name always fit together. */
constexpr int kMaxLevelBytes = 256;

/** One topic level: non-empty, no '+' or '#' (wildcards), no '/' (the separator), no NUL, no
 *  broken UTF-16, at most kMaxLevelBytes in UTF-8. False with a short reason otherwise. */
bool CheckLevel(const QString& text, QString& why);

/** `text` with every character outside [A-Za-z0-9_.-] (spaces included) turned into '_', one
 *  '_' per character whatever its UTF-8 length. */
QString SafeLevel(const QString& text);

/** The level a row's values are published under: its tag made safe, or its address ("D100")
 *  when it has no tag. A two-word view is named as a one-word row. */
QString LevelName(const Row& row);

/** "D100@1", "D100@1/hex", with the tag in quotes after it when there is one: how messages name
 *  a row. */
QString RowText(const Row& row);

/** Every row's level name is a valid level, is not a name the station's own topics take
 *  ("status"), and is unique within its station, so that no value is ever published under
 *  another row's name. One message per fault in `errors`, naming the rows. */
bool UniqueNames(const QVector<Row>& rows, QStringList& errors);

/** A topic prefix: one or more levels separated by '/', each valid by CheckLevel, no leading or
 *  trailing '/', and not starting with '$' (the broker's own topics). */
bool CheckPrefix(const QString& prefix, QString& why);

/** "quorlin/" and this machine's host name made safe ("quorlin/host" when it has none). */
QString DefaultPrefix();

/** The topics of one prefix, which must have passed CheckPrefix. */
class TopicNames {
  public:
    explicit TopicNames(QString prefix);

    const QString& Prefix() const { return prefix; }
    /** PREFIX/STATION/NAME: the value. */
    QString Value(int station, const QString& name) const;
    /** PREFIX/STATION/NAME/set: commands to write it. */
    QString Set(int station, const QString& name) const;
    /** PREFIX/STATION/NAME/set/result: the answer to a command. */
    QString SetResult(int station, const QString& name) const;
    /** PREFIX/+/+/set: every command topic. */
    QString SetFilter() const;
    /** PREFIX/status: the host's birth and last will. */
    QString Status() const;
    /** PREFIX/STATION/status: the station as the host judges it. */
    QString StationStatus(int station) const;
    /** PREFIX/metrics. */
    QString Metrics() const;
    /** The station and name of a command topic, exactly as Set spells them (a station in
     *  decimal from 0 to 255 without leading zeros, a valid level for the name); false for
     *  anything else. */
    bool ParseSet(const QString& topic, int& station, QString& name) const;

  private:
    QString prefix;
};

} // namespace quorlin::host::mqtt

#endif
