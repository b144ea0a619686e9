#!/usr/bin/env bash
# Line utilisation: the reference host polls the simulator on a pseudo-terminal, the simulator
# holding each reply back as a line at 115200 baud would. Compares the host's scan time with the
# wire time of the same frames (each reply's bytes at the baud rate, 8N1, and the simulator's
# turnaround), as the line probe works it out from the simulator's own pacing.
# The simulator's timer counts whole milliseconds, so a probe that only sends the same requests
# and reads the replies is timed too: the host's scan time minus the probe's is what the host
# and the driver add.
#
# Usage: scripts/bench-line.sh [--build DIR] [--scans N] [--row FILE]
#   --build DIR  build folder with tools/sim/quorlin-sim and tools/host/quorlin-host
#                (default build-bench)
#   --scans N    scans to measure (default 100)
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
stations=1,2

fail() {
    echo "bench-line: $*" >&2
    exit 2
}

while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=${2:?}; shift 2 ;;
    --scans) scans=${2:?}; shift 2 ;;
    --row) row_file=${2:?}; shift 2 ;;
    *) fail "unknown argument '$1'; usage: scripts/bench-line.sh [--build DIR] [--scans N] [--row FILE]" ;;
    esac
done
[[ $scans =~ ^[0-9]+$ && $scans -ge 2 ]] || fail "--scans '$scans' is not a number of at least 2"

probe=$build/bench/quorlin-line-probe
bench_programs "$build" "$probe"
[[ -r $screen ]] || fail "sample screen $screen not found"

sim_work_dir

# Starts the simulator with extra options "$@"; its output goes to $work/sim.log. Sets pty.
start_sim() {
    sim_start "$sim" "$work/sim.log" 10 --stations "$stations" --baud "$baud" \
        --turnaround-ms "$turnaround_ms" --seed 1 "$@" ||
        fail "the simulator did not come up; run $sim --pty yourself to see why"
}

# Runs the host for "$1" scans, report in "$2". The timeout is fixed: this measures what the
# host and the driver add to a clean line, where a learned one would retry on the scheduling
# jitter of a busy machine (scripts/bench-timeout.sh measures the learned one).
run_host() {
    local status=0
    "$host" --port "$pty" --baud "$baud" --multi-station --timeout-ms 500 --scans "$1" \
        --refresh-ms 600000 \
        --report "$2" "$screen" >"$work/host.log" 2>&1 || status=$?
    [[ $status -eq 0 ]] || fail "the host failed (exit $status): $(tail -1 "$work/host.log")"
}

json() { # json FILE KEY: a number at the top level of the host's report
    sed -n "s/^    \"$2\": *\\([-0-9.]*\\),*$/\\1/p" "$1" | head -1
}

# 1. One scan with the simulator's trace on, to learn the replies of a scan.
echo "bench-line: learning the frames of one scan of $(basename "$screen") ..."
start_sim --trace
run_host 1 "$work/one.json"
sim_stop
# The frames as bytes: <STX>, <ETX> and <0xNN> tokens of the trace are one byte each.
awk 'BEGIN { for (i = 32; i < 127; ++i) hex[sprintf("%c", i)] = sprintf("%02X", i) }
     function bytes(s,    out, t) {
         out = ""
         while (length(s) > 0) {
             if (substr(s, 1, 1) == "<" && (t = index(s, ">")) > 0) {
                 t = substr(s, 2, t - 2); s = substr(s, length(t) + 3)
                 sub(/^0[xX]/, "", t)
                 out = out (t == "STX" ? "02" : t == "ETX" ? "03" : t)
             } else {
                 out = out hex[substr(s, 1, 1)]; s = substr(s, 2)
             }
         }
         return out
     }
     $2 == "rx" { request = bytes($3) }
     $2 == "tx" && request != "" { print request, length(bytes($3)) / 2; request = "" }' \
    "$work/sim.log" >"$work/frames"
frames=$(json "$work/one.json" framesSent)
[[ -s $work/frames && $(wc -l <"$work/frames") -eq $frames ]] ||
    fail "the trace does not show one reply per frame ($frames frames); see $sim --help"

# 2. The line and the simulator alone: a host that only sends and reads the same frames.
seconds=$((scans * frames * 5 / 1000))
echo "bench-line: $scans scans with nothing but the frames (about $seconds s) ..."
start_sim
"$probe" --port "$pty" --baud "$baud" --turnaround-ms "$turnaround_ms" --scans "$scans" \
    "$work/frames" >"$work/probe.log" 2>&1 ||
    fail "the line probe failed: $(tail -1 "$work/probe.log")"
sim_stop
probe_ms=$(sed -n 's/^scanMs=//p' "$work/probe.log")
wire_ms=$(sed -n 's/^wireMs=//p' "$work/probe.log")
paced_ms=$(sed -n 's/^pacedMs=//p' "$work/probe.log")

# 3. The reference host with the driver, same frames, same simulator.
echo "bench-line: $scans scans by the host and the driver (about $seconds s) ..."
start_sim
run_host "$scans" "$work/run.json"
sim_stop

elapsed=$(json "$work/run.json" elapsedMs)
first=$(json "$work/run.json" firstScanMs)
done_scans=$(json "$work/run.json" scans)
sent=$(json "$work/run.json" framesSent)
retries=$(json "$work/run.json" retries)
give_ups=$(json "$work/run.json" giveUps)
[[ $done_scans -eq $scans && $retries -eq 0 && $give_ups -eq 0 && $sent -eq $((scans * frames)) ]] ||
    fail "the run was not clean ($done_scans scans, $sent frames, $retries retries, $give_ups give-ups); a loaded machine misses the host's timeouts, try again"

# Per scan: the wire time, and what the simulator's pacing makes of it (its timer counts whole
# milliseconds and rounds each reply's delay up), both from the probe.
awk -v baud="$baud" -v wire="$wire_ms" -v paced="$paced_ms" -v elapsed="$elapsed" \
    -v first="$first" -v scans="$scans" -v frames="$frames" -v probe="$probe_ms" -v row="$row_file" '
    BEGIN {
        scan = (elapsed - first) / (scans - 1)
        ours = (scan - probe) / wire
        printf "bench-line: a scan of %d frames: wire time %.2f ms; the simulator paces it at %.2f ms (its timer counts whole ms)\n", frames, wire, paced
        printf "bench-line: scan time %.2f ms with nothing but the frames, %.2f ms by the host and the driver\n", probe, scan
        printf "bench-line: host + driver add %.1f%% to the wire time (goal < 3%%); the scan takes %.3fx the wire time\n", 100 * ours, scan / wire
        if (row != "") {
            printf "line: host + driver add, of the wire time\t%.1f%%\t< 3%%\t%s\t%.2f ms vs %.2f ms a scan, wire %.2f ms\n", 100 * ours, ours < 0.03 ? "met" : "MISSED", scan, probe, wire > row
            printf "  measured scan / wire time (sim. incl.)\t%.2fx\t-\tinfo\t%d frames a scan, %d scans, %d baud\n", scan / wire, frames, scans, baud >> row
        }
    }'
