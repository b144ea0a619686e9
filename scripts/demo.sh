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
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
sim_work_dir
# Ctrl-C reaches the host too, which stops and prints its summary; the demo then stops the
# simulator so that its summary follows, and a stop by the user is no failure.
interrupted=0
trap 'interrupted=1' INT

# Two stations, a few per cent of replies lost, replies paced as at 115200 baud.
if ! sim_start "$sim" "$work/sim.log" 10 --stations 1,2 --animate --drop 0.03 --baud 115200 \
    --seed 1; then
    echo "demo: the simulator did not come up; run $sim --pty yourself to see why" >&2
    exit 1
fi
printf '%s' "$sim_banner"

status=0
[[ $interrupted == 1 ]] || "$host" --port "$pty" --baud 115200 --multi-station --duration 15 \
    --write-after 5 --write Y1=1 --write M12=1 --write S3=1 --write D100=1234 \
    --write DRC200=70000 "$root/tools/host/samples/demo.csv" || status=$?

sim_stop
# The simulator's later lines (its summary) are shown after the host's.
tail -n +"$((sim_banner_lines + 1))" "$work/sim.log"
if [[ $interrupted == 1 ]]; then
    echo "demo: stopped by Ctrl-C"
    exit 0
fi
exit "$status"
