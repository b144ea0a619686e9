# Sourced by the scripts: the job count of their builds, and the simulator on a pseudo-terminal,
# started and stopped by its process id. Bash only.

# Parallel jobs of a build: $JOBS when given (make passes its own), else the cores up to 4, as
# the machine is shared.
quorlin_jobs() {
    if [[ -n ${JOBS:-} ]]; then
        echo "$JOBS"
        return
    fi
    local n
    n=$(nproc 2>/dev/null || echo 2)
    echo $((n > 4 ? 4 : n))
}

# bench_programs BUILD [PROGRAM...]: sets sim and host to BUILD's simulator and host and checks
# that they and each further PROGRAM were built; the caller's `fail` says what to build.
bench_programs() {
    local build=$1 flags="-DQUORLIN_BUILD_TOOLS=ON" program
    shift
    sim=$build/tools/sim/quorlin-sim
    host=$build/tools/host/quorlin-host
    (($# > 0)) && flags+=" -DQUORLIN_BUILD_BENCH=ON"
    for program in "$sim" "$host" "$@"; do
        [[ -x $program ]] || fail "$program not found; build with $flags (scripts/bench.sh does)"
    done
}

# sim_work_dir: a fresh folder in $work, removed on exit with the simulator stopped; SIGINT and
# SIGTERM end the script.
sim_work_dir() {
    work=$(mktemp -d)
    trap 'sim_stop; rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM
}

simpid=
simcat=
sim_banner=
sim_banner_lines=0

# sim_start SIM LOG SECONDS ARGS...: starts the simulator SIM on a new pseudo-terminal with
# ARGS and waits up to SECONDS for the line that names it. Sets pty (the path), simpid and
# sim_banner (the lines up to the ready line); everything the simulator prints goes to LOG.
# Returns 1, with the simulator stopped, when it did not come up.
sim_start() {
    local sim=$1 log=$2 seconds=$3 line
    shift 3
    : >"$log"
    coproc SIM { exec "$sim" --pty "$@" 2>&1; }
    simpid=$SIM_PID
    exec 4<&"${SIM[0]}"
    pty=
    sim_banner=
    sim_banner_lines=0
    while IFS= read -r -t "$seconds" line <&4; do
        echo "$line" >>"$log"
        sim_banner+="$line"$'\n'
        sim_banner_lines=$((sim_banner_lines + 1))
        if [[ $line == "quorlin-sim: listening on "* ]]; then
            pty=${line#quorlin-sim: listening on }
            break
        fi
    done
    if [[ -z $pty ]]; then
        exec 4<&-
        sim_stop
        return 1
    fi
    cat <&4 >>"$log" &
    simcat=$!
    exec 4<&-
}

# sim_stop: stops the simulator with SIGTERM and waits until it and its log are done. Sets
# simstatus to its exit status (0 when none was running).
sim_stop() {
    simstatus=0
    if [[ -n $simpid ]]; then
        kill -TERM "$simpid" 2>/dev/null || true
        wait "$simpid" 2>/dev/null || simstatus=$?
    fi
    simpid=
    if [[ -n $simcat ]]; then wait "$simcat" 2>/dev/null || true; fi
    simcat=
}
