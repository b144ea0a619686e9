// A library that passes for a driver built against the other Qt major version: it names that
// version's QtCore (a stand-in, OtherQtCore.cpp) among its dependencies, as a real build would.
// The host must refuse it before loading it, so nothing here ever runs.
extern int OtherQtCoreVersion();

extern "C" __attribute__((visibility("default"))) int SetComInfo() {
    return OtherQtCoreVersion();
}
