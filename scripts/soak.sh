#!/usr/bin/env bash
# The soak: the reference host with a random workload of writes on every writable type of three
# stations, against the simulator with faults, for SECONDS (default 60); then every outcome is
# checked against the simulator's memory and the host's resident memory against its warm-up.
# Profiles (--profile, default replies):
#   replies   10% of the replies dropped and 5% each corrupted, truncated and from the wrong
#             station;
#   requests  5% of the requests lost and 5% damaged on the way in, so that the PLC never acts on
#             them, 5% of the replies late by 60 to 90 ms (the host waits 50), and 3% each of the
#             replies dropped, corrupted and truncated.
#
# Usage: scripts/soak.sh [--no-build] [--profile NAME] [SECONDS] [BUILD_DIR]
#   BUILD_DIR (or $QUORLIN_BUILD_DIR, default build-qt6) must be configured already; it is
#   brought up to date with `cmake --build` unless --no-build is given.
#   $QUORLIN_SOAK_SEED (default 1) seeds both the faults and the workload;
#   $QUORLIN_SOAK_RATE (default 20) is the workload's write calls per second;
#   $QUORLIN_SOAK_KEEP names a folder that keeps the run's files (they are also kept on failure).
set -euo pipefail

build_first=1
profile=replies
while [[ ${1:-} == --* ]]; do
    case $1 in
    --no-build) build_first=0; shift ;;
    --profile) profile=${2:-}; shift 2 || shift ;;
    *) break ;;
    esac
done
case $profile in
replies) faults=(--drop 0.10 --corrupt 0.05 --truncate 0.05 --wrong-station 0.05) ;;
requests)
    faults=(--drop-request 0.05 --corrupt-request 0.05 --late 0.05 --late-ms 60:90 --drop 0.03
        --corrupt 0.03 --truncate 0.03) ;;
*)
    echo "soak: --profile \"$profile\" is not a profile; give replies or requests" >&2
    exit 2
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
seconds=${1:-60}
build=${2:-${QUORLIN_BUILD_DIR:-$root/build-qt6}}
seed=${QUORLIN_SOAK_SEED:-1}
rate=${QUORLIN_SOAK_RATE:-20}
if [[ $# -gt 2 || ! $seconds =~ ^[0-9]+$ || $seconds -lt 5 ]]; then
    echo "soak: usage: scripts/soak.sh [--no-build] [--profile NAME] [SECONDS] [BUILD_DIR]; SECONDS a whole number of at least 5" >&2
    exit 2
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "soak: $build is not a configured build folder; run make (or cmake -S . -B $build) first" >&2
    exit 2
fi
if ((build_first)); then
    if ! cmake --build "$build" --target quorlin-sim quorlin-host quorlin-soak-check >/dev/null; then
        echo "soak: building $build failed (errors above); fix them and run again" >&2
        exit 2
    fi
fi
qt=$(sed -n 's/^QUORLIN_QT_MAJOR:[A-Z]*=//p' "$build/CMakeCache.txt")
sim=$build/tools/sim/quorlin-sim
host=$build/tools/host/quorlin-host
check=$build/tests/soak/quorlin-soak-check
for program in "$sim" "$host" "$check"; do
    if [[ ! -x $program ]]; then
        echo "soak: $program not found; build $build first (make soak does)" >&2
        exit 2
    fi
done
screen=$root/tools/host/samples/soak.csv
preset=$root/tools/host/samples/soak-preset.txt

if [[ -n ${QUORLIN_SOAK_KEEP:-} ]]; then
    work=$QUORLIN_SOAK_KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d)
fi
keep=${QUORLIN_SOAK_KEEP:+1}

cleanup() {
    sim_stop
    if [[ -z $keep ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    keep=1
    echo "soak: files of the run kept in $work"
    echo "soak: FAILED: $*"
    exit 1
}

# A signal shows as an exit status above 128.
ended() {
    local what=$1 status=$2
    if ((status > 128)); then
        echo "$what crashed with signal $((status - 128))"
    else
        echo "$what exited with status $status"
    fi
}

echo "soak: $seconds s, $profile profile, seed $seed, $rate write calls/s, build $build (Qt ${qt:-?})"
# The trace is how the checker tells clean replies from faulty ones.
sim_start "$sim" "$work/sim.log" 30 --stations 1,2,3 --preset "$preset" "${faults[@]}" \
    --seed "$seed" --dump "$work/dump.txt" --trace ||
    fail "the simulator did not come up; run $sim --pty yourself to see why"
head -n 1 <<<"$sim_banner"

# Short timeouts keep many frames in the run; one retry gives both outcomes of a write.
hoststatus=0
{
    "$host" --port "$pty" --multi-station --max-per-request 4 --retries 1 --timeout-ms 50 \
        --inter-byte-ms 20 --duration "$seconds" --workload "$rate" --seed "$seed" \
        --journal "$work/journal.jsonl" --report "$work/report.json" "$screen" || hoststatus=$?
    echo "$hoststatus" >"$work/host.status"
} 2>&1 | tee "$work/host.log" | { grep --line-buffered -E 'workload:|^summary:|^late answers:|line lost|line back|quorlin-host:' || true; } |
    sed -u 's/^/soak: host: /'
hoststatus=$(cat "$work/host.status")

sim_stop
{ grep -E '^quorlin-sim: (stopped|[0-9]+ requests|no reply|faults|request faults)' "$work/sim.log" || true; } |
    sed 's/^/soak: sim: /'

# On a line this faulty some reads may be given up until the end, and the host says so with 3:
# an honest end, which the checker's comparison of values still judges.
if ((hoststatus == 3)); then
    echo "soak: the host ended with 3 (values stale or never read at the end):"
    { grep -E '^(never read|stale|never answered):' "$work/host.log" || true; } | sed 's/^/soak:   /'
else
    ((hoststatus == 0)) || fail "$(ended "the host" "$hoststatus"); see $work/host.log"
fi
((simstatus == 0)) || fail "$(ended "the simulator" "$simstatus"); see $work/sim.log"

warmup=$((seconds / 3 < 10 ? seconds / 3 : 10))
checkstatus=0
"$check" --journal "$work/journal.jsonl" --report "$work/report.json" --dump "$work/dump.txt" \
    --preset "$preset" --sim-log "$work/sim.log" --warm-up "$warmup" >"$work/check.log" || checkstatus=$?
if ((checkstatus != 0)); then
    keep=1
    # The checker's last line says what failed; it stays the last line.
    head -n -1 "$work/check.log"
    echo "soak: files of the run kept in $work"
    tail -n 1 "$work/check.log"
    exit 1
fi
cat "$work/check.log"
if [[ -n ${QUORLIN_SOAK_KEEP:-} ]]; then echo "soak: files of the run kept in $work"; fi
