#!/usr/bin/env bash
# Sets up a Debian 12 machine for VEK Controller, builds it, and then either opens the
# program against the built-in wheel simulator (demo, which builds every program that the README
# and the user's manual run: build/src/ and build/tools/), runs every test (test: every test
# under AddressSanitizer and UndefinedBehaviorSanitizer, the arm64 build's tests under emulation,
# and the service's unit under a booted systemd), runs the fuzzers (fuzz [seconds per target]),
# makes the Debian package and checks it (package [architecture]), or tests the cross build
# for another architecture alone (cross armhf).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev
    fonts-liberation fonts-dejavu-core fonts-urw-base35 fonts-inter fonts-cabin fontconfig
    xvfb xauth
    socat
)
# Only for ./dev.sh fuzz: libFuzzer comes with clang.
FUZZ_PACKAGES=(
    clang-14
    libclang-rt-14-dev
)
# The package test: dpkg-shlibdeps works out the libraries, file finds the programs for it.
PACKAGES+=(dpkg-dev file)
# The package test reads the service's unit as systemd would.
PACKAGES+=(systemd)
# The service tells systemd that it is ready, its status and that it lives, with libsystemd.
PACKAGES+=(libsystemd-dev)
# The unit's test boots a Debian root, made with debootstrap, with systemd-nspawn.
PACKAGES+=(systemd-container debootstrap)
# The setup pages are tested in a real browser: headless Chromium driven by its WebDriver
# from the system's python3.
PACKAGES+=(chromium chromium-driver python3 python3-selenium)
# Only the package command needs the checkers.
PACKAGE_CHECKERS=(lintian desktop-file-utils appstream)
# Cross builds for another of Debian's architectures (./dev.sh package arm64, and the arm64
# part of ./dev.sh test), each through the preset named after it (cmake/cross-ARCH.cmake,
# build-ARCH/): its cross compilers, Qt and the other libraries for it beside the machine's own
# (multiarch), and qemu-user, which runs what is built. ARCH stands for the architecture's
# name. libsystemd-dev is for the service's readiness notice to systemd.
CROSS_PACKAGES=(
    crossbuild-essential-ARCH qemu-user-static
    qt6-base-dev:ARCH qt6-serialport-dev:ARCH qt6-httpserver-dev:ARCH qt6-websockets-dev:ARCH
    libgl-dev:ARCH libsystemd-dev:ARCH
)
# The build configurations are CMake presets (CMakePresets.json): development (build/),
# sanitizers (build-check/), fuzzing (build-fuzz/), package (build-package/) and release
# (build-release/). CI sets VEK_WERROR=ON, which the presets read, so a new warning fails it.
FUZZ_DIR=build-fuzz
PACKAGE_BUILD_DIR=build-package

# Installs the given packages, or the PACKAGES list, where missing.
install_missing() {
    local wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
    local missing=()
    for package in "${wanted[@]}"; do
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

# Configures and builds one preset, quietly but for what goes wrong.
build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "${2:-$1}" --parallel
}

# Runs a command and says how long it took.
timed() {
    local what=$1 start=$SECONDS
    shift
    "$@"
    echo "$what: $((SECONDS - start)) s"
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
    build/tools/vek-wheel-sim "$@" >"$SIM_OUTPUT" &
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
    echo "The programs are in build/src/ (vek-controller, vek-wheeld, indi_vek_wheel) and" \
        "build/tools/ (vek-wheel-sim)."
    local run=()
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: running under Xvfb (nothing will be seen)." >&2
        run=(xvfb-run -a)
    fi
    local status=0
    "${run[@]}" build/src/vek-controller --port "1=$device" || status=$?
    exit "$status"
}

# The flags that Debian builds its packages for the architecture with, hardened. The package's
# programs are stripped, so the debugging information that Debian keeps in a separate -dbgsym
# package (-g) is not made: it would only lengthen the build.
debian_flags() {
    local arch=$1 which=$2
    local get=(env DEB_HOST_ARCH="$arch" DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
    if [ "$which" = LDFLAGS ]; then
        "${get[@]}" LDFLAGS
        return
    fi
    local flags
    read -ra flags <<<"$("${get[@]}" CPPFLAGS) $("${get[@]}" CXXFLAGS)"
    local kept=()
    for flag in "${flags[@]}"; do
        [ "$flag" = -g ] || kept+=("$flag")
    done
    echo "${kept[*]}"
}

# Built as Debian builds its own packages: the distribution's hardening and optimisation
# flags, symbols stripped; the .deb is left here. For this machine's architecture, or
# cross-built for the one given (its build holds the programs and the tests that run under
# emulation; the package, the programs only).
make_package() {
    local arch=${1:-}
    if [ -n "$arch" ]; then
        build_cross "$arch"
    else
        # Only what the package holds; the tests and benchmarks are left unbuilt.
        CXXFLAGS="$(debian_flags "$(dpkg --print-architecture)" CXXFLAGS)" \
            LDFLAGS="$(debian_flags "$(dpkg --print-architecture)" LDFLAGS)" build package
    fi
    pack "$arch"
}

# The build folder that makes the architecture's package; none given, this machine's.
package_dir() {
    if [ -n "${1:-}" ]; then echo "build-$1"; else echo "$PACKAGE_BUILD_DIR"; fi
}

# The package of what is built.
pack() {
    local dir arch=${1:-$(dpkg --print-architecture)}
    dir=$(package_dir "${1:-}")
    rm -rf "$dir/packages" vek-controller_*_"$arch".deb
    cpack --config "$dir/CPackConfig.cmake" -B "$dir/packages" >/dev/null
    cp "$dir"/packages/vek-controller_*_"$arch".deb .
}

# The package checked as a package, a desktop entry and AppStream data.
check_package() {
    local dir deb arch=${1:-$(dpkg --print-architecture)}
    dir=$(package_dir "${1:-}")
    local root="$dir/packages/root"
    deb=$(ls vek-controller_*_"$arch".deb)
    dpkg-deb -x "$deb" "$root"
    desktop-file-validate "$root"/usr/share/applications/*.desktop
    appstreamcli validate-tree --no-net "$root"
    echo "lintian (silent when it finds no errors or warnings):"
    lintian --info "$deb"
    echo "Made $deb; install it with: sudo apt-get install ./$deb"
}

package() {
    make_package "${1:-}"
    check_package "${1:-}"
}

# The service's unit under a real systemd (tests/systemd/): the package installed with apt in
# a booted Debian container, the wheel driven from outside. The container's root is made once
# and kept in /var/cache/vek-controller/; a missing one is made in the background while the
# program builds (start_systemd_root), and the test waits for it.
SYSTEMD_TEST=tests/systemd/unit_under_systemd.py
ROOT_LOG=build-check/systemd-root.log

# Making a root and booting it take root's rights: a user with sudo is asked for them.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

start_systemd_root() {
    # Asked now, in the foreground: the root is made in the background.
    [ "$(id -u)" -eq 0 ] || sudo -v
    mkdir -p "$(dirname "$ROOT_LOG")"
    as_root python3 "$SYSTEMD_TEST" root >"$ROOT_LOG" 2>&1 &
}

systemd_test() {
    timed "the unit under systemd" as_root \
        python3 "$SYSTEMD_TEST" run "$(ls vek-controller_*_"$(dpkg --print-architecture)".deb)"
}

# Adds the architecture to dpkg's and installs what its cross build needs, where missing.
install_cross() {
    local arch=$1 sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "Adding the architecture $arch"
        "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
    install_missing "${CROSS_PACKAGES[@]//ARCH/$arch}"
}

# Configures and builds the architecture's preset with the flags that Debian builds its
# packages for it with. They are given on every configure, so that the tests and the package
# are built alike whichever command came first.
build_cross() {
    local arch=$1
    local ldflags
    ldflags=$(debian_flags "$arch" LDFLAGS)
    cmake --preset "$arch" -DCMAKE_CXX_FLAGS="$(debian_flags "$arch" CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
        -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
    cmake --build --preset "$arch" --parallel
}

# A cross build tested: built, its tests but the window's run under qemu-user (test preset
# ARCH), its package made and checked, and the package's programs, unpacked, driven over
# Alpaca and INDI by the sanitizer build's service and INDI tests (test preset ARCH-package).
# ./dev.sh test runs it for arm64 after its own tests; ./dev.sh cross armhf for 32-bit ARM.
test_cross() {
    local arch=$1
    install_cross "$arch"
    install_missing "${PACKAGE_CHECKERS[@]}"
    timed "$arch cross build" build_cross "$arch"
    test_cross_built "$arch"
}

test_cross_built() {
    local arch=$1
    timed "$arch tests under qemu-user" ctest --preset "$arch"
    timed "$arch package" package_checked "$arch"
    timed "$arch package's programs under qemu-user" ctest --preset "$arch-package"
}

# The tests mostly wait on the wheel's timing and leave much of the processor idle, and even the
# sanitizer build leaves some while it links and generates code: what comes after them is built
# and packed meanwhile, at the lowest priority, so that it takes only what the foreground leaves
# and does not disturb the tests' timing. Each job's output is kept in a log of its own in
# build-check/ and shown when it fails; each job runs in a process group of its own, so that a run
# that stops early ends it too.
BACKGROUND=()

lowest_priority() {
    local log=build-check/$1.log
    shift
    mkdir -p build-check
    set -m
    ( renice -n 19 -p "$BASHPID" >/dev/null; "$@" ) >"$log" 2>&1 &
    set +m
    BACKGROUND+=("$!")
    trap end_background EXIT
}

end_background() {
    local pid
    for pid in "${BACKGROUND[@]}"; do
        kill -- "-$pid" 2>/dev/null || true
    done
}

# Waits for a job that lowest_priority started, and says how long it was waited for; of a
# build's log, only how long it took is shown, the rest of other jobs' logs too.
finish() {
    local pid=$1 name=$2 start=$SECONDS
    local log=build-check/$name.log
    if ! wait "$pid"; then
        cat "$log" >&2
        echo "$name failed" >&2
        return 1
    fi
    case "$name" in
    *-build) grep -E '^[^ ].*: [0-9]+ s$' "$log" || true ;;
    *) grep -vE '^\[[0-9]+/[0-9]+\] ' "$log" || true ;;
    esac
    echo "$name waited for: $((SECONDS - start)) s"
}

# Every test once, under AddressSanitizer and UndefinedBehaviorSanitizer: a finding (leaks
# included) fails the test that made it, and a test that a fault would fail fails as it would in
# a plain build (the development preset runs them unsanitised, faster, while working: cmake
# --workflow --preset development). Then the unit's test under systemd, and the arm64 build's
# tests and package.
test_all() {
    install_cross arm64
    install_missing "${PACKAGE_CHECKERS[@]}"
    lowest_priority amd64-package timed "amd64 package" make_package
    local amd64_package=$!
    timed "sanitizer build" build sanitizers
    timed "sanitizer tests" ctest --preset sanitizers
    lowest_priority arm64-build timed "arm64 cross build" build_cross arm64
    local arm64_build=$!
    finish "$amd64_package" amd64-package
    systemd_test
    finish "$arm64_build" arm64-build
    lowest_priority arm64-package timed "arm64 package" package_checked arm64
    local arm64_package=$!
    timed "arm64 tests under qemu-user" ctest --preset arm64
    finish "$arm64_package" arm64-package
    timed "arm64 package's programs under qemu-user" ctest --preset arm64-package
}

# Packs what is built and checks the package.
package_checked() {
    pack "$1"
    check_package "$1"
}

# Refuses an architecture that has no cross build.
known_cross() {
    if [ ! -f "cmake/cross-$1.cmake" ]; then
        echo "no cross build for '$1' (cmake/cross-ARCH.cmake)" >&2
        exit 2
    fi
}


# Builds the libFuzzer targets with clang and runs them side by side for the given seconds,
# starting from the seed corpus in fuzz/corpus; what a run learns is kept in the build
# directory, and an input that breaks something is written there. VEK_FUZZ_RUNS ends a target
# after that many inputs instead. Inputs stay short enough to be fast and long enough for an
# arrival beyond the 1024-character receive buffer; a small quarantine keeps the memory of a
# long run flat (a large one slows it down as it goes), and short allocation stacks make every
# input cheaper.
fuzz() {
    local seconds=${1:-60}
    local inputs=${VEK_FUZZ_RUNS:--1}
    build fuzzing
    local target failed=0
    local -A pids=()
    for target in replies commands alpaca indi; do
        mkdir -p "$FUZZ_DIR/corpus/$target"
        echo "fuzz_$target for $seconds s (log: $FUZZ_DIR/fuzz_$target.log)"
        ASAN_OPTIONS=quarantine_size_mb=1:malloc_context_size=4 QT_QPA_PLATFORM=offscreen \
            "$FUZZ_DIR/fuzz/fuzz_$target" -max_total_time="$seconds" -runs="$inputs" -max_len=1200 \
            -dict="fuzz/$target.dict" -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/" \
            "$FUZZ_DIR/corpus/$target" "fuzz/corpus/$target" >"$FUZZ_DIR/fuzz_$target.log" 2>&1 &
        pids[$target]=$!
    done
    for target in replies commands alpaca indi; do
        if ! wait "${pids[$target]}"; then
            tail -n 30 "$FUZZ_DIR/fuzz_$target.log" >&2
            echo "fuzz_$target found a failure; the input is in $FUZZ_DIR/" >&2
            failed=1
        fi
        echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$FUZZ_DIR/fuzz_$target.log" |
            awk '{print $2}') inputs, $(find "$FUZZ_DIR/corpus/$target" -type f | wc -l) in its corpus"
    done
    return $failed
}

case "${1:-}" in
demo) install_missing; build development demo; shift; demo "$@" ;;
test) install_missing; start_systemd_root; test_all ;;
cross)
    known_cross "${2:-}"; install_missing
    # The sanitizer build's tests that drive the package's programs.
    cmake --preset sanitizers >/dev/null
    cmake --build --preset sanitizers --parallel --target tst_service tst_served
    test_cross "$2" ;;
fuzz) install_missing; install_missing "${FUZZ_PACKAGES[@]}"; fuzz "${2:-}" ;;
package)
    install_missing; install_missing "${PACKAGE_CHECKERS[@]}"
    if [ -n "${2:-}" ]; then
        known_cross "$2"
        install_cross "$2"
    fi
    package "${2:-}" ;;
*)
    echo "usage: $0 demo [simulator options] | test | fuzz [seconds per target]" \
        "| package [arm64|armhf] | cross arm64|armhf" >&2
    exit 2 ;;
esac
