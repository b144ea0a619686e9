/*
 * Reads the variables to poll, from the lines of a screen text or from a single --read, into
 * ScreenVar records. ParseScreen strips a line's comment, splits it with a delimiter chosen once,
 * and converts the fields; ParseRead instead cuts the suffixes off one text from the right. Both
 * end in Complete, which puts the range to the address check and fills in the addresses.
 * TakeStation, AddressTextProblem and SplitTypeAddress also serve the parser of host writes.
 */
#include "tools/host/screen/ScreenFile.h"

#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"

namespace quorlin::host {

using tools::ToInt;
using tools::WholeNumberForms;

namespace {
constexpr int kMaxFields = 6;

QString L(const char* text) {
    return QString::fromLatin1(text);
}

// The line up to a '#' outside quotes.
QString WithoutComment(const QString& line) {
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        // A doubled quote inside a quoted field flips the state twice and leaves it as it was, so
        // a '#' after it still counts as quoted.
        if (line.at(i) == QLatin1Char('"')) quoted = !quoted;
        if (!quoted && line.at(i) == QLatin1Char('#')) return line.left(i);
    }
    return line;
}

// Spreadsheets export with ',' or, where the comma is the decimal sign, ';'; tabs from a copy.
QChar Delimiter(const QString& line) {
    int counts[3] = {0, 0, 0};
    const QChar candidates[3] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')};
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (quoted) continue;
        for (int i = 0; i < 3; ++i)
            if (c == candidates[i]) ++counts[i];
    }
    int best = 0;
    // Strictly greater, so a tie goes to the earlier candidate, and a line with none of the three
    // is taken as comma separated.
    for (int i = 1; i < 3; ++i)
        if (counts[i] > counts[best]) best = i;
    return candidates[best];
}

// Fields of one line; false when a quote is left open.
bool SplitFields(const QString& line, QChar delimiter, QStringList& fields) {
    fields.clear();
    QString field;
    bool quoted = false, wasQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Inside quotes a delimiter is plain text and a doubled quote gives one quote: "a,""b"
            // reads as a,"b.
            if (c != QLatin1Char('"'))
                field += c;
            else if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"'))
                field += line.at(++i);
            else
                quoted = false;
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            // Spaces before the opening quote are dropped. A quote after other text doesn't get
            // here and stays a plain character.
            field.clear();
            quoted = wasQuoted = true;
        } else if (c == delimiter) {
            fields << (wasQuoted ? field : field.trimmed());
            field.clear();
            wasQuoted = false;
        } else if (!wasQuoted || !c.isSpace()) {
            // Space between a closing quote and the next delimiter is skipped; other text there is
            // added to the field.
            field += c;
        }
    }
    fields << (wasQuoted ? field : field.trimmed());
    // Makes "D,100,2,," count as three fields, and leaves none at all for a line of delimiters
    // alone, which ParseScreen then skips.
    while (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    return !quoted;
}

// The checks every variable passes, from a screen line or a --read. Empty when it is good.
QString Complete(ScreenVar& var, const AddressCheck& check, int defaultStation, bool multiStation) {
    if (var.station != defaultStation && !multiStation)
        return QString::fromLatin1("station %1 differs from --station %2; add --multi-station to "
                                   "poll several stations")
            .arg(var.station)
            .arg(defaultStation);
    const RegType type = RegTypeFromText(var.type);
    int address = -1;
    const int kind = IsBitType(type) ? 0 : 1;
    // The fourth argument is the distance to the last register: D500 x2 passes 1, so the check can
    // judge the end of the range as well as its start.
    const QString message = check(var.type, var.addressText, &address, var.count - 1, kind);
    if (!message.isEmpty())
        return QString::fromLatin1("%1 %2 x%3: %4")
            .arg(var.type, var.addressText)
            .arg(var.count)
            .arg(message);
    const QString plain = AddressTextProblem(var.type, var.addressText);
    if (!plain.isEmpty()) return plain;
    QString why;
    if (!FormatFits(var.format, ValueWidth(type), why))
        return QString::fromLatin1("format %1 for %2: %3")
            .arg(FormatName(var.format), var.type, why);
    // A format over two registers needs whole pairs: ScreenTable steps through `count` two at a
    // time, and an odd count would make the last pair take in a register that was not asked for.
    if (FormatRegisters(var.format, ValueWidth(type)) == 2 && var.count % 2 != 0)
        return QString::fromLatin1("format %1 shows registers in pairs; give an even count, "
                                   "not %2")
            .arg(FormatName(var.format))
            .arg(var.count);
    var.typedAddress = address;
    // Both numbers are kept: DRC200 stays 200 in typedAddress, which the table's keys use, and
    // becomes index 0 for the driver.
    var.address = type == RegType::DRC ? address - kDrcBase : address;
    return QString();
}
} // namespace

QList<ScreenVar> ParseScreen(const QString& fileName, const QString& text,
                             const AddressCheck& check, int defaultStation, bool multiStation,
                             QStringList& errors) {
    QList<ScreenVar> vars;
    QStringList lines = text.split(QLatin1Char('\n'));
    // A byte order mark is no space to trimmed(), so it would stay stuck to the first field and a
    // header "type" would not be recognised.
    if (!lines.isEmpty() && lines.first().startsWith(QChar(0xFEFF))) lines.first().remove(0, 1);
    bool first = true;
    QChar delimiter = QLatin1Char(',');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = WithoutComment(lines.at(i)).trimmed();
        if (line.isEmpty()) continue;
        // `first` means the first line with content, so blank lines and notes at the top don't
        // decide the delimiter.
        if (first) delimiter = Delimiter(line);
        const QString where = QString::fromLatin1("%1:%2: ").arg(fileName).arg(i + 1);
        QStringList fields;
        if (!SplitFields(line, delimiter, fields)) {
            errors << where + QString::fromLatin1("a quote is not closed in \"%1\"; end the field "
                                                  "with \"")
                                  .arg(line);
            // Even a broken line uses up the place of the header: a "type" line after it is read
            // as a variable.
            first = false;
            continue;
        }
        const bool header = first && !fields.isEmpty() &&
                            fields.first().compare(L("type"), Qt::CaseInsensitive) == 0;
        first = false;
        if (header || fields.isEmpty()) continue;
        if (fields.size() < 3 || fields.size() > kMaxFields) {
            errors << where + QString::fromLatin1("expected \"type, address, count[, station[, "
                                                  "format[, tag]]]\", got \"%1\"")
                                  .arg(line);
            continue;
        }
        // Pads the optional fields so that at(3) to at(5) exist below; an empty station keeps the
        // default set before ToInt.
        while (fields.size() < kMaxFields)
            fields << QString();
        ScreenVar var;
        var.line = i + 1;
        var.type = fields.at(0).toUpper();
        var.addressText = fields.at(1);
        if (!ToInt(fields.at(2), 1, 10000, var.count)) {
            errors << where + QString::fromLatin1("count \"%1\" is not a number from 1 to 10000; "
                                                  "write %2")
                                  .arg(fields.at(2), WholeNumberForms(false));
            continue;
        }
        var.station = defaultStation;
        if (!fields.at(3).isEmpty() && !ToInt(fields.at(3), 0, 255, var.station)) {
            errors << where + QString::fromLatin1("station \"%1\" is not a number from 0 to 255; "
                                                  "write %2")
                                  .arg(fields.at(3), WholeNumberForms(false));
            continue;
        }
        if (!ParseFormat(fields.at(4), var.format)) {
            errors << where + QString::fromLatin1("format \"%1\" is none of %2")
                                  .arg(fields.at(4), FormatNames());
            continue;
        }
        var.tag = fields.at(5);
        const QString problem = Complete(var, check, defaultStation, multiStation);
        if (!problem.isEmpty()) {
            errors << where + problem;
            continue;
        }
        vars << var;
    }
    return vars;
}

bool TakeStation(QString& text, int defaultStation, int& station, QString& error) {
    const int at = text.indexOf(QLatin1Char('@'));
    if (at < 0) {
        station = defaultStation;
        return true;
    }
    // Everything after the first '@' must be the number, so a caller cuts off what may follow it
    // before this call: "D500:2@3/float" must already have lost "/float".
    if (!ToInt(text.mid(at + 1), 0, 255, station)) {
        error = QString::fromLatin1("station must be a number from 0 to 255, %1")
                    .arg(WholeNumberForms(false));
        return false;
    }
    text.truncate(at);
    return true;
}

QString AddressTextProblem(const QString& type, const QString& addressText) {
    // Compares with '0' to '9' because QChar::isDigit also accepts the digits of other scripts.
    // The start value catches the empty text, which the loop alone would pass.
    bool plain = !addressText.isEmpty();
    for (const QChar c : addressText)
        plain = plain && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (plain) return QString();
    return QString::fromLatin1("%1 \"%2\": an address is decimal digits alone, as on the PLC, "
                               "e.g. %3")
        .arg(type, addressText, type + QLatin1String("100"));
}

// The letters are not matched against the known types here: "XYZ5" splits into "XYZ" and "5". A
// text such as "D" or "100" is refused.
bool SplitTypeAddress(const QString& text, QString& type, QString& addressText) {
    int letters = 0;
    while (letters < text.size() && text.at(letters).isLetter())
        ++letters;
    type = text.left(letters);
    addressText = text.mid(letters);
    return !type.isEmpty() && !addressText.isEmpty();
}

bool ParseRead(const QString& text, const AddressCheck& check, int defaultStation,
               bool multiStation, ScreenVar& out, QString& error) {
    out = ScreenVar();
    const QString usage = QString::fromLatin1("--read \"%1\": expected TYPEADDR[:COUNT][@STATION]"
                                              "[/FORMAT], e.g. D500:2")
                              .arg(text);
    // The suffixes are cut from the right, since each cut takes all that follows its sign:
    // "D500:2@3/FLOAT" shrinks to "D500:2@3", then "D500:2", then "D500".
    QString rest = text.trimmed().toUpper();
    const int slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        if (!ParseFormat(rest.mid(slash + 1), out.format)) {
            error = QString::fromLatin1("--read \"%1\": format \"%2\" is none of %3")
                        .arg(text, text.trimmed().mid(slash + 1), FormatNames());
            return false;
        }
        rest.truncate(slash);
    }
    if (!TakeStation(rest, defaultStation, out.station, error)) {
        error = QString::fromLatin1("--read \"%1\": %2").arg(text, error);
        return false;
    }
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        if (!ToInt(rest.mid(colon + 1), 1, 10000, out.count)) {
            error = QString::fromLatin1("--read \"%1\": count must be a number from 1 to 10000, "
                                        "%2")
                        .arg(text, WholeNumberForms(false));
            return false;
        }
        rest.truncate(colon);
    }
    if (!SplitTypeAddress(rest, out.type, out.addressText)) {
        error = usage;
        return false;
    }
    // Without a ':' the count is still the 1 of ScreenVar(), so "D10/float" is turned down here
    // for its odd count.
    const QString problem = Complete(out, check, defaultStation, multiStation);
    if (!problem.isEmpty()) {
        error = QString::fromLatin1("--read \"%1\": %2").arg(text, problem);
        return false;
    }
    return true;
}

} // namespace quorlin::host
