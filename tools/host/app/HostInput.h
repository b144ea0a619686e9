#ifndef QUORLIN_HOST_APP_HOSTINPUT_H
#define QUORLIN_HOST_APP_HOSTINPUT_H

#include "tools/host/app/HostOptions.h"
#include "tools/host/loader/DriverLoader.h"
#include "tools/host/screen/HostWrite.h"
#include "tools/host/screen/ScreenFile.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorlin::host {

/** What a run polls and writes. */
struct HostInput {
    QList<ScreenVar> vars;
    QList<HostWrite> writes;
};

/** The screen as messages and the title name it: its path, "standard input" or "--read". */
QString ScreenName(const HostSettings& s);

/** The variables of the screen file (or standard input) and of --read, in that order, then the
 *  --write values. False with the lines to print in `errors` when something is wrong; the last
 *  one says what to do. */
bool ReadHostInput(const HostSettings& s, const AddressCheck& check, HostInput& input,
                   QStringList& errors);

} // namespace quorlin::host

#endif
