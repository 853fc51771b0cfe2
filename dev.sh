#!/usr/bin/env bash
# Sets up a Debian 12 machine for VEK Controller, builds it, and then either opens the
# program against the built-in wheel simulator (demo), runs every test (test), runs every
# test under AddressSanitizer and UndefinedBehaviorSanitizer (check), or runs the fuzzers
# (fuzz [seconds per target]).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev libgl-dev
    fonts-liberation fonts-dejavu-core fonts-urw-base35 fonts-inter fonts-cabin fontconfig
    xvfb xauth
)
# Only for ./dev.sh fuzz: libFuzzer comes with clang.
FUZZ_PACKAGES=(
    clang-14
    libclang-rt-14-dev
)
BUILD_DIR=${VEK_BUILD_DIR:-build}
CHECK_DIR=${VEK_CHECK_DIR:-build-check}
FUZZ_DIR=${VEK_FUZZ_DIR:-build-fuzz}
# CI sets VEK_WERROR=ON so that a new warning fails the run.
WERROR=${VEK_WERROR:-OFF}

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

build() {
    # No optimisation ("None"): the program is light, and this halves the time of a fresh
    # build. A build without a type given is RelWithDebInfo, as users and installs get it.
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None -DVEK_WERROR="$WERROR" >/dev/null
    cmake --build "$BUILD_DIR" --parallel
}

demo() {
    local output sim device
    output=$(mktemp)
    "$BUILD_DIR/tools/vek-wheel-sim" "$@" >"$output" &
    sim=$!
    trap 'kill $sim 2>/dev/null; rm -f "$output"' EXIT
    for _ in $(seq 50); do
        device=$(head -n1 "$output")
        [ -n "$device" ] && break
        sleep 0.1
    done
    [ -n "$device" ] || { echo "the wheel simulator did not start" >&2; exit 1; }
    echo "Wheel simulator on $device (port 1)"
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: running under Xvfb (nothing will be seen)." >&2
        VEK_COM1=$device xvfb-run -a "$BUILD_DIR/src/vek-controller"
    else
        VEK_COM1=$device "$BUILD_DIR/src/vek-controller"
    fi
}

run_tests() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure --parallel 2
}

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer in a directory of
# its own. Any finding (leaks included) ends the test that made it with an error.
check() {
    cmake -S . -B "$CHECK_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None -DVEK_WERROR="$WERROR" \
        -DVEK_SANITIZE=ON -DVEK_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="-g1" >/dev/null
    cmake --build "$CHECK_DIR" --parallel
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests "$CHECK_DIR"
}

# Builds the libFuzzer targets with clang and runs both side by side for the given seconds,
# starting from the seed corpus in fuzz/corpus; what a run learns is kept in the build
# directory, and an input that breaks something is written there. VEK_FUZZ_RUNS ends a target
# after that many inputs instead. Inputs stay short enough to be fast and long enough for an
# arrival beyond the 1024-character receive buffer; a small quarantine keeps the memory of a
# long run flat (a large one slows it down as it goes), and short allocation stacks make every
# input cheaper.
fuzz() {
    local seconds=${1:-60}
    local inputs=${VEK_FUZZ_RUNS:--1}
    cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_CXX_FLAGS="-O2 -g" -DVEK_FUZZ=ON -DVEK_BENCHMARKS=OFF >/dev/null
    cmake --build "$FUZZ_DIR" --parallel --target fuzz_replies fuzz_commands
    local target failed=0
    local -A pids=()
    for target in replies commands; do
        mkdir -p "$FUZZ_DIR/corpus/$target"
        echo "fuzz_$target for $seconds s (log: $FUZZ_DIR/fuzz_$target.log)"
        ASAN_OPTIONS=quarantine_size_mb=1:malloc_context_size=4 QT_QPA_PLATFORM=offscreen \
            "$FUZZ_DIR/fuzz/fuzz_$target" -max_total_time="$seconds" -runs="$inputs" -max_len=1200 \
            -dict="fuzz/$target.dict" -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/" \
            "$FUZZ_DIR/corpus/$target" "fuzz/corpus/$target" >"$FUZZ_DIR/fuzz_$target.log" 2>&1 &
        pids[$target]=$!
    done
    for target in replies commands; do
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
demo) install_missing; build; shift; demo "$@" ;;
test) install_missing; build; run_tests "$BUILD_DIR" ;;
check) install_missing; check ;;
fuzz) install_missing; install_missing "${FUZZ_PACKAGES[@]}"; fuzz "${2:-}" ;;
*) echo "usage: $0 demo [simulator options] | test | check | fuzz [seconds per target]" >&2; exit 2 ;;
esac
