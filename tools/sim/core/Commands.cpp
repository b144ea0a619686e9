#include "tools/sim/core/Commands.h"

#include "tools/sim/core/MemoryFile.h"

#include <QStringList>

#include <algorithm>

namespace quorlin::sim {

namespace {

QString L(const char* text) {
    return QString::fromLatin1(text);
}

const char kHelp[] =
    "commands: X3=1 or D100@2=1234 sets a value (X, T and C too); \"2 D100 1 2 3\" "
    "or \"set 1-3 X3 1\" sets values of stations; D100 or D100@2 shows one; dump "
    "[STATIONS] lists every non-zero value; help";

CommandOutcome Error(const QString& text) {
    CommandOutcome o;
    o.ok = false;
    o.text = text;
    return o;
}

// "REG" or "REG@STATION"; the station defaults to the first played one.
bool SplitTarget(const QString& text, const std::map<int, StationMemory>& stations, QString* reg,
                 QString* station) {
    const int at = text.indexOf(QLatin1Char('@'));
    *reg = (at < 0 ? text : text.left(at)).trimmed();
    *station = at < 0 ? (stations.empty() ? QString() : QString::number(stations.begin()->first))
                      : text.mid(at + 1).trimmed();
    return !reg->isEmpty() && !station->isEmpty();
}

// A preset line, for each of the stations its first field names.
CommandOutcome SetValues(const QStringList& fields, int number,
                         std::map<int, StationMemory>& stations) {
    std::vector<int> listed;
    QString bad;
    if (!ParseStationList(fields.at(0), &listed, &bad))
        return Error(QString::fromLatin1("\"%1\" is not a station; give a number from 0 to 255, a "
                                         "range such as 1-3, or type help")
                         .arg(bad));
    const QString rest = QStringList(fields.mid(1)).join(QLatin1Char(' '));
    QByteArray text;
    for (int s : listed)
        text += QByteArray::number(s) + ' ' + rest.toLatin1() + '\n';
    // The memory file's rules (ranges, widths, runs of values) hold here too; all or nothing.
    QString error;
    if (!ParseMemoryText(text, QString(), stations, &error))
        return Error(QString::fromLatin1("input:%1: %2")
                         .arg(number)
                         .arg(error.section(QLatin1String(": "), 1)));
    CommandOutcome o;
    QStringList shown;
    Area area;
    qint64 address;
    ParseRegisterName(fields.at(1).toLatin1(), &area, &address);
    for (int s : listed) {
        QStringList values;
        for (int i = 2; i < fields.size(); ++i)
            values << QString::number(stations[s].Value(area, address + (i - 2)));
        shown << QString::fromLatin1("station %1 %2 = %3")
                     .arg(s)
                     .arg(QString::fromLatin1(RegisterName(area, address)), values.join(L(" ")));
    }
    o.text = shown.join(L("\n"));
    return o;
}

} // namespace

bool ParseStationList(const QString& text, std::vector<int>* stations, QString* bad) {
    stations->clear();
    const auto station = [](const QString& t, int* s) {
        bool ok = false;
        *s = t.trimmed().toInt(&ok);
        return ok && *s >= 0 && *s <= 255;
    };
    for (const QString& part : text.split(QLatin1Char(','))) {
        const int dash = part.indexOf(QLatin1Char('-'), 1);
        int low = 0, high = 0;
        const bool ok = dash < 0 ? station(part, &low) && station(part, &high)
                                 : station(part.left(dash), &low) &&
                                       station(part.mid(dash + 1), &high) && low <= high;
        if (!ok) {
            *bad = part.trimmed();
            return false;
        }
        for (int s = low; s <= high; ++s)
            if (std::find(stations->begin(), stations->end(), s) == stations->end())
                stations->push_back(s);
    }
    return true;
}

namespace {

/** "dump" or "dump 1-3": every non-zero value of the stations named, or of all. */
CommandOutcome DumpCommand(const QStringList& fields,
                           const std::map<int, StationMemory>& stations) {
    std::map<int, StationMemory> chosen;
    if (fields.size() > 1) {
        std::vector<int> listed;
        QString bad;
        if (!ParseStationList(fields.mid(1).join(QLatin1Char(',')), &listed, &bad))
            return Error(QString::fromLatin1("dump %1: \"%2\" is not a station; type dump "
                                             "or dump 1-3")
                             .arg(fields.mid(1).join(L(" ")), bad));
        for (int s : listed) {
            if (!stations.count(s))
                return Error(QString::fromLatin1("dump: station %1 is not played").arg(s));
            chosen[s] = stations.at(s);
        }
    } else {
        chosen = stations;
    }
    // The dump's lines without its heading: the output already says who prints them.
    QStringList lines = QString::fromLatin1(MemoryText(chosen)).trimmed().split(QLatin1Char('\n'));
    lines.removeFirst();
    CommandOutcome o;
    o.text = lines.isEmpty() ? L("every value is 0") : lines.join(L("\n"));
    return o;
}

/** "D100" or "D100@2": one value. */
CommandOutcome ShowCommand(const QString& command, const QString& target,
                           const std::map<int, StationMemory>& stations) {
    QString reg, station;
    Area area;
    qint64 address;
    int s = -1;
    bool ok = false;
    if (SplitTarget(target, stations, &reg, &station) &&
        ParseRegisterName(reg.toLatin1(), &area, &address))
        s = station.toInt(&ok);
    if (!ok || !stations.count(s))
        return Error(
            QString::fromLatin1("\"%1\" is no command or played register; type help").arg(command));
    CommandOutcome o;
    o.text = QString::fromLatin1("station %1 %2 = %3")
                 .arg(s)
                 .arg(QString::fromLatin1(RegisterName(area, address)))
                 .arg(stations.at(s).Value(area, address));
    return o;
}

} // namespace

CommandOutcome RunCommand(const QString& line, int number, std::map<int, StationMemory>& stations) {
    QString command = line;
    const int hash = int(command.indexOf(QLatin1Char('#')));
    if (hash >= 0) command.truncate(hash);
    command = command.trimmed();
    if (command.isEmpty()) return CommandOutcome();
    QStringList fields = command.simplified().split(QLatin1Char(' '));
    const QString word = fields.at(0).toLower();

    if (word == QLatin1String("help") || word == QLatin1String("?")) {
        CommandOutcome o;
        o.text = L(kHelp);
        return o;
    }
    if (word == QLatin1String("dump")) return DumpCommand(fields, stations);
    if (word == QLatin1String("set")) {
        fields.removeFirst();
        if (fields.isEmpty()) return Error(L("set: give a register and a value, e.g. set X3 1"));
        // Without stations in front, the first played station.
        Area area;
        qint64 address;
        if (ParseRegisterName(fields.at(0).toLatin1(), &area, &address) && !stations.empty())
            fields.prepend(QString::number(stations.begin()->first));
    }
    const int eq = command.indexOf(QLatin1Char('='));
    if (word != QLatin1String("set") && eq > 0) {
        QString reg, station;
        if (!SplitTarget(command.left(eq), stations, &reg, &station) ||
            command.mid(eq + 1).trimmed().isEmpty())
            return Error(QString::fromLatin1("\"%1\": expected REGISTER[@STATION]=VALUE, e.g. "
                                             "X3=1 or D100@2=1234")
                             .arg(command));
        fields = QStringList{station, reg, command.mid(eq + 1).trimmed()};
    }
    if (fields.size() == 1) return ShowCommand(command, fields.at(0), stations);
    if (fields.size() < 3)
        return Error(QString::fromLatin1("\"%1\": expected STATIONS REGISTER VALUE..., e.g. \"2 "
                                         "D100 1234\"; type help")
                         .arg(command));
    return SetValues(fields, number, stations);
}

} // namespace quorlin::sim
