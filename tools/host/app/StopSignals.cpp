#include "tools/host/app/StopSignals.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#endif

namespace quorlin::host {

namespace {
volatile std::sig_atomic_t* stopFlag = nullptr;
} // namespace

#if defined(_WIN32)

namespace {
BOOL WINAPI OnControlEvent(DWORD event) {
    if (stopFlag) *stopFlag = 1;
    // Windows ends the process as soon as the handler of a close, logoff or shutdown returns:
    // waiting here lets the poll loop stop and the report be written; the exit ends this thread.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}
} // namespace

bool OnTerminal(FILE* out) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))), &mode) != 0;
}

void InstallStopHandlers(volatile std::sig_atomic_t* stopRequested) {
    stopFlag = stopRequested;
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

#else

namespace {
void OnSignal(int) {
    *stopFlag = 1;
}
} // namespace

bool OnTerminal(FILE* out) {
    const char* term = std::getenv("TERM");
    return isatty(fileno(out)) && term && std::strcmp(term, "dumb") != 0;
}

void InstallStopHandlers(volatile std::sig_atomic_t* stopRequested) {
    stopFlag = stopRequested;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal ends the run as Ctrl-C does.
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

#endif

} // namespace quorlin::host
