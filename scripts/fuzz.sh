#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, Qt 6, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs them.
# Usage: scripts/fuzz.sh smoke          replay the seed corpora and tests/fuzz-regressions/, then
#                                       run each target for about 20 s
#        scripts/fuzz.sh run [SECONDS]  run each target SECONDS (default 300) on its working corpus
#                                       in fuzz/corpus-work/; crash, timeout, out-of-memory and leak
#                                       inputs are kept in tests/fuzz-regressions/<target>/
# Prints a summary per target and exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
smoke) seconds=20 ;;
run)
    seconds=${2:-300}
    [[ $seconds =~ ^[1-9][0-9]*$ ]] || {
        echo "fuzz: '${seconds}' is not a number of seconds; use e.g. scripts/fuzz.sh run 300" >&2
        exit 2
    }
    ;;
*)
    echo "fuzz: unknown mode '${mode}'; use scripts/fuzz.sh smoke or scripts/fuzz.sh run [SECONDS]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh build test fuzz

# shellcheck source=scripts/lib.sh
source scripts/lib.sh
jobs=$(quorlin_jobs)
build="build-fuzz"
targets=(fuzz_replies fuzz_host_calls fuzz_address_tools fuzz_capture_decoder)
targets+=(fuzz_screen_file fuzz_host_args fuzz_typed_commands fuzz_sim_commands)
targets+=(fuzz_linked_libraries)
# Inputs longer than the default: whole small libraries, whose dynamic section or import table
# lies past the first 8 KiB.
declare -A max_len=([fuzz_linked_libraries]=81920)
targets+=(fuzz_mqtt_command fuzz_mqtt_topic)

echo "fuzz: building ${targets[*]} in $build/"
mkdir -p "$build"
if ! {
    cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUORLIN_QT_MAJOR=6 -DQUORLIN_BUILD_FUZZ=ON \
        -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_TOOLS=OFF -DQUORLIN_BUILD_BENCH=OFF &&
        cmake --build "$build" -j "$jobs" --target fuzz_targets
} >"$build/build.log" 2>&1; then
    tail -n 30 "$build/build.log" >&2
    echo "fuzz: the build failed; the whole log is in $build/build.log" >&2
    exit 1
fi

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Inputs of the targets stay small (set-up and a bounded number of calls); a healthy input takes
# milliseconds, so ten seconds is a hang.
flags=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1)

# The status line libFuzzer prints last: "#N DONE cov: C ft: F corp: K/S ...".
field() { grep -Eo "$1: [0-9]+" <<<"$2" | tail -n 1 | grep -Eo '[0-9]+$' || echo '?'; }

status=0
summary=()
for t in "${targets[@]}"; do
    bin=$build/fuzz/$t
    seeds=fuzz/corpus/$t
    regressions=tests/fuzz-regressions/$t
    artifacts=$build/artifacts/$t
    log=$build/$t.log
    rm -rf "$artifacts"
    mkdir -p "$artifacts" "$regressions"
    found=0
    flags+=(-max_len="${max_len[$t]:-8192}") # libFuzzer takes the last -max_len given

    if [[ $mode == smoke ]]; then
        mapfile -t inputs < <(find "$seeds" "$regressions" -type f ! -name .gitkeep | sort)
        echo "fuzz: $t: replaying ${#inputs[@]} seed and regression inputs"
        if ((${#inputs[@]} > 0)) &&
            ! "$bin" "${flags[@]}" -artifact_prefix="$artifacts/" "${inputs[@]}" >"$build/$t.replay.log" 2>&1; then
            echo "fuzz: $t: a committed input fails; see $build/$t.replay.log" >&2
            found=1
        fi
        work=$(mktemp -d)
    else
        work=fuzz/corpus-work/$t
        mkdir -p "$work"
    fi

    echo "fuzz: $t: fuzzing for ${seconds} s"
    rc=0
    "$bin" "${flags[@]}" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
        "$work" "$seeds" "$regressions" >"$log" 2>&1 || rc=$?
    [[ $mode == smoke ]] && rm -rf "$work"

    mapfile -t findings < <(find "$artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' \
        -o -name 'oom-*' -o -name 'leak-*' \) | sort)
    if ((rc != 0 || ${#findings[@]} > 0)); then
        found=$((found + ${#findings[@]}))
        ((found == 0)) && found=1
        grep -E 'ERROR|runtime error|broken promise|SUMMARY' "$log" | head -n 5 >&2 || true
        if [[ $mode == run ]]; then
            kept=0
            for f in "${findings[@]}"; do
                # An input that is already a regression input failed again; keep one copy.
                known=0
                for r in "$regressions"/*; do cmp -s "$f" "$r" && known=1 && break; done
                ((known)) || { cp "$f" "$regressions/" && kept=$((kept + 1)); }
            done
            echo "fuzz: $t: kept $kept new input(s) in $regressions/; log in $log" >&2
        else
            echo "fuzz: $t: found a fault; inputs in $artifacts/, log in $log" >&2
        fi
    fi
    ((found > 0)) && status=1

    status_line=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    execs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" | grep -Eo '[0-9]+$' ||
        grep -Eo '^#[0-9]+' <<<"$status_line" | tr -d '#' || echo '?')
    corpus=$(grep -Eo 'corp: [0-9]+' <<<"$status_line" | grep -Eo '[0-9]+$' || echo '?')
    summary+=("$(printf '%-20s %10s executions  cov %6s  ft %6s  corpus %6s  findings %s' \
        "$t" "$execs" "$(field cov "$status_line")" "$(field ft "$status_line")" "$corpus" "$found")")
done

echo
echo "fuzz $mode summary (${seconds} s per target):"
printf '  %s\n' "${summary[@]}"
if ((status != 0)); then
    echo "fuzz: findings above; fix them and keep each input as a regression under tests/fuzz-regressions/" >&2
fi
exit $status
