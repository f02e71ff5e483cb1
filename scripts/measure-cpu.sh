#!/usr/bin/env bash
# Whole-process CPU of the capture object: capturing and analysing music with
# an effect selected but no frames drawn, then with capture stopped.
#
# Usage: scripts/measure-cpu.sh [SECONDS] [--file|--pulse|--pipewire]
#   SECONDS     length of each measurement (default 30, at least 20)
#   --file      use the file source (KYREX_AUDIO_SOURCE=file:...) instead of a
#               private sound server playing the music to its null sink
#   --pulse     a private PulseAudio daemon only
#   --pipewire  a private headless PipeWire only
# Without either server option both are measured, one after the other.
#
# Needs the benchmarks built: KYREX_BUILD_DIR=build scripts/build.sh -DKYREX_BUILD_BENCH=ON
# Prints the CPU time used per second of wall time, in % of one core, for the
# whole process and per thread.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
seconds="${1:-30}"
use_file=0
servers="pulse pipewire"
case "${2:-}" in
    --file) use_file=1 ;;
    --pulse) servers=pulse ;;
    --pipewire) servers=pipewire ;;
    "") ;;
    *) echo "unknown option ${2}" >&2; exit 2 ;;
esac
[ "$seconds" -lt 20 ] && { echo "measure at least 20 s" >&2; exit 2; }
build_dir="${KYREX_BUILD_DIR:-build}"
runner="$build_dir/bench/capture_load"
[ -x "$runner" ] || { echo "build $runner first (-DKYREX_BUILD_BENCH=ON)" >&2; exit 2; }

work="$(mktemp -d)"
player="" server=""
cleanup() {
    [ -n "$player" ] && kill "$player" 2>/dev/null || true
    [ -n "$server" ] && stop_server "$server"
    rm -rf "$work"
}
trap cleanup EXIT

music="$work/music.wav"
write_music "$music" $((seconds + 10))

# Runs the capture for SECONDS after a 2 s warm-up and prints its CPU share.
measure() {
    local label="$1"; shift
    "$runner" $((seconds + 4)) "$@" >"$work/out" &
    local pid=$!
    sleep 2
    local t0 c0 c1 t1
    thread_ticks "$pid" >"$work/threads0"
    t0="$(now)"; c0="$(cpu_ticks "$pid")"
    sleep "$seconds"
    c1="$(cpu_ticks "$pid")"; t1="$(now)"
    thread_ticks "$pid" >"$work/threads1"
    wait "$pid"
    local elapsed
    elapsed="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    report_share "$label" $((c1 - c0)) "$elapsed"
    report_threads "$work/threads0" "$work/threads1" "$elapsed" $((c1 - c0))
    sed 's/^/    /' "$work/out"
}

if [ "$use_file" = 1 ]; then
    export KYREX_AUDIO_SOURCE="file:$music"
    measure "capturing + analysing (file source)"
    measure "capture stopped (file source)" --stopped
    exit 0
fi
for server in $servers; do
    start_server "$server"
    loop_music "$music" kyrex_a
    measure "capturing + analysing ($server null sink monitor)"
    measure "capture stopped ($server null sink monitor)" --stopped
    kill "$player" 2>/dev/null || true
    player=""
    stop_server "$server"
    server=""
done
