#!/usr/bin/env bash
# The host against a simulator that streams without pause over TCP (--flood KIND: random bytes
# or whole frames), for SECONDS: the host's resident memory at start and every 10 s, the bytes
# it took in, and whether the run ended on time, by --duration or by SIGINT (STOP).
#
# Usage: scripts/flood.sh [KIND] [SECONDS] [STOP] [BUILD_DIR]
#   KIND random or frames (default frames); SECONDS default 300; STOP duration (default) or
#   sigint; BUILD_DIR (or $QUORLIN_BUILD_DIR, default build-qt6) must be built already.
set -euo pipefail

kind=${1:-frames}
seconds=${2:-300}
stop=${3:-duration}
build=${4:-${QUORLIN_BUILD_DIR:-build-qt6}}
sim=$build/tools/sim/quorlin-sim
host=$build/tools/host/quorlin-host
work=$(mktemp -d)
sim_pid=
host_pid=
cleanup() {
    [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$sim" --tcp 0 --flood "$kind" --seed 1 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q 'listening on' "$work/sim.out" && break
    sleep 0.1
done
address=$(sed -n 's/^quorlin-sim: listening on //p' "$work/sim.out")
[[ -n $address ]] || { echo "flood: the simulator did not start" >&2; exit 1; }

run_for=()
[[ $stop == duration ]] && run_for=(--duration "$seconds")
start=$(date +%s.%N)
"$host" --tcp "$address" --read D100 --report "$work/report.json" "${run_for[@]}" \
    >"$work/host.out" 2>&1 &
host_pid=$!

rss() { awk '/^VmRSS/ {print $2}' "/proc/$host_pid/status" 2>/dev/null || true; }
received() { awk '/^rchar/ {print $2}' "/proc/$host_pid/io" 2>/dev/null || true; }
sleep 1
first=$(rss)
max=$first
bytes=0
echo "flood $kind: host RSS at start $first kB"
for ((t = 10; t <= seconds; t += 10)); do
    sleep "$(awk -v t="$t" -v s="$start" -v now="$(date +%s.%N)" 'BEGIN {d = s + t - now; print (d > 0 ? d : 0)}')"
    kill -0 "$host_pid" 2>/dev/null || break
    now=$(rss)
    bytes=$(received)
    [[ -n $now ]] || break
    ((now > max)) && max=$now
    echo "  ${t} s: RSS $now kB, $bytes bytes read"
done
if [[ $stop == sigint ]]; then
    signalled=$(date +%s.%N)
    kill -INT "$host_pid"
fi
set +e
wait "$host_pid"
status=$?
set -e
host_pid=
ended=$(date +%s.%N)
late=$(sed -n 's/.*"lateBytes": *\([0-9]*\).*/\1/p' "$work/report.json" | head -1)
echo "flood $kind, $seconds s, stopped by $stop: exit status $status"
echo "  RSS start $first kB, max $max kB"
echo "  bytes read $bytes (stray bytes in the report: ${late:-none})"
if [[ $stop == sigint ]]; then
    awk -v a="$signalled" -v b="$ended" 'BEGIN {printf "  ended %.0f ms after SIGINT\n", (b - a) * 1000}'
else
    awk -v a="$start" -v b="$ended" -v s="$seconds" \
        'BEGIN {printf "  ended %.2f s after start (--duration %d)\n", b - a, s}'
fi
grep -E '^(summary|late answers):' "$work/host.out" | cut -c1-200 || true
