#!/usr/bin/env bash
# Sets up a Debian 12 machine for VEK Controller, builds it, and then either opens the
# program against the built-in wheel simulator (demo), runs every test (test) or makes the
# Debian package and checks it (package).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev
    fonts-liberation fonts-dejavu-core fonts-urw-base35 fonts-inter fonts-cabin fontconfig
    xvfb xauth
    socat
)
BUILD_DIR=${VEK_BUILD_DIR:-build}
# The package test: dpkg-shlibdeps works out the libraries, file finds the programs for it.
PACKAGES+=(dpkg-dev file)
# Only the package command needs the checkers.
PACKAGE_CHECKERS=(lintian desktop-file-utils appstream)
PACKAGE_BUILD_DIR=${VEK_PACKAGE_BUILD_DIR:-build-package}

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

# Built as Debian builds its own packages: the distribution's hardening and optimisation
# flags, symbols stripped; then checked as a package, a desktop entry and AppStream data.
package() {
    local flags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
    CXXFLAGS="$("${flags[@]}" CPPFLAGS) $("${flags[@]}" CXXFLAGS)" \
        LDFLAGS="$("${flags[@]}" LDFLAGS)" \
        cmake -S . -B "$PACKAGE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
    # Only what the package holds; the tests and benchmarks are left unbuilt.
    cmake --build "$PACKAGE_BUILD_DIR" --parallel --target vek-controller vek-wheel-sim
    rm -rf "$PACKAGE_BUILD_DIR/packages" vek-controller_*.deb
    cpack --config "$PACKAGE_BUILD_DIR/CPackConfig.cmake" -B "$PACKAGE_BUILD_DIR/packages"
    cp "$PACKAGE_BUILD_DIR"/packages/vek-controller_*.deb .
    local deb root="$PACKAGE_BUILD_DIR/packages/root"
    deb=$(ls vek-controller_*.deb)
    dpkg-deb -x "$deb" "$root"
    desktop-file-validate "$root"/usr/share/applications/*.desktop
    appstreamcli validate-tree --no-net "$root"
    echo "lintian (silent when it finds no errors or warnings):"
    lintian --info "$deb"
    echo "Made $deb; install it with: sudo apt-get install ./$deb"
}

run_tests() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel 2
}

case "${1:-}" in
demo) install_missing; build --target vek-controller vek-wheel-sim; shift; demo "$@" ;;
test) install_missing; build; run_tests ;;
package) PACKAGES+=("${PACKAGE_CHECKERS[@]}"); install_missing; package ;;
*) echo "usage: $0 demo [simulator options] | test | package" >&2; exit 2 ;;
esac
