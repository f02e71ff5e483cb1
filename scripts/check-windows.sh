#!/usr/bin/env bash
# The Windows side of the program, checked on this Linux machine:
#   1. the core library compiled for 64-bit Windows with MinGW-w64 (posix
#      threads) against the host's Qt 5 headers, warnings as errors; nothing
#      that needs Qt is linked, as there is no Windows build of Qt here;
#   2. the Qt-free smoke program of the Windows backends linked with the same
#      system libraries as the core;
#   3. that program run under Wine, inside xvfb-run, a private network
#      namespace and a private PulseAudio daemon (Wine's audio output).
# Not checked here: a real loopback capture (Wine has none), a real keyboard,
# the tray and anything else that needs Qt on Windows.
#
# Usage: scripts/check-windows.sh [BUILD_DIR]   (default: build/windows-cross)
# Prints one line per case and "N passed, N failed"; exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=${1:-${KYREX_BUILD_DIR:-build}/windows-cross}
mkdir -p "$out"
out=$(cd "$out" && pwd)

passed=0
failed=0
result() { # status description
    if [ "$1" = 0 ]; then
        echo "ok   $2"; passed=$((passed + 1))
    else
        echo "FAIL $2"; failed=$((failed + 1))
    fi
}
finish() {
    echo "check-windows: $passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit $?
}

if ! scripts/install-deps.sh --windows >"$out/install.log" 2>&1; then
    cat "$out/install.log"
    result 1 "MinGW-w64 and Wine installed (scripts/install-deps.sh --windows)"
    finish
fi

# Debian's kissfft and libsndfile headers, without the host's other headers:
# the core only compiles against them here.
mkdir -p "$out/include" "$out/pkgconfig"
ln -sfn /usr/include/kissfft "$out/include/kissfft"
ln -sf /usr/include/sndfile.h "$out/include/sndfile.h"
cat >"$out/pkgconfig/sndfile.pc" <<PC
Name: sndfile
Description: headers only
Version: 1.2.0
Cflags: -I$out/include
Libs:
PC
cat >"$out/pkgconfig/kissfft-float.pc" <<PC
Name: kissfft
Description: headers only
Version: 131.1.0
Cflags: -I$out/include/kissfft -Dkiss_fft_scalar=float
Libs:
PC

# Paths relative to the source folder in ccache's keys: a fresh clone elsewhere
# reuses what an earlier run compiled.
export CCACHE_BASEDIR="$src"
qt5_dir=$(dirname "$(find /usr/lib -path '*/cmake/Qt5/Qt5Config.cmake' -print -quit)")
PKG_CONFIG_LIBDIR="$out/pkgconfig" cmake -Wno-dev -G Ninja -S "$src" -B "$out/build" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-posix.cmake" \
    -DCMAKE_PROJECT_INCLUDE="$src/cmake/qt5-host-headers.cmake" \
    -DQt5_DIR="$qt5_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKYREX_BUILD_TESTS=OFF -DKYREX_WARNINGS_AS_ERRORS=ON -DKYREX_BUILD_WINE_SMOKE=ON \
    >"$out/configure.log" 2>&1
status=$?
[ $status = 0 ] || cat "$out/configure.log"
result $status "cross build configured (MinGW-w64 posix toolchain)"
[ $status = 0 ] || finish

cmake --build "$out/build" --target kyrex_core >"$out/core.log" 2>&1
status=$?
[ $status = 0 ] || grep -E "error|warning|FAILED" "$out/core.log" | head -40
result $status "core compiled for Windows with warnings as errors"

cmake --build "$out/build" --target kyrex_wine_smoke >"$out/smoke-build.log" 2>&1
status=$?
[ $status = 0 ] || grep -E "error|warning|undefined|FAILED" "$out/smoke-build.log" | head -40
result $status "smoke program linked with the core's Windows system libraries"
[ $status = 0 ] || finish

# The Wine run: its own prefix in the build folder, its own sound server,
# no network, a virtual display; every process it starts is ended here.
runtime=$(mktemp -d /tmp/kyrex-wine.XXXXXX)
cat >"$runtime/run.sh" <<'RUN'
set -u
out=$1 runtime=$2 src=$3
ip link set lo up 2>/dev/null
export WINEPREFIX="$out/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$runtime/home" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime/pulse"
mkdir -p "$HOME"
server=$(python3 "$src/tests/e2e/pulse.py" start "$runtime/pa") || exit 3
export "$server" XDG_RUNTIME_DIR="$runtime/pa"
timeout 300 xvfb-run -a wine "$out/build/kyrex_wine_smoke.exe"
status=$?
timeout 30 wineserver -k 2>/dev/null
timeout 30 wineserver -w 2>/dev/null
python3 "$src/tests/e2e/pulse.py" stop "$runtime/pa" >/dev/null 2>&1
exit $status
RUN
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    jail=(unshare -n --)
elif unshare -rn true 2>/dev/null; then
    jail=(unshare -rn --)
else
    jail=()
    echo "note: no private network namespace here" >&2
fi
# Wine's console ends its lines with CR LF.
"${jail[@]}" bash "$runtime/run.sh" "$out" "$runtime" "$src" 2>&1 | tr -d '\r' >"$out/smoke.log"
status=${PIPESTATUS[0]}
rm -rf "$runtime"
grep -E '^(ok|FAIL|     |#)' "$out/smoke.log"
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out/smoke.log" | tail -n 1)
if [ -n "$summary" ]; then
    read -r smoke_passed _ smoke_failed _ <<<"$summary"
    passed=$((passed + smoke_passed))
    failed=$((failed + smoke_failed))
fi
if [ -z "$summary" ] || { [ $status != 0 ] && [ "${smoke_failed:-0}" = 0 ]; }; then
    grep -vE '^(ok|FAIL|     |#)' "$out/smoke.log" | tail -n 20
    result 1 "smoke program ran to its end under Wine (exit $status)"
fi
finish
