#ifndef QUORLIN_FUZZ_FUZZTOOLS_H
#define QUORLIN_FUZZ_FUZZTOOLS_H

// What the targets of the tools' parsers share: the driver's own address check, as the host
// hands it to its parsers, and a check that aborts loudly, so that the fuzzer keeps the input.
#include "tools/host/loader/DriverLoader.h"

#include <quorlin/Quorlin.h>

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline quorlin::host::AddressCheck AddressCheck() {
    return [](const QString& type, const QString& text, int* address, int extent, int kind) {
        return CheckAddrCorrect(type, text, address, extent, 1, kind);
    };
}

inline void Require(bool holds, const char* what, const QString& about) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s: %s\n", what, qPrintable(about));
    std::abort();
}

/** A message the tools print: one line, never empty. */
inline void RequireOneLine(const QString& message, const QString& about) {
    Require(!message.isEmpty(), "a refusal without a message", about);
    Require(!message.contains(QLatin1Char('\n')), "a message of more than one line",
            about + QLatin1String(" -> ") + message);
}

} // namespace fuzz

#endif
