#!/usr/bin/env bash
# Builds the benchmarks (Release, Qt 6) in build-bench/, runs them and the line measurement, and
# prints the table of ratios with their goals last. Arguments go to quorlin-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build tools test bench

# shellcheck source=scripts/lib.sh
source scripts/lib.sh
jobs=$(quorlin_jobs)
build="build-bench"
echo "bench: building in $build (Release, Qt 6) ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLIN_QT_MAJOR=6 \
    -DQUORLIN_BUILD_BENCH=ON -DQUORLIN_BUILD_TOOLS=ON -DQUORLIN_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs" --target quorlin-bench >/dev/null

table="$build/bench-table.tsv"
line_row="$build/bench-line.tsv"
timeout_rows="$build/bench-timeout.tsv"
rm -f "$table" "$line_row" "$timeout_rows"
status=0
"$build/bench/quorlin-bench" --table="$table" "$@" || status=$?
[[ -s $table ]] || exit "$status"

echo
echo "bench: line utilisation, the host polling the simulator at 115200 baud"
pending() {
    printf 'line: host + driver add, of the wire time\tn/a\t< 3%%\tpending\t%s\n' "$1" >"$line_row"
}
if ! cmake --build "$build" -j "$jobs" --target quorlin-sim quorlin-host quorlin-line-probe \
    >"$build/bench-tools.log" 2>&1; then
    echo "bench: the simulator or the host does not build yet (see $build/bench-tools.log)"
    pending "the simulator or the host did not build"
elif ! scripts/bench-line.sh --build "$build" --row "$line_row"; then
    pending "scripts/bench-line.sh failed, see above"
    status=1
fi

echo
echo "bench: scan time with replies lost, fixed 100 ms and learned timeouts"
if [[ ! -x $build/tools/host/quorlin-host ]]; then
    printf 'timeout auto: replies lost / none\tn/a\t<= 1.5x\tpending\tthe host did not build\n' \
        >"$timeout_rows"
elif ! scripts/bench-timeout.sh --build "$build" --row "$timeout_rows"; then
    [[ -s $timeout_rows ]] ||
        printf 'timeout auto: replies lost / none\tn/a\t<= 1.5x\tpending\tscripts/bench-timeout.sh failed, see above\n' \
            >"$timeout_rows"
    status=1
fi

echo
echo "bench: the MQTT gateway against a mosquitto of its own"
mqtt_rows="$build/bench-mqtt.tsv"
rm -f "$mqtt_rows"
if [[ ! -x $build/tools/host/quorlin-host ]]; then
    printf 'mqtt: scan with --mqtt / without\tn/a\t<= 1.02x\tpending\tthe host did not build\n' \
        >"$mqtt_rows"
elif ! scripts/bench-mqtt.sh --build "$build" --row "$mqtt_rows"; then
    [[ -s $mqtt_rows ]] ||
        printf 'mqtt: scan with --mqtt / without\tn/a\t<= 1.02x\tpending\tscripts/bench-mqtt.sh failed, see above\n' \
            >"$mqtt_rows"
    status=1
fi

echo
echo "Quorlin benchmarks: ratios of one run on $(nproc) cores (fastest of the repetitions)"
cat "$table" "$line_row" "$timeout_rows" "$mqtt_rows" | awk -F'\t' '
    BEGIN { printf "%-48s %-8s %-8s %-8s %s\n", "measure", "ratio", "goal", "result", "times" }
    { printf "%-48s %-8s %-8s %-8s %s\n", $1, $2, $3, $4, $5 }'
exit "$status"
