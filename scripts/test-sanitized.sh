#!/usr/bin/env bash
# Runs the tests under a sanitizer, Qt 6, and fails on the first finding.
# Usage: scripts/test-sanitized.sh address   whole suite, AddressSanitizer + UndefinedBehaviorSanitizer
#        scripts/test-sanitized.sh thread    the concurrency tests, ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
address) dir=build-asan ;;
thread) dir=build-tsan ;;
*)
    echo "test-sanitized: unknown mode '${mode}'; use address or thread" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh build test fuzz

# shellcheck source=scripts/lib.sh
source scripts/lib.sh
jobs=$(quorlin_jobs)

# g++ links its sanitizer runtimes into shared objects too, which the shared library's
# --no-undefined link needs; clang leaves them out.
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=g++ -DQUORLIN_QT_MAJOR=6 -DQUORLIN_SANITIZE="$mode" \
    -DQUORLIN_BUILD_TOOLS=OFF -DQUORLIN_BUILD_BENCH=OFF -DQUORLIN_BUILD_FUZZ=OFF

# Every finding is fatal; the same options hold while the build lists the tests.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

if [[ $mode == address ]]; then
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
else
    # Only the concurrency tests have anything to say under ThreadSanitizer.
    targets=$(find tests -maxdepth 1 -name '*Concurrency*Test.cpp' -printf '%f\n' | sed 's/\.cpp$//')
    [[ -n $targets ]] || {
        echo "test-sanitized: no tests/*Concurrency*Test.cpp to run; add one or drop the thread run" >&2
        exit 1
    }
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$jobs" --target $targets
    (cd "$dir" && ctest --output-on-failure --no-tests=error -L concurrency)
fi
echo "test-sanitized $mode: no findings"
