#!/usr/bin/env bash
# Whole-process CPU of the real program while it lights a simulated keyboard
# to music played into a private PulseAudio null sink, next to cava capturing
# the same sink at 60 frames a second; and of the program idle (no page
# connected, capture stopped) before and after.
#
# Usage: scripts/measure-lighting-cpu.sh [SECONDS [TYPE [KIND]]]
#   SECONDS  length of each measurement (default 30, at least 20)
#   TYPE     effect type the page selects (default 172)
#   KIND     the simulated keyboard: cable (default) or wireless
#
# Needs the program built (scripts/build.sh) and cava (scripts/install-deps.sh
# --measure, run here when cava is missing). Runs itself in a private network
# namespace so that port 5170 is its own. Prints the CPU time used per second
# of wall time, in % of one core, for the whole process and per thread, the
# CPU per uploaded frame and per 10 ms packet, and as its last line the ratio
# of the program's CPU to cava's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
in_private_network "$0" "$@"
lighting_arguments "$@"

command -v cava >/dev/null 2>&1 || scripts/install-deps.sh --measure >&2

work="$(mktemp -d)"
player="" app="" page="" cava_pid=""
cleanup() {
    for pid in $page $cava_pid $app $player; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -s "$work/cava.log" ] && sed "s/^/    cava: /" "$work/cava.log" >&2
    stop_pulse
    rm -rf "$work"
}
trap cleanup EXIT

sink=kyrex_a
write_music "$work/music.wav" $((2 * seconds + 30))
start_pulse
loop_music "$work/music.wav" "$sink"
start_program

# Measures the listed processes together for $seconds after WARMUP seconds;
# prints each one's share, then the program's threads (the program comes
# first). Usage: measure WARMUP LABEL PID [LABEL PID ...]
measure() {
    local warmup="$1"; shift
    sleep "$warmup"
    local -a labels=() pids=() before=() after=()
    while [ $# -gt 0 ]; do labels+=("$1"); pids+=("$2"); shift 2; done
    local i t0 t1 elapsed
    thread_ticks "$app" >"$work/threads0"
    for i in "${!pids[@]}"; do before[i]="$(cpu_ticks "${pids[i]}")"; done
    t0="$(now)"
    sleep "$seconds"
    for i in "${!pids[@]}"; do after[i]="$(cpu_ticks "${pids[i]}")"; done
    t1="$(now)"
    thread_ticks "$app" >"$work/threads1"
    elapsed="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    for i in "${!pids[@]}"; do
        report_share "${labels[i]}" $((after[i] - before[i])) "$elapsed"
    done
    report_threads "$work/threads0" "$work/threads1" "$elapsed" $((after[0] - before[0])) "$app"
}

measure 3 "program idle (no page, capture stopped)" "$app" | tee "$work/idle"

start_page

# cava on the same sink's monitor at 60 frames a second, drawing nowhere.
cat >"$work/cava.conf" <<CONF
[general]
framerate = 60
[input]
method = pulse
source = $sink.monitor
[output]
method = raw
raw_target = /dev/null
CONF
TERM=xterm cava -p "$work/cava.conf" >/dev/null 2>"$work/cava.log" </dev/null &
cava_pid=$!

measure 4 "program lighting (effect $effect_type, $kind)" "$app" "cava (60 fps)" "$cava_pid" |
    tee "$work/lit"
kill "$page" 2>/dev/null && wait "$page" 2>/dev/null || true
page=""
sed 's/^/    page: /' "$work/page.out"
kill -0 "$cava_pid" 2>/dev/null || { echo "cava ended early:" >&2; cat "$work/cava.log" >&2; }
kill "$cava_pid" 2>/dev/null || true
cava_pid=""

# CPU per uploaded frame (main thread) and per 10 ms packet (capture thread).
awk '/a second$/ { rate = $(NF - 2) }
     END { if (rate > 0) print rate }' "$work/page.out" >"$work/rate"
awk -v rate="$(cat "$work/rate" 2>/dev/null)" '
    /thread .* main / && rate > 0 { printf "    main thread per uploaded frame  %6.0f us\n", $(NF - 1) * 1e4 / rate }
    /thread .* capture / { printf "    capture thread per 10 ms packet %6.0f us\n", $(NF - 1) * 1e4 / 100 }
    /thread .* draw / && rate > 0 { printf "    draw thread per uploaded frame  %6.0f us\n", $(NF - 1) * 1e4 / rate }
' "$work/lit"

# The page has gone: the program stops capturing (after its stop wait).
measure 3 "program after the page left" "$app"
awk '/^program lighting/ { p = $(NF - 7) } /^cava/ { c = $(NF - 7) }
     END { if (c > 0) printf "program / cava: %.2f (goal at most 0.5)\n", p / c }' "$work/lit"
