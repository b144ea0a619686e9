/*
 * Moves station memory to and from text. Reading goes in two passes: each line is checked and
 * turned into pending assignments, and these reach the stations only after the last line has
 * passed. Writing walks the stations and prints their non-zero values as lines that the reader
 * accepts again. The file functions wrap these two and turn a failed open or write into an error
 * text.
 */
#include "tools/sim/core/MemoryFile.h"

#include "tools/common/Files.h"
#include "tools/common/Numbers.h"

#include <QFile>
#include <QList>

namespace quorlin::sim {

namespace {

// One checked value waiting for the whole text to pass; the address is already that of its own
// register, not of the first on the line.
struct Assignment {
    int station;
    Area area;
    qint64 address;
    quint32 value;
};

// Accepts the signed and the unsigned range of the width together, then masks to the width: for 16
// bits, -1 and 65535 both store 65535, and -32768 stores 32768. `*value` is untouched on failure.
bool ParseValue(const QByteArray& text, int bits, quint32* value) {
    qint64 v = 0;
    if (!tools::ParseValue(QString::fromLatin1(text), v)) return false;
    // The shift is done in 64 bits because a width of 32 would overflow an int.
    const qint64 top = bits == 1 ? 1 : (qint64(1) << bits) - 1;
    const qint64 bottom = bits == 1 ? 0 : -(qint64(1) << (bits - 1));
    if (v < bottom || v > top) return false;
    *value = quint32(quint64(v) & quint64(top));
    return true;
}

// These texts repeat the limits that ParseValue computes, so a change to one needs the other.
QString Range(int bits) {
    if (bits == 1) return QString::fromLatin1("0 or 1");
    if (bits == 16) return QString::fromLatin1("-32768 to 65535");
    return QString::fromLatin1("-2147483648 to 4294967295");
}

} // namespace

bool ParseMemoryText(const QByteArray& text, const QString& source,
                     std::map<int, StationMemory>& stations, QString* error) {
    QList<Assignment> assignments;
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        QByteArray line = lines.at(n);
        const int hash = int(line.indexOf('#'));
        // The comment is cut before the commas are replaced and the fields split, so a line may
        // carry one after its values.
        if (hash >= 0) line.truncate(hash);
        line.replace(',', ' ');
        // Simplifying folds runs of blanks and drops the carriage return of a CRLF line end, so
        // the split gives no empty field except on a blank line.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Splitting an empty line still gives one field, an empty one; without this test blank and
        // comment-only lines would be reported as errors.
        if (fields.size() == 1 && fields.at(0).isEmpty()) continue;
        const QString where = QString::fromLatin1("%1:%2: ").arg(source).arg(n + 1);
        if (fields.size() < 3) {
            *error = where + QString::fromLatin1("expected \"station register value\", got \"%1\"; "
                                                 "write one value a line, e.g. \"1 D100 1234\"")
                                 .arg(QString::fromLatin1(line.simplified()));
            return false;
        }
        int station = -1;
        if (!tools::ToInt(QString::fromLatin1(fields.at(0)), 0, 255, station)) {
            *error = where + QString::fromLatin1("station \"%1\" is not a number from 0 to 255; "
                                                 "start the line with the station number")
                                 .arg(QString::fromLatin1(fields.at(0)));
            return false;
        }
        // Must come before the store below, where indexing the map would silently create a station
        // that is not simulated.
        if (!stations.count(station)) {
            *error = where + QString::fromLatin1("station %1 is not simulated; add it to "
                                                 "--stations or remove the line")
                                 .arg(station);
            return false;
        }
        Area area;
        qint64 address;
        if (!ParseRegisterName(fields.at(1), &area, &address)) {
            *error = where + QString::fromLatin1("\"%1\" is not a register; write a type (X, Y, M, "
                                                 "S, T, C, R, D, F, TR, CR, DRC) and a number in "
                                                 "its range (DRC 200 to 255)")
                                 .arg(QString::fromLatin1(fields.at(1)));
            return false;
        }
        const AreaInfo& info = InfoOf(area);
        for (int i = 2; i < fields.size(); ++i) {
            // The first value is field 2, so in "1 D200 1 2 3" the value 3 is field 4 and goes to
            // D202.
            const qint64 at = address + (i - 2);
            // `end` is one past the last address, so a run may finish exactly on the last
            // register.
            if (at >= info.end) {
                *error = where + QString::fromLatin1("%1 values from %2 run past %3; give fewer "
                                                     "values")
                                     .arg(fields.size() - 2)
                                     .arg(QString::fromLatin1(RegisterName(area, address)))
                                     .arg(QString::fromLatin1(RegisterName(area, info.end - 1)));
                return false;
            }
            quint32 value;
            if (!ParseValue(fields.at(i), info.bits, &value)) {
                *error = where + QString::fromLatin1("value \"%1\" for %2 is not a number from %3; "
                                                     "correct the value")
                                     .arg(QString::fromLatin1(fields.at(i)))
                                     .arg(QString::fromLatin1(RegisterName(area, at)))
                                     .arg(Range(info.bits));
                return false;
            }
            assignments.append(Assignment{station, area, at, value});
        }
    }
    // Nothing can fail from here on. Assignments are stored in text order, so a register given
    // twice keeps its later value.
    for (const Assignment& a : assignments)
        stations[a.station].SetValue(a.area, a.address, a.value);
    return true;
}

// Zero values are left out, and the reader changes only what is listed: loading a dump does not
// clear registers that already hold something else.
QByteArray MemoryText(const std::map<int, StationMemory>& stations) {
    QByteArray text("# quorlin-sim memory: station register value\n");
    for (const auto& entry : stations) {
        entry.second.ForEachNonZero([&](Area area, qint64 address, quint32 value) {
            text += QByteArray::number(entry.first) + ' ' + RegisterName(area, address) + ' ' +
                    QByteArray::number(value) + '\n';
        });
    }
    return text;
}

bool LoadPreset(const QString& path, std::map<int, StationMemory>& stations, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QString::fromLatin1("cannot read preset %1: %2; check the path given to --preset")
                     .arg(path, file.errorString());
        return false;
    }
    // The path serves as the source name, so errors read as path and line number.
    return ParseMemoryText(file.readAll(), path, stations, error);
}

bool SaveDump(const QString& path, const std::map<int, StationMemory>& stations, QString* error) {
    // As the host's report: a device stays a device, a planted link is not written through.
    QString why;
    if (tools::WriteWholeFile(path, MemoryText(stations), why)) return true;
    *error = QString::fromLatin1("cannot write dump %1: %2; check the path given to --dump")
                 .arg(path, why);
    return false;
}

} // namespace quorlin::sim
