#!/usr/bin/env bash
# Whole-process CPU of the capture object: capturing and analysing music with
# an effect selected but no frames drawn, then with capture stopped.
#
# Usage: scripts/measure-cpu.sh [SECONDS] [--file]
#   SECONDS  length of each measurement (default 30, at least 20)
#   --file   use the file source (KYREX_AUDIO_SOURCE=file:...) instead of a
#            private PulseAudio daemon playing the music to its null sink
#
# Needs the benchmarks built: KYREX_BUILD_DIR=build scripts/build.sh -DKYREX_BUILD_BENCH=ON
# Prints the CPU time used per second of wall time, in % of one core.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
use_file=0
[ "${2:-}" = "--file" ] && use_file=1
[ "$seconds" -lt 20 ] && { echo "measure at least 20 s" >&2; exit 2; }
build_dir="${KYREX_BUILD_DIR:-build}"
runner="$build_dir/bench/capture_load"
[ -x "$runner" ] || { echo "build $runner first (-DKYREX_BUILD_BENCH=ON)" >&2; exit 2; }
python=/usr/bin/python3
fixture=tests/e2e/pulse.py

work="$(mktemp -d)"
player=""
cleanup() {
    [ -n "$player" ] && kill "$player" 2>/dev/null || true
    [ "$use_file" = 0 ] && "$python" "$fixture" stop "$work/pulse" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Music-like test signal: chords that change every 250 ms over some noise.
music="$work/music.wav"
"$python" - "$music" "$seconds" <<'PY'
import sys, wave
import numpy as np
path, seconds = sys.argv[1], int(sys.argv[2]) + 10
rate = 48000
t = np.arange(rate * seconds) / rate
rng = np.random.default_rng(1)
signal = 0.05 * rng.standard_normal(t.size)
step = rate // 4
for start in range(0, t.size, step):
    seg = slice(start, start + step)
    for f in rng.choice([110, 147, 196, 262, 330, 392, 523, 659, 880], 3, replace=False):
        signal[seg] += 0.2 * np.sin(2 * np.pi * f * t[seg])
pcm = (np.clip(signal, -1, 1) * 32767).astype("<i2")
with wave.open(path, "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(np.repeat(pcm, 2).tobytes())
PY

if [ "$use_file" = 1 ]; then
    export KYREX_AUDIO_SOURCE="file:$music"
else
    mkdir -p "$work/pulse"
    eval "export $("$python" "$fixture" start "$work/pulse")"
    (while true; do paplay -d kyrex_a "$music" 2>/dev/null || exit 0; done) &
    player=$!
fi

ticks_per_second="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Runs the capture for SECONDS after a 2 s warm-up and prints its CPU share.
measure() {
    local label="$1"; shift
    "$runner" $((seconds + 4)) "$@" >"$work/out" &
    local pid=$!
    sleep 2
    local t0 c0 t1 c1
    t0="$(date +%s.%N)"; c0="$(cpu_ticks "$pid")"
    sleep "$seconds"
    t1="$(date +%s.%N)"; c1="$(cpu_ticks "$pid")"
    wait "$pid"
    awk -v c="$((c1 - c0))" -v hz="$ticks_per_second" -v t0="$t0" -v t1="$t1" -v l="$label" \
        'BEGIN { printf "%-40s %6.2f %% of one core over %.1f s\n", l, 100 * c / hz / (t1 - t0), t1 - t0 }'
    sed 's/^/    /' "$work/out"
}

source_name="PulseAudio null sink monitor"
[ "$use_file" = 1 ] && source_name="file source"
measure "capturing + analysing ($source_name)"
measure "capture stopped ($source_name)" --stopped
