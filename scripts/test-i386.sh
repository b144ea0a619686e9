#!/usr/bin/env bash
# Builds the library and its unit tests for 32-bit x86, the host runtime's word size, and runs
# them. Qt 5, because its QString and QByteArray are one pointer like the host's Qt 4 (Qt 6's are
# three), so the records get the host's own layout.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test i386

# shellcheck source=scripts/lib.sh
source scripts/lib.sh
jobs=$(quorlin_jobs)

dir=build-i386
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake -DQUORLIN_QT_MAJOR=5 \
    -DQUORLIN_BUILD_TOOLS=OFF -DQUORLIN_BUILD_BENCH=OFF -DQUORLIN_BUILD_FUZZ=OFF
cmake --build "$dir" -j "$jobs"
(cd "$dir" && ctest --output-on-failure -j "$jobs")
echo "test-i386: passed"
