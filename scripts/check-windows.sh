#!/usr/bin/env bash
# Compiles every source of a configured Linux build for Windows, syntax only: the MinGW-w64
# compiler (which sets _WIN32 and the other Windows defines itself) replays the build's compile
# commands against the build machine's Qt headers. A POSIX-only include, or a definition marked
# dllimport, fails here without a Windows Qt. Targets and sources with no Windows port are
# skipped.
# Usage: scripts/check-windows.sh BUILD_DIR   (make test-windows, on build-qt6)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"

build=${1:-}
jobs=$(quorlin_jobs)
compiler=x86_64-w64-mingw32-g++-posix
"$root/scripts/install-deps.sh" windows

if [[ ! -f "$build/compile_commands.json" || ! -f "$build/posix-only.txt" ]]; then
    echo "check-windows: '$build' is not a configured build; configure it with cmake first" >&2
    exit 2
fi

work=$build/windows-check
rm -rf "$work"
mkdir -p "$work/include"
work=$(realpath "$work")
# GoogleTest's headers without the rest of /usr/include, whose C library is the build machine's.
ln -s /usr/include/gtest "$work/include/gtest"
include=$work/include

mapfile -t skipped <"$build/posix-only.txt"
is_skipped() {
    local t
    for t in "${skipped[@]}"; do [[ -n "$t" && "$t" == "$1" ]] && return 0; done
    return 1
}

# One make rule per source, so that the sources are checked in parallel and all errors show.
makefile=$work/Makefile
rules=()
count=0
while IFS= read -r -d '' dir && IFS= read -r -d '' file && IFS= read -r -d '' command; do
    eval "args=($command)"
    keep=()
    object=
    for ((i = 1; i < ${#args[@]}; i++)); do
        case "${args[i]}" in
        -o) object=${args[i + 1]} && ((i += 1)) ;;
        -c | -MT | -MF) ((i += 1)) ;;
        -MD | -fPIC | -fPIE | -g | -O* | -DGTEST_HAS_PTHREAD=*) ;;
        *) keep+=("${args[i]}") ;;
        esac
    done
    target=$(sed -E 's|.*CMakeFiles/([^/]+)\.dir/.*|\1|' <<<"$object")
    { is_skipped "$target" || is_skipped "$file"; } && continue
    count=$((count + 1))
    log=$(printf '%q' "$work/$count.log")
    line="echo '# '$(printf '%q' "$file") >$log && cd $(printf '%q' "$dir") && "
    line+="$compiler -fsyntax-only -H $(printf '%q ' "${keep[@]}")"
    line+="-isystem $(printf '%q' "$include") $(printf '%q' "$file") 2>>$log"
    line+=" || { sed -e '/^Multiple include guards/,\$d' -e '/^\\.\\.* /d' $log >&2; exit 1; }"
    rules+=("check$count:" "	@${line//\$/\$\$}")
done < <(jq -j '.[] | .directory, "\u0000", .file, "\u0000", .command, "\u0000"' \
    "$build/compile_commands.json")

{
    printf 'all:'
    for ((n = 1; n <= count; n++)); do printf ' check%d' "$n"; done
    printf '\n.PHONY: all\n'
    printf '%s\n' "${rules[@]}"
} >"$makefile"

status=0
make -s -k -j "$jobs" -f "$makefile" || status=1

# MinGW has its own unistd.h, pthread.h and a few more, which other Windows compilers lack: a
# project file that includes one of them directly counts as a failure too.
awk -v root="$root/" -v shim="$include/" '
    /^# / { source = substr($0, 3); next }
    /^\.+ / {
        depth = index($0, " ") - 1
        path = substr($0, depth + 2)
        stack[depth] = path
        includer = depth == 1 ? source : stack[depth - 1]
        if (index(includer, root) == 1 && index(includer, shim) != 1 &&
            path ~ /\/(unistd|pthread|sched|semaphore|dirent|libgen|strings|getopt|ftw)\.h$|\/sys\/(time|param|file|unistd)\.h$/) {
            header = path
            sub(/.*\/include\//, "", header)
            message = includer ": includes <" header ">, which only POSIX systems and MinGW have"
            if (!(message in seen)) print message
            seen[message] = found = 1
        }
    }
    END { exit found }' "$work"/*.log >&2 || status=1

if ((status != 0)); then
    echo "check-windows: the sources above do not build for Windows; keep POSIX calls behind" \
        "#if !defined(_WIN32)" >&2
    exit 1
fi
echo "check-windows: $count sources compile for Windows (syntax only)"
