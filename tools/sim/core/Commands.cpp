/*
 * Interprets one typed line as a command on the played stations' memory and returns a text to
 * show, marked as failed when it is a refusal. RunCommand strips comments and blanks, then hands
 * the line to the help, dump, set, assignment or show form. Both ways of setting values end in
 * SetValues, which builds preset lines and lets ParseMemoryText apply them, so typed values follow
 * the same rules as preset files. ParseStationList also serves the command line options.
 */
#include "tools/sim/core/Commands.h"

#include "tools/sim/core/MemoryFile.h"

#include "tools/common/Numbers.h"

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

const char kTargetForms[] = "expected REGISTER[@STATION]=VALUE, e.g. X3=1 or D100@2=1234";
const char kRegisterForms[] =
    "write a type (X, Y, M, S, T, C, R, D, F, TR, CR, DRC) and a number in its range, "
    "e.g. D100";

QString RegisterError(const QString& text) {
    return QString::fromLatin1("\"%1\" is not a register; %2").arg(text, L(kRegisterForms));
}

// "REG" or "REG@STATION", each by itself: the station defaults to the first played one.
bool ParseTarget(const QString& text, const std::map<int, StationMemory>& stations, Area* area,
                 qint64* address, int* station, QString* error) {
    const int at = text.indexOf(QLatin1Char('@'));
    const QString reg = (at < 0 ? text : text.left(at)).trimmed();
    // An empty register, as in "@2" or "=5", gets the whole expected form as its hint; a wrong
    // name gets the list of register types.
    if (!ParseRegisterName(reg.toLatin1(), area, address)) {
        *error = reg.isEmpty() ? L(kTargetForms) : RegisterError(reg);
        return false;
    }
    // With no station played the result is -1, which no map of stations 0 to 255 holds, so the
    // caller's own lookup refuses it.
    if (at < 0) {
        *station = stations.empty() ? -1 : stations.begin()->first;
        return true;
    }
    if (!tools::ToInt(text.mid(at + 1), 0, 255, *station)) {
        *error = QString::fromLatin1("\"%1\" is not a station; give a number from 0 to 255 after "
                                     "@, %2")
                     .arg(text.mid(at + 1).trimmed(), tools::WholeNumberForms(false));
        return false;
    }
    return true;
}

// A preset line, for each of the stations its first field names; every field is checked by
// itself before the memory file's rules (ranges, widths, runs of values) hold, all or nothing.
CommandOutcome SetValues(const QStringList& fields, int number,
                         std::map<int, StationMemory>& stations) {
    std::vector<int> listed;
    QString bad;
    if (!ParseStationList(fields.at(0), &listed, &bad))
        return Error(QString::fromLatin1("\"%1\" is not a station; give a number from 0 to 255, a "
                                         "range such as 1-3, or type help")
                         .arg(bad));
    Area area;
    qint64 address;
    if (!ParseRegisterName(fields.at(1).toLatin1(), &area, &address))
        return Error(RegisterError(fields.at(1)));
    // The first value stands in field 2, after the stations and the register. Checking here lets
    // the message quote the typed word instead of a place in the text built below.
    for (int i = 2; i < fields.size(); ++i) {
        qint64 v = 0;
        if (!tools::ParseValue(fields.at(i), v))
            return Error(QString::fromLatin1("value \"%1\" is not a number; write %2")
                             .arg(fields.at(i), tools::WholeNumberForms(true)));
    }
    // The register and its values are repeated for each station: "1-2 D100 5 6" becomes the lines
    // "1 D100 5 6" and "2 D100 5 6". They go in as one text, so one call decides for all of the
    // stations.
    const QString rest = QStringList(fields.mid(1)).join(QLatin1Char(' '));
    QByteArray text;
    for (int s : listed)
        text += QByteArray::number(s) + ' ' + rest.toLatin1() + '\n';
    QString error;
    // The error's part up to the first ": " is about the text built here, which the user never
    // typed, so it is cut off and replaced with the number of the input line.
    if (!ParseMemoryText(text, QString(), stations, &error))
        return Error(QString::fromLatin1("input:%1: %2")
                         .arg(number)
                         .arg(error.section(QLatin1String(": "), 1)));
    CommandOutcome o;
    QStringList shown;
    // The answer is read back from memory, not repeated from the input, so it shows what is really
    // stored; a value typed in hex comes back in decimal. Value i belongs to the register i - 2
    // places after the named one.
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

// Clears the list, then adds the stations in the order they are first named, without duplicates:
// "1-3,2,7" gives 1, 2, 3, 7. On failure the bad part is returned, and the list may already hold
// the parts before it.
bool ParseStationList(const QString& text, std::vector<int>* stations, QString* bad) {
    stations->clear();
    const auto station = [](const QString& t, int* s) { return tools::ToInt(t, 0, 255, *s); };
    for (const QString& part : text.split(QLatin1Char(','))) {
        // The search starts at the second character, so a leading minus is not taken for a range:
        // "-1" is read as one number and refused as below 0.
        const int dash = part.indexOf(QLatin1Char('-'), 1);
        int low = 0, high = 0;
        // A single number is read into both ends, so the loop below treats "7" as 7-7. A range
        // that runs backwards, such as "3-1", is refused.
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
        // Joining the fields with commas lets blanks separate stations too: "dump 1 3" is read as
        // the list "1,3".
        if (!ParseStationList(fields.mid(1).join(QLatin1Char(',')), &listed, &bad))
            return Error(QString::fromLatin1("dump %1: \"%2\" is not a station; type dump "
                                             "or dump 1-3")
                             .arg(fields.mid(1).join(L(" ")), bad));
        for (int s : listed) {
            // The lookup comes before at(), which would throw for a station that is not in the
            // map.
            if (!stations.count(s))
                return Error(QString::fromLatin1("dump: station %1 is not played").arg(s));
            chosen[s] = stations.at(s);
        }
    } else {
        chosen = stations;
    }
    // The dump's lines without its heading: the output already says who prints them.
    QStringList lines = QString::fromLatin1(MemoryText(chosen)).trimmed().split(QLatin1Char('\n'));
    // Trimming has already removed the last line break, so no empty line is left over. If nothing
    // remains after the heading, no value differs from 0.
    lines.removeFirst();
    CommandOutcome o;
    o.text = lines.isEmpty() ? L("every value is 0") : lines.join(L("\n"));
    return o;
}

/** "D100" or "D100@2": one value. */
CommandOutcome ShowCommand(const QString& command, const std::map<int, StationMemory>& stations) {
    Area area;
    qint64 address;
    int s = -1;
    QString error;
    // The reason from ParseTarget is dropped, because a lone word may just as well be a mistyped
    // command; the message covers both cases.
    if (!ParseTarget(command, stations, &area, &address, &s, &error))
        return Error(
            QString::fromLatin1("\"%1\" is no command or played register; type help").arg(command));
    if (!stations.count(s))
        return Error(QString::fromLatin1("\"%1\": station %2 is not played; type dump to see "
                                         "the played ones")
                         .arg(command)
                         .arg(s));
    CommandOutcome o;
    o.text = QString::fromLatin1("station %1 %2 = %3")
                 .arg(s)
                 .arg(QString::fromLatin1(RegisterName(area, address)))
                 .arg(stations.at(s).Value(area, address));
    return o;
}

/** "D100@2=1234": the value by itself after the '='. */
CommandOutcome AssignCommand(const QString& command, int eq, int number,
                             std::map<int, StationMemory>& stations) {
    Area area;
    qint64 address;
    int s = -1;
    QString error;
    const QString value = command.mid(eq + 1).trimmed();
    if (value.isEmpty())
        return Error(QString::fromLatin1("\"%1\": %2").arg(command, L(kTargetForms)));
    if (!ParseTarget(command.left(eq), stations, &area, &address, &s, &error))
        return Error(QString::fromLatin1("\"%1\": %2").arg(command, error));
    qint64 v = 0;
    // Tells two mistakes apart: "D100=abc" is not a number, while "D100=1 2 3" is a run of good
    // numbers in the wrong form and gets the form that takes it. A value without a blank never
    // counts as a run.
    if (!tools::ParseValue(value, v)) {
        bool run = value.contains(QLatin1Char(' '));
        for (const QString& part : value.simplified().split(QLatin1Char(' ')))
            run = run && tools::ParseValue(part, v);
        if (!run)
            return Error(QString::fromLatin1("\"%1\": value \"%2\" is not a number; write %3")
                             .arg(command, value, tools::WholeNumberForms(true)));
        return Error(QString::fromLatin1("\"%1\": one value after =; for a run of values type "
                                         "\"%2 %3 1 2 3\"")
                         .arg(command)
                         .arg(s)
                         .arg(QString::fromLatin1(RegisterName(area, address))));
    }
    // Goes on as a preset line with one value, so the range checks and the answer are the same as
    // for the longer form.
    return SetValues(
        QStringList{QString::number(s), QString::fromLatin1(RegisterName(area, address)), value},
        number, stations);
}

} // namespace

// The order of the tests decides what a line means: help, dump and set are recognised by their
// first word before an equals sign is looked for, and a lone word that is left is taken as a
// register to show. A blank line or a mere comment gives a default outcome.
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
        // A register in front means that no stations were given: with station 1 played first, "set
        // X3 1" becomes "1 X3 1". In "set 1-3 X3 1" the first field is no register, so the fields
        // stay as typed.
        if (ParseRegisterName(fields.at(0).toLatin1(), &area, &address) && !stations.empty())
            fields.prepend(QString::number(stations.begin()->first));
    }
    const int eq = command.indexOf(QLatin1Char('='));
    // The uncut command is passed on, not its fields, so blanks around the equals sign do no harm:
    // "D100 = 5" is trimmed on both sides of it.
    if (word != QLatin1String("set") && eq >= 0)
        return AssignCommand(command, eq, number, stations);
    if (fields.size() == 1) return ShowCommand(command, stations);
    // SetValues reads fields 0 and 1 unchecked and needs at least one value after them, so shorter
    // lines have to end here.
    if (fields.size() < 3)
        return Error(QString::fromLatin1("\"%1\": expected STATIONS REGISTER VALUE..., e.g. \"2 "
                                         "D100 1234\"; type help")
                         .arg(command));
    return SetValues(fields, number, stations);
}

} // namespace quorlin::sim
