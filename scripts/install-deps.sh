#!/usr/bin/env bash
# Installs the Debian packages a target needs, or says exactly what to install when not root.
# Usage: scripts/install-deps.sh GROUP...   (groups: build qt5 tools test bench fuzz i386 windows)
set -euo pipefail

declare -A GROUP=(
    [build]="cmake make g++ qt6-base-dev"
    [qt5]="qtbase5-dev libqt5serialport5-dev"
    [tools]="qt6-serialport-dev libncurses-dev libmosquitto-dev pkg-config"
    [test]="googletest libgtest-dev libgmock-dev tmux mosquitto mosquitto-clients openssl"
    [bench]="libbenchmark-dev valgrind"
    [fuzz]="clang libclang-rt-14-dev"
    [i386]="g++-multilib qtbase5-dev:i386 libgtest-dev:i386"
    [windows]="g++-mingw-w64-x86-64-posix jq"
)

wanted=()
for g in "$@"; do
    [[ -n "${GROUP[$g]:-}" ]] || { echo "install-deps: unknown group '$g'" >&2; exit 2; }
    for p in ${GROUP[$g]}; do wanted+=("$p"); done
done

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# i386 packages (name:i386) need the architecture known to dpkg first.
add_i386=false
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386=true
fi

if [[ $(id -u) -eq 0 ]]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $add_i386 && dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "missing Debian packages; install them with:" >&2
    $add_i386 && echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
