#ifndef QUORLIN_HOST_ANALYSIS_PLANANDDECODE_H
#define QUORLIN_HOST_ANALYSIS_PLANANDDECODE_H

#include <QString>
#include <QStringList>

namespace quorlin::host {

/** Whether the first argument after the program names a command of its own ("plan",
 *  "decode") rather than a polling run. */
bool IsPlanOrDecode(const QStringList& arguments);

/** Runs "quorlin-host plan ..." or "quorlin-host decode ..." (arguments with the program name
 *  first) and returns the exit status. */
int RunPlanOrDecode(const QStringList& arguments, const QString& defaultLibrary);

} // namespace quorlin::host

#endif
