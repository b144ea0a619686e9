#!/usr/bin/env bash
# The MQTT gateway's cost, against a mosquitto started here on a free loopback port:
#  1. scan time on the demo screen (simulator on a pseudo-terminal, paced at 115200 baud) with
#     --mqtt against without;
#  2. latency from an accepted reply (the payload's "ts") to a subscriber's receipt, p50, p99;
#  3. scan time while the broker is stopped (SIGSTOP) against without --mqtt;
#  4. changes per second published without loss on a 2,000-register screen, the simulator
#     unpaced over TCP, every register changed 200 times a second.
#
# Usage: scripts/bench-mqtt.sh [--build DIR] [--scans N] [--seconds S] [--row FILE]
#   --build DIR   build folder with tools/sim/quorlin-sim and tools/host/quorlin-host
#                 (default build-bench)
#   --scans N     scans of each demo run (default 400)
#   --seconds S   length of the 2,000-register run (default 10)
#   --row FILE    also write the results as tab-separated table rows to FILE
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
build=$root/build-bench
scans=400
seconds=10
row_file=
baud=115200
screen=$root/tools/host/samples/demo.csv

fail() {
    echo "bench-mqtt: $*" >&2
    exit 2
}

while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=${2:?}; shift 2 ;;
    --scans) scans=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --row) row_file=${2:?}; shift 2 ;;
    *) fail "unknown argument '$1'; usage: scripts/bench-mqtt.sh [--build DIR] [--scans N] [--seconds S] [--row FILE]" ;;
    esac
done
[[ $scans =~ ^[0-9]+$ && $scans -ge 20 ]] || fail "--scans '$scans' is not a number of at least 20"
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 2 ]] || fail "--seconds '$seconds' is not a number of at least 2"

bench_programs "$build"
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[[ -x $mosquitto ]] && command -v mosquitto_sub >/dev/null ||
    fail "mosquitto and mosquitto_sub not found; run scripts/install-deps.sh test"
"$host" --help 2>/dev/null | grep -q -- '--mqtt ' ||
    fail "$host has no --mqtt; build it with libmosquitto-dev installed"

sim_work_dir
brokerpid=
subpid=
cleanup() {
    [[ -n $subpid ]] && kill "$subpid" 2>/dev/null
    if [[ -n $brokerpid ]]; then
        kill -CONT "$brokerpid" 2>/dev/null
        kill "$brokerpid" 2>/dev/null
        wait "$brokerpid" 2>/dev/null
    fi
    sim_stop
    rm -rf "$work"
}
trap cleanup EXIT

json() { # json FILE KEY: a number at the top level of the host's report
    sed -n "s/^    \"$2\": *\\([-0-9.]*\\),*$/\\1/p" "$1" | head -1
}
json_mqtt() { # json_mqtt FILE KEY: a number of the report's "mqtt" object
    sed -n "s/^        \"$2\": *\\([-0-9.]*\\),*$/\\1/p" "$1" | head -1
}

# The broker: its own config, anonymous, on a free loopback port; stopped by its process id.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/mosquitto.conf" <<EOF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous true
persistence false
max_queued_messages 0
max_inflight_messages 0
set_tcp_nodelay true
log_dest none
EOF
"$mosquitto" -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
brokerpid=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "mosquitto did not come up on port $port"
url=mqtt://127.0.0.1:$port

# Starts a subscriber to "$1", each message as "receipt-time payload" in "$2" (live ones only).
start_sub() {
    mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -R -t "$1" -F '%U %p' >"$2" 2>/dev/null &
    subpid=$!
    sleep 0.3
}
# Stops the subscriber once "$1" has stopped growing.
stop_sub() {
    local before=-1 now
    for _ in $(seq 40); do
        now=$(wc -l <"$1")
        [[ $now -eq $before ]] && break
        before=$now
        sleep 0.25
    done
    kill "$subpid" 2>/dev/null || true
    wait "$subpid" 2>/dev/null || true
    subpid=
}

# One demo run of $scans scans with extra host options "$@"; prints its scan time in ms. With
# "stop" first, the broker is stopped as soon as the host is connected, until the run is over.
demo_run() {
    local stop=0 status=0
    [[ ${1:-} == stop ]] && { stop=1; shift; }
    sim_start "$sim" "$work/sim.log" 10 --stations 1,2 --baud "$baud" --seed 1 --animate ||
        fail "the simulator did not come up; run $sim --pty yourself to see why"
    "$host" --port "$pty" --baud "$baud" --multi-station --timeout-ms 500 --scans "$scans" \
        --refresh-ms 600000 --report "$work/run.json" "$@" "$screen" >"$work/host.log" 2>&1 &
    local hostpid=$!
    if [[ $stop -eq 1 ]]; then
        for _ in $(seq 200); do
            grep -q 'mqtt: connected' "$work/host.log" && break
            sleep 0.01
        done
        kill -STOP "$brokerpid"
    fi
    wait "$hostpid" || status=$?
    [[ $stop -eq 1 ]] && kill -CONT "$brokerpid"
    sim_stop
    [[ $status -eq 0 ]] || fail "the host failed (exit $status): $(tail -1 "$work/host.log")"
    # From the first scan's end to the last's: not the start, nor the gateway's last moment
    # for the broker when it is stopped.
    awk -v ms="$(json "$work/run.json" meanScanMs)" 'BEGIN { printf "%.2f\n", ms }'
}

fastest() { printf '%s\n' "$@" | sort -g | head -1; }

echo "bench-mqtt: the demo screen at $baud baud, $scans scans a run, without and with --mqtt ..."
mqtt_demo=(--mqtt "$url" --mqtt-prefix bench/demo)
start_sub 'bench/demo/+/+' "$work/latency.txt"
base=() with=()
for _ in 1 2; do
    base+=("$(demo_run)")
    with+=("$(demo_run "${mqtt_demo[@]}")")
done
stop_sub "$work/latency.txt"
base_ms=$(fastest "${base[@]}")
with_ms=$(fastest "${with[@]}")
echo "bench-mqtt: scan ${base[*]} ms without, ${with[*]} ms with --mqtt"

# Latency: each value's receipt (ns since the epoch) against the time of its reply (ms).
read -r samples p50 p99 < <(awk '/"q":/ && !/"h":true/ {
        match($0, /"ts":[0-9]+/); ts = substr($0, RSTART + 5, RLENGTH - 5)
        print $1 * 1000 - ts }' "$work/latency.txt" | sort -g |
    awk '{ v[NR] = $1 } END {
        if (NR == 0) { print 0, "n/a", "n/a"; exit }
        i50 = int(NR * 0.50 + 0.999); i99 = int(NR * 0.99 + 0.999)
        printf "%d %.2f %.2f\n", NR, v[i50 < 1 ? 1 : i50], v[i99 < 1 ? 1 : i99] }')
echo "bench-mqtt: reply to subscriber, $samples values: p50 $p50 ms, p99 $p99 ms"

echo "bench-mqtt: the demo screen with the broker stopped (SIGSTOP) ..."
stopped=()
for _ in 1 2; do
    stopped+=("$(demo_run stop --mqtt "$url" --mqtt-prefix bench/stopped)")
done
stopped_ms=$(fastest "${stopped[@]}")
echo "bench-mqtt: scan ${stopped[*]} ms with the broker stopped"

echo "bench-mqtt: 2,000 registers over TCP, unpaced, every one changed 200 times a second ..."
awk 'BEGIN { print "# 2,000 registers"; print "D, 0, 2000" }' >"$work/big.csv"
# Sixteen presets, each register's value one more than in the one before: every scan sees
# every register changed.
for v in $(seq 16); do
    echo "1 D0$(printf " $v%.0s" $(seq 2000))"
done >"$work/presets.txt"
mapfile -t presets <"$work/presets.txt"
mkfifo "$work/sim.in"
"$sim" --tcp 0 --seed 1 <"$work/sim.in" >"$work/bigsim.log" 2>&1 &
simpid=$!
exec 5>"$work/sim.in"
for _ in $(seq 100); do
    grep -q 'listening on' "$work/bigsim.log" && break
    sleep 0.05
done
simaddr=$(sed -n 's/^quorlin-sim: listening on //p' "$work/bigsim.log")
[[ -n $simaddr ]] || fail "the simulator did not come up on TCP: $(tail -1 "$work/bigsim.log")"
start_sub 'bench/big/+/+' "$work/big.txt"
(
    end=$((SECONDS + seconds + 5))
    while [[ $SECONDS -lt $end ]]; do
        for line in "${presets[@]}"; do
            echo "$line" >&5 || exit 0
            sleep 0.005
        done
    done
) &
feeder=$!
status=0
"$host" --tcp "$simaddr" --timeout-ms 500 --duration "$seconds" --refresh-ms 600000 \
    --report "$work/big.json" --mqtt "$url" --mqtt-prefix bench/big "$work/big.csv" \
    >"$work/bighost.log" 2>&1 || status=$?
kill "$feeder" 2>/dev/null || true
wait "$feeder" 2>/dev/null || true
exec 5>&-
sim_stop
[[ $status -eq 0 ]] || fail "the host failed on 2,000 registers (exit $status): $(tail -1 "$work/bighost.log")"
stop_sub "$work/big.txt"
published=$(json_mqtt "$work/big.json" publishes)
dropped=$(json_mqtt "$work/big.json" dropped)
received=$(wc -l <"$work/big.txt")
elapsed=$(json "$work/big.json" elapsedMs)
big_scans=$(json "$work/big.json" scans)
lost=$((published - received))
echo "bench-mqtt: $published published, $received received, $dropped dropped, $big_scans scans in $elapsed ms"

awk -v base="$base_ms" -v with="$with_ms" -v stopped="$stopped_ms" -v p50="$p50" -v p99="$p99" \
    -v n="$samples" -v pub="$published" -v rec="$received" -v lost="$lost" -v drop="$dropped" \
    -v ms="$elapsed" -v row="$row_file" '
    function verdict(ok) { return ok ? "met" : "MISSED" }
    BEGIN {
        r1 = with / base; r3 = stopped / base; rate = rec / (ms / 1000)
        lossless = lost == 0 && drop == 0
        printf "bench-mqtt: --mqtt / without %.3fx (goal <= 1.02x), broker stopped / without %.3fx (goal <= 1.05x)\n", r1, r3
        printf "bench-mqtt: reply to subscriber p50 %s ms, p99 %s ms (goal p99 <= 5 ms)\n", p50, p99
        printf "bench-mqtt: %.0f changes/s published, %s\n", rate, lossless ? "none lost" : lost " lost, " drop " dropped"
        if (row == "") exit
        printf "mqtt: scan with --mqtt / without\t%.3fx\t<= 1.02x\t%s\t%.2f ms vs %.2f ms a scan, demo\n", r1, verdict(r1 <= 1.02), with, base > row
        printf "mqtt: reply to subscriber, p99\t%s ms\t<= 5 ms\t%s\tp50 %s ms, %d values, loopback\n", p99, verdict(p99 != "n/a" && p99 <= 5), p50, n >> row
        printf "mqtt: scan, broker stopped / without\t%.3fx\t<= 1.05x\t%s\t%.2f ms vs %.2f ms a scan, SIGSTOP\n", r3, verdict(r3 <= 1.05), stopped, base >> row
        printf "mqtt: changes/s, 2,000 registers, TCP\t%.0f/s\tno loss\t%s\t%d received of %d, %s dropped\n", rate, verdict(lossless), rec, pub, drop >> row
    }'
