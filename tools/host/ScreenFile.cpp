/*
 * Turns the text of a screen file into the list of variables to poll, one per line of type,
 * address, count and optional station. Each line goes through the same steps: comment and blanks
 * removed, fields counted, numbers checked for range, then the register checked by the caller's
 * function. The first step that fails adds one message with file name and line number to errors
 * and skips that line alone, so the result holds the good lines in file order.
 */
#include "ScreenFile.h"

#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"

namespace quorlin::host {

using tools::ToInt;

QList<ScreenVar> ParseScreen(const QString& fileName, const QString& text,
                             const AddressCheck& check, int defaultStation, bool multiStation,
                             QStringList& errors) {
    QList<ScreenVar> vars;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool first = true;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        // Just the first line with content can be a header, in any letter case; a later line that
        // starts with "type" is read as data.
        const bool header = first && line.startsWith(QLatin1String("type"), Qt::CaseInsensitive);
        first = false;
        if (header) continue;

        const QString where = QString::fromLatin1("%1:%2: ").arg(fileName).arg(i + 1);
        QStringList fields = line.split(QLatin1Char(','));
        for (QString& f : fields)
            f = f.trimmed();
        if (fields.size() < 3 || fields.size() > 4) {
            errors << where + QString::fromLatin1("expected \"type, address, count[, station]\", "
                                                  "got \"%1\"")
                                  .arg(line);
            continue;
        }
        ScreenVar var;
        var.line = i + 1;
        var.type = fields.at(0).toUpper();
        var.addressText = fields.at(1);
        if (!ToInt(fields.at(2), 1, 10000, var.count)) {
            errors << where + QString::fromLatin1("count \"%1\" is not a number from 1 to 10000")
                                  .arg(fields.at(2));
            continue;
        }
        var.station = defaultStation;
        if (fields.size() == 4 && !ToInt(fields.at(3), 0, 255, var.station)) {
            errors << where + QString::fromLatin1("station \"%1\" is not a number from 0 to 255")
                                  .arg(fields.at(3));
            continue;
        }
        // With multiStation off, a station field is accepted only when it repeats the default.
        if (var.station != defaultStation && !multiStation) {
            errors << where + QString::fromLatin1("station %1 differs from --station %2; add "
                                                  "--multi-station to poll several stations")
                                  .arg(var.station)
                                  .arg(defaultStation);
            continue;
        }
        int address = -1;
        const RegType type = RegTypeFromText(var.type);
        const int kind = IsBitType(type) ? 0 : 1;
        // The check gets the distance to the last register, not the count: a count of 10 passes 9,
        // a single register passes 0.
        const QString message = check(var.type, var.addressText, &address, var.count - 1, kind);
        if (!message.isEmpty()) {
            errors << where + QString::fromLatin1("%1 %2 x%3: %4")
                                  .arg(var.type, var.addressText)
                                  .arg(var.count)
                                  .arg(message);
            continue;
        }
        var.typedAddress = address;
        // For DRC the address is counted from kDoubleBase, so kDoubleBase + 5 becomes 5, while
        // typedAddress keeps the number that the check gave.
        var.address = type == RegType::DRC ? address - kDoubleBase : address;
        vars << var;
    }
    return vars;
}

} // namespace quorlin::host
