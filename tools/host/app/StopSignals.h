// What the host asks of its console besides drawing (Terminal.h): whether its output is one,
// and the stop requests. They differ between POSIX systems and Windows.
#ifndef QUORLIN_HOST_APP_STOPSIGNALS_H
#define QUORLIN_HOST_APP_STOPSIGNALS_H

#include <csignal>
#include <cstdio>

namespace quorlin::host {

/** True when `out` is an interactive terminal for the live view: a console on Windows; elsewhere
 *  a terminal whose TERM is set and not "dumb". */
bool OnTerminal(FILE* out);

/** Ctrl+C and the system's stop requests (SIGTERM, SIGHUP; on Windows Ctrl+Break and closing the
 * console window, logging off, shutting down) set `*stopRequested` to 1, so that the poll loop ends
 * and the summary and report are still written. A reader of the output that went away makes a
 *  failed write, not the end of the program. Call once, before polling. */
void InstallStopHandlers(volatile std::sig_atomic_t* stopRequested);

} // namespace quorlin::host

#endif
