/*
 * Turns the screen file and the --read and --write texts into the lists that a run polls and
 * writes. Variables come first, those of the file ahead of those of --read, and writes are parsed
 * only once the variables are good. A bad screen hands back its parser's errors plus a closing
 * count, whereas the first bad --read or --write text ends the work. On failure the lists may be
 * partly filled.
 */
#include "tools/host/app/HostInput.h"

#include "tools/common/Files.h"

#include <QFile>

namespace quorlin::host {

using tools::OpenFileOrStandard;

QString ScreenName(const HostSettings& s) {
    return s.screen == QLatin1String("-") ? QString::fromLatin1("standard input")
           : s.screen.isEmpty()           ? QString::fromLatin1("--read")
                                          : s.screen;
}

namespace {
bool ReadScreenFile(const HostSettings& s, const AddressCheck& check, QList<ScreenVar>& vars,
                    QStringList& errors) {
    QFile file;
    if (!OpenFileOrStandard(file, s.screen, QIODevice::ReadOnly | QIODevice::Text)) {
        errors << QString::fromLatin1("cannot read screen %1: %2; give the path of a CSV "
                                      "screen, or - for standard input")
                      .arg(s.screen, file.errorString());
        return false;
    }
    const QString name = s.screen == QLatin1String("-") ? QString::fromLatin1("stdin") : s.screen;
    vars = ParseScreen(name, QString::fromUtf8(file.readAll()), check, s.station, s.multiStation,
                       errors);
    // An empty `errors` is the sign of success, so the caller must pass an empty list; an older
    // entry would make a good screen fail.
    if (errors.isEmpty()) return true;
    // The count is taken before this line is appended, so three errors read as "3 bad lines".
    errors << QString::fromLatin1("%1 bad line%2 in %3; fix them and run again")
                  .arg(errors.size())
                  .arg(errors.size() == 1 ? "" : "s")
                  .arg(ScreenName(s));
    return false;
}

bool ReadVariables(const HostSettings& s, const AddressCheck& check, QList<ScreenVar>& vars,
                   QStringList& errors) {
    if (!s.screen.isEmpty() && !ReadScreenFile(s, check, vars, errors)) return false;
    for (const QString& r : s.reads) {
        ScreenVar var;
        QString error;
        if (!ParseRead(r, check, s.station, s.multiStation, var, error)) {
            errors << error;
            return false;
        }
        vars << var;
    }
    // Checked after both sources, since a screen can parse without errors and still yield nothing.
    // Writes alone are therefore not enough for a run.
    if (vars.isEmpty()) {
        errors << QString::fromLatin1("%1 holds no variables; add lines like \"D, 100, 2\" or "
                                      "give --read D100:2")
                      .arg(ScreenName(s));
        return false;
    }
    return true;
}

bool ReadWrites(const HostSettings& s, const AddressCheck& check, QList<HostWrite>& writes,
                QStringList& errors) {
    for (const QString& w : s.writes) {
        HostWrite write;
        QString error;
        if (!ParseWrite(w, check, s.station, s.multiStation, write, error)) {
            errors << error;
            return false;
        }
        writes << write;
    }
    return true;
}
} // namespace

bool ReadHostInput(const HostSettings& s, const AddressCheck& check, HostInput& input,
                   QStringList& errors) {
    return ReadVariables(s, check, input.vars, errors) &&
           ReadWrites(s, check, input.writes, errors);
}

} // namespace quorlin::host
