#!/usr/bin/env bash
# The demo: a simulated line with two PLCs, polled for about 15 seconds by the reference host,
# with a write of each kind on the way. Builds nothing; `make demo` builds first.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: scripts/demo.sh BUILD_DIR" >&2
    exit 2
fi
build=$1
sim=$build/tools/sim/quorlin-sim
host=$build/tools/host/quorlin-host
for program in "$sim" "$host"; do
    if [[ ! -x $program ]]; then
        echo "demo: $program not found; build first (make demo does)" >&2
        exit 2
    fi
done
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
simpid=

cleanup() {
    if [[ -n $simpid ]] && kill -0 "$simpid" 2>/dev/null; then
        kill -TERM "$simpid" 2>/dev/null || true
        wait "$simpid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two stations, a few per cent of replies lost, replies paced as at 115200 baud.
coproc SIM { exec "$sim" --pty --stations 1,2 --animate --drop 0.03 --baud 115200 --seed 1 2>&1; }
simpid=$SIM_PID
exec 4<&"${SIM[0]}"
pty=
while IFS= read -r -t 10 line <&4; do
    echo "$line"
    if [[ $line == "quorlin-sim: listening on "* ]]; then
        pty=${line#quorlin-sim: listening on }
        break
    fi
done
if [[ -z $pty ]]; then
    echo "demo: the simulator did not come up; run $sim --pty yourself to see why" >&2
    exit 1
fi
# The simulator's later lines (its summary) are shown after the host's.
cat <&4 >"$work/sim.log" &

status=0
"$host" --port "$pty" --baud 115200 --multi-station --timeout-ms 100 --duration 15 \
    --write-after 5 --write Y1=1 --write M12=1 --write S3=1 --write D100=1234 \
    --write DRC200=70000 "$root/tools/host/samples/demo.csv" || status=$?

kill -TERM "$simpid" 2>/dev/null || true
wait "$simpid" 2>/dev/null || true
simpid=
wait
cat "$work/sim.log"
exit "$status"
