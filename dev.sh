#!/usr/bin/env bash
# Sets up a Debian 12 machine for VEK Controller, builds it, and then either opens the
# program against the built-in wheel simulator (demo) or runs every test (test).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev libgl-dev
    fonts-liberation fonts-dejavu-core fonts-urw-base35 fonts-inter fonts-cabin fontconfig
    xvfb xauth
    socat
)
BUILD_DIR=${VEK_BUILD_DIR:-build}

install_missing() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

configure() {
    # No optimisation: the program is light, and this halves the time of a fresh build.
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE= >/dev/null
}

build() {
    configure
    cmake --build "$BUILD_DIR" --parallel "$@"
}

# The simulator's process and its output file; globals, so that the exit trap still finds
# them after demo() has returned.
SIM_PID=""
SIM_OUTPUT=""

end_demo() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    if [ -n "$SIM_OUTPUT" ]; then rm -f "$SIM_OUTPUT"; fi
}

demo() {
    SIM_OUTPUT=$(mktemp)
    trap end_demo EXIT
    trap 'exit 130' INT TERM
    "$BUILD_DIR/tools/vek-wheel-sim" "$@" >"$SIM_OUTPUT" &
    SIM_PID=$!
    local device=""
    for _ in $(seq 50); do
        device=$(head -n1 "$SIM_OUTPUT")
        if [ -n "$device" ] || ! kill -0 "$SIM_PID" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if [ -z "$device" ]; then
        echo "the wheel simulator did not start" >&2
        exit 1
    fi
    echo "Wheel simulator on $device (port 1)"
    local run=()
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: running under Xvfb (nothing will be seen)." >&2
        run=(xvfb-run -a)
    fi
    local status=0
    "${run[@]}" "$BUILD_DIR/src/vek-controller" --port "1=$device" || status=$?
    exit "$status"
}

run_tests() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel 2
}

case "${1:-}" in
demo) install_missing; build --target vek-controller vek-wheel-sim; shift; demo "$@" ;;
test) install_missing; build; run_tests ;;
*) echo "usage: $0 demo [simulator options] | test" >&2; exit 2 ;;
esac
