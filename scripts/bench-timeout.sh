#!/usr/bin/env bash
# Fresh values on a faulty line: the reference host polls the demo screen from the simulator on
# a pseudo-terminal, paced as a line at 115200 baud with a turnaround of 3 ms, with no replies
# lost, 3% and 10% lost, once with the fixed 100 ms timeout of `make demo` and once with
# --timeout-ms auto. Prints the mean and 95th-percentile scan times (the first scan left out)
# and how far lost replies stretch the scan with auto, against the goals.
#
# Usage: scripts/bench-timeout.sh [--build DIR] [--scans N] [--row FILE]
#   --build DIR  build folder with tools/sim/quorlin-sim and tools/host/quorlin-host
#                (default build-bench)
#   --scans N    scans of each run (default 100)
#   --row FILE   also write the result as tab-separated table rows to FILE
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
build=$root/build-bench
scans=100
row_file=
baud=115200
turnaround_ms=3
screen=$root/tools/host/samples/demo.csv

fail() {
    echo "bench-timeout: $*" >&2
    exit 2
}

while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=${2:?}; shift 2 ;;
    --scans) scans=${2:?}; shift 2 ;;
    --row) row_file=${2:?}; shift 2 ;;
    *) fail "unknown argument '$1'; usage: scripts/bench-timeout.sh [--build DIR] [--scans N] [--row FILE]" ;;
    esac
done
[[ $scans =~ ^[0-9]+$ && $scans -ge 20 ]] || fail "--scans '$scans' is not a number of at least 20"

bench_programs "$build"
[[ -r $screen ]] || fail "sample screen $screen not found"

sim_work_dir

json() { # json FILE KEY: a number at the top level of the host's report
    sed -n "s/^    \"$2\": *\\([-0-9.]*\\),*$/\\1/p" "$1" | head -1
}

# run MODE DROP: one run; leaves "mean p95 retries" of its scans in $work/result.
run() {
    local timeout=$1 drop=$2 report=$work/$1-$2.json status=0
    sim_start "$sim" "$work/sim.log" 10 --stations 1,2 --baud "$baud" \
        --turnaround-ms "$turnaround_ms" --drop "$drop" --seed 7 ||
        fail "the simulator did not come up; run $sim --pty yourself to see why"
    "$host" --port "$pty" --baud "$baud" --multi-station --timeout-ms "$timeout" \
        --scans "$scans" --refresh-ms 600000 --report "$report" "$screen" >"$work/host.log" 2>&1 ||
        status=$?
    sim_stop
    [[ $status -eq 0 ]] || fail "the host failed (exit $status): $(tail -1 "$work/host.log")"
    [[ $(json "$report" scans) -eq $scans ]] || fail "the host did not finish $scans scans"
    echo "$(json "$report" meanScanMs) $(json "$report" p95ScanMs) $(json "$report" retries)" \
        >"$work/result"
}

declare -A mean p95
echo "bench-timeout: $scans scans of $(basename "$screen") for each of 6 runs (about 3 minutes) ..."
for timeout in 100 auto; do
    for drop in 0 0.03 0.1; do
        run "$timeout" "$drop"
        read -r m p r <"$work/result"
        mean[$timeout/$drop]=$m
        p95[$timeout/$drop]=$p
        printf 'bench-timeout: --timeout-ms %-4s %3s%% of replies lost: mean %6.1f ms, p95 %4d ms a scan (%d retries)\n' \
            "$timeout" "$(awk -v d="$drop" 'BEGIN { print d * 100 }')" "$m" "$p" "$r"
    done
done

# ratio MODE DROP: the mean scan time against the same mode's without faults.
ratio() { awk -v a="${mean[$1/$2]}" -v b="${mean[$1/0]}" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }

echo
printf 'bench-timeout: %-28s %12s %12s %12s\n' "scan time, mean / p95 (ms)" "none lost" "3% lost" "10% lost"
for timeout in 100 auto; do
    label="--timeout-ms $timeout"
    printf 'bench-timeout: %-28s %5.0f / %-4d %5.0f / %-4d %5.0f / %-4d\n' "$label" \
        "${mean[$timeout/0]}" "${p95[$timeout/0]}" "${mean[$timeout/0.03]}" "${p95[$timeout/0.03]}" \
        "${mean[$timeout/0.1]}" "${p95[$timeout/0.1]}"
done
auto3=$(ratio auto 0.03)
auto10=$(ratio auto 0.1)
echo "bench-timeout: auto, 3% lost: ${auto3}x the scan time without faults (goal <= 1.2x, $(met "$auto3" 1.2))"
echo "bench-timeout: auto, 10% lost: ${auto10}x the scan time without faults (goal <= 1.5x, $(met "$auto10" 1.5))"
echo "bench-timeout: fixed 100 ms: $(ratio 100 0.03)x at 3%, $(ratio 100 0.1)x at 10%"

if [[ -n $row_file ]]; then
    {
        printf 'timeout auto: 3%% replies lost / none\t%sx\t<= 1.2x\t%s\t%.1f vs %.1f ms a scan, p95 %d vs %d\n' \
            "$auto3" "$(met "$auto3" 1.2)" "${mean[auto/0.03]}" "${mean[auto/0]}" "${p95[auto/0.03]}" "${p95[auto/0]}"
        printf 'timeout auto: 10%% replies lost / none\t%sx\t<= 1.5x\t%s\t%.1f vs %.1f ms a scan, p95 %d vs %d\n' \
            "$auto10" "$(met "$auto10" 1.5)" "${mean[auto/0.1]}" "${mean[auto/0]}" "${p95[auto/0.1]}" "${p95[auto/0]}"
        printf '  fixed 100 ms: 3%% / 10%% lost vs none\t%sx %sx\t-\tinfo\t%.1f / %.1f vs %.1f ms a scan\n' \
            "$(ratio 100 0.03)" "$(ratio 100 0.1)" "${mean[100/0.03]}" "${mean[100/0.1]}" "${mean[100/0]}"
    } >"$row_file"
fi
[[ $(met "$auto3" 1.2) == met && $(met "$auto10" 1.5) == met ]]
