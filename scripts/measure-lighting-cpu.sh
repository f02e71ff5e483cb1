#!/usr/bin/env bash
# Whole-process CPU of the real program lighting a simulated keyboard, against
# cava capturing the same sink at 60 frames a second with 32 bars (what a
# visualizer in a terminal draws; cava's own choice with raw output is 256
# bars, which costs it about half as much again), on a private PulseAudio
# daemon and on a private headless PipeWire, with the sound server's own CPU.
#
# Usage: scripts/measure-lighting-cpu.sh [SECONDS [TYPE [KIND [SERVERS]]]]
#   SECONDS  length of each measurement (default 30, at least 20)
#   TYPE     effect type the page selects (default 172)
#   KIND     the simulated keyboard: cable (default) or wireless
#   SERVERS  pulse, pipewire or both (default)
# KYREX_MEASURE_SIGNAL=pink plays pink noise with a 220 Hz tone instead of the
# chords of the default music. KYREX_MEASURE_ROUNDS=N (default 3): the three
# music phases take turns N times, SECONDS each time, and each figure of the
# last line is taken over all N turns. The sound server's own cost drifts
# during a run (on a virtual machine a wake-up across processors costs far
# more at some times than at others); taking turns gives the program and cava
# the same share of good and bad moments. KYREX_MEASURE_CAVA_256=1 adds a
# phase with cava at its own 256 bars, and its ratios beside the others,
# labelled. The simulated keyboard keeps only a count of its reports, as a
# real keyboard writes no log; KYREX_MEASURE_REPORT_LOG=1 has it write every
# report out as text instead (the log the latency script reads), to show what
# that costs the draw thread.
#
# The same phases on each server, each measured for SECONDS after a few
# seconds to settle:
#   silence, no effect      nothing plays, no page: the program and the server at rest
#   silence, effect on      a page has selected the effect, nothing plays
#   music, page open        music plays to the default sink, the page takes the frames
#   music, cava alone       the effect is off (a page selected 180 and left); cava records
#                           (60 fps, bars = 32)
#   music, cava 256 bars    with KYREX_MEASURE_CAVA_256=1 only: the same, cava at
#                           its own bar count (256 with raw output)
#   music, 512 alone        PipeWire only: the effect still off and nothing records,
#                           the graph held at 512 samples (the quantum the program
#                           asks for): the server's cost of that cycle rate alone,
#                           the least any recorder at that quantum can cost it
#   music, parec 512        PipeWire only: parec records the sink's monitor in
#                           fragments of 512 stereo float samples, as the program
#                           asks for, and does nothing else: what taking in every
#                           fragment through the pulse server costs it
#   music, floor            with bench/recorder_floor built: the effect still off,
#                           the program's own loopback backend records as the program
#                           does and, every 20 ms (a cabled keyboard's report pause),
#                           takes in what came and writes one 520-byte report: the
#                           least lighting a cabled keyboard can cost, beside cava
#   music, no page          a page selected the effect and left; the lit frames
#                           the keyboard got are counted (none where the program
#                           stops lighting when the page leaves)
#
# Needs the program built (scripts/build.sh) and cava (scripts/install-deps.sh
# --measure, run here when cava is missing). Runs itself in a private network
# namespace so that port 5170 is its own. Prints the CPU time used per second
# of wall time, in % of one core, per process and per thread of the program,
# and as its last line the ratios: the program's CPU to cava's with the page
# open and with no page, and on PipeWire the server's CPU while the program
# records to the server's CPU with the graph at 512 samples and nothing
# recording (the floor of that cycle rate), to the same while parec records
# at the program's fragment size, and to the same while cava records; with
# the floor phase, the floor's CPU to cava's ("floor").
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
# cava comes from the archive: install it before the private namespace cuts
# the network off.
command -v cava >/dev/null 2>&1 || scripts/install-deps.sh --measure >&2
in_private_network "$0" "$@"
lighting_arguments "$@"
rounds="${KYREX_MEASURE_ROUNDS:-3}"
case "$rounds" in ''|*[!0-9]*|0) echo "KYREX_MEASURE_ROUNDS is a number of turns, 1 or more" >&2; exit 2;; esac
report_count=1
[ "${KYREX_MEASURE_REPORT_LOG:-0}" = 1 ] && report_count=0
floor="$(realpath "${KYREX_BUILD_DIR:-build}")/bench/recorder_floor"
[ -x "$floor" ] || echo "note: no $floor (-DKYREX_BUILD_BENCH=ON): the floor phase is left out" >&2
servers="${4:-both}"
case "$servers" in
    both) servers="pulse pipewire" ;;
    pulse|pipewire) ;;
    *) echo "SERVERS is pulse, pipewire or both" >&2; exit 2 ;;
esac


work="$(mktemp -d)"
player="" app="" page="" cava_pid="" recorder="" server=""
stop_all() {
    for pid in $page $cava_pid $recorder $app $player; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    page="" cava_pid="" recorder="" app="" player=""
    [ -n "$server" ] && stop_server "$server"
    server=""
}
cleanup() {
    stop_all
    [ -s "$work/cava.log" ] && sed "s/^/    cava: /" "$work/cava.log" >&2
    rm -rf "$work"
}
trap cleanup EXIT

sink=kyrex_a
write_music "$work/music.wav" $((2 * seconds + 30))

# Measures the listed processes (a label and one or more PIDs each, the PIDs
# joined by commas) together for $seconds after WARMUP seconds; prints each
# one's share, then the program's threads when the program is listed first.
# The ticks and seconds are added up in $work/sum.PHASE.LABEL over every turn
# of the phase (see share). Usage: measure WARMUP PHASE LABEL PIDS ...
measure() {
    local warmup="$1" phase="$2"; shift 2
    sleep "$warmup"
    local -a labels=() pids=() before=() after=()
    while [ $# -gt 0 ]; do labels+=("$1"); pids+=("${2//,/ }"); shift 2; done
    local i t0 t1 elapsed
    thread_ticks "$app" >"$work/threads0"
    for i in "${!pids[@]}"; do before[i]="$(cpu_ticks ${pids[i]})"; done
    lit_reports >"$work/lit0"
    t0="$(now)"
    sleep "$seconds"
    for i in "${!pids[@]}"; do after[i]="$(cpu_ticks ${pids[i]})"; done
    t1="$(now)"
    lit_reports "$(cut -d' ' -f2 "$work/lit0")" >"$work/lit"
    thread_ticks "$app" >"$work/threads1"
    elapsed="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    for i in "${!pids[@]}"; do
        report_share "  ${labels[i]}" $((after[i] - before[i])) "$elapsed"
        add_up "$work/sum.$phase.${labels[i]// /_}" $((after[i] - before[i])) "$elapsed"
    done
    if [ "${pids[0]}" = "$app" ]; then
        report_threads "$work/threads0" "$work/threads1" "$elapsed" \
            $((after[0] - before[0])) "$app"
    fi
    awk -v t="$elapsed" '{ printf "    keyboard: %d lit frames, %.1f a second\n", $1, $1 / t }' \
        "$work/lit"
    add_up "$work/sum.$phase.lit" "$(cut -d' ' -f1 "$work/lit")" 0
}

# Adds TICKS and SECONDS to the sums kept in FILE. Usage: add_up FILE TICKS SECONDS
add_up() {
    { cat "$1" 2>/dev/null || true; echo "$2 $3"; } |
        awk '{ c += $1; t += $2 } END { print c, t }' >"$1.new"
    mv "$1.new" "$1"
}

# The share of LABEL in PHASE over all its turns, in % of one core.
# Usage: share PHASE LABEL
share() {
    awk -v hz="$ticks_per_second" '{ printf "%.2f", 100 * $1 / hz / $2 }' "$work/sum.$1.${2// /_}"
}
# The lit frames the keyboard got in PHASE over all its turns. Usage: lit_frames PHASE
lit_frames() { cut -d' ' -f1 "$work/sum.$1.lit"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# Holds the PipeWire graph at SAMPLES per cycle; 0 lets it choose again.
graph_quantum() {
    PIPEWIRE_RUNTIME_DIR="$work/pipewire" pw-metadata -n settings 0 clock.force-quantum "$1" >/dev/null
}

summary=""
for server in $servers; do
    echo "== $server =="
    rm -f "$work"/sum.*
    start_server "$server"
    start_program
    serve="$(server_pids "$server" | tr ' ' ',' | sed 's/,*$//')"

    echo "silence, no effect"
    measure 3 rest program "$app" "sound server" "$serve"

    echo "silence, effect on"
    start_page
    measure 5 silence program "$app" "sound server" "$serve"

    loop_music "$work/music.wav" "$sink"
    for turn in $(seq "$rounds"); do
        of=""
        [ "$rounds" -gt 1 ] && of=" (turn $turn of $rounds)"

        echo "music, page open$of"
        [ -n "$page" ] || start_page
        measure 4 page program "$app" "sound server" "$serve"
        kill -USR1 "$page" 2>/dev/null || true
        sleep 0.2
        tail -n 1 "$work/page.out" | sed 's/^/    /'
        kill "$page" 2>/dev/null && wait "$page" 2>/dev/null || true
        page=""

        echo "music, cava alone$of"
        page_selects 180
        start_cava "$sink"
        measure 4 cava cava "$cava_pid" "sound server" "$serve"
        kill -0 "$cava_pid" 2>/dev/null || { echo "cava ended early:" >&2; cat "$work/cava.log" >&2; }
        kill "$cava_pid" 2>/dev/null && wait "$cava_pid" 2>/dev/null || true
        cava_pid=""

        if [ -n "${KYREX_MEASURE_CAVA_256:-}" ]; then
            echo "music, cava 256 bars$of"
            start_cava "$sink" auto
            measure 4 cava256 cava "$cava_pid" "sound server" "$serve"
            kill "$cava_pid" 2>/dev/null && wait "$cava_pid" 2>/dev/null || true
            cava_pid=""
        fi

        if [ "$server" = pipewire ]; then
            echo "music, 512 alone$of"
            graph_quantum 512
            measure 3 alone "sound server" "$serve"
            graph_quantum 0

            echo "music, parec 512$of"
            parec -d "$sink.monitor" --latency=4096 --format=float32le --channels=2 \
                --rate=48000 --raw >/dev/null &
            recorder=$!
            measure 3 parec "sound server" "$serve"
            kill "$recorder" 2>/dev/null && wait "$recorder" 2>/dev/null || true
            recorder=""
        fi

        if [ -x "$floor" ]; then
            echo "music, floor$of"
            "$floor" $((seconds + 10)) 20 "$work/floor.reports" >"$work/floor.out" 2>&1 &
            recorder=$!
            measure 4 floor floor "$recorder" "sound server" "$serve"
            kill "$recorder" 2>/dev/null && wait "$recorder" 2>/dev/null || true
            recorder=""
        fi

        echo "music, no page$of"
        page_selects "$effect_type"
        measure 3 nopage program "$app" "sound server" "$serve"
    done

    cava="$(share cava cava)"
    line="$server: page $(ratio "$(share page program)" "$cava")"
    if [ "$(lit_frames nopage)" -gt 0 ]; then
        line="$line, no page $(ratio "$(share nopage program)" "$cava")"
    else
        line="$line, no page n/a (no lit frames)"
    fi
    if [ -n "${KYREX_MEASURE_CAVA_256:-}" ]; then
        line="$line (against cava at 256 bars: page $(ratio "$(share page program)" "$(share cava256 cava)")"
        line="$line, no page $(ratio "$(share nopage program)" "$(share cava256 cava)"))"
    fi
    [ -x "$floor" ] && line="$line, floor $(ratio "$(share floor floor)" "$cava")"
    line="$line, silence $(share silence program) %"
    line="$line, server in silence $(share silence "sound server") % (at rest $(share rest "sound server") %)"
    line="$line, server program/cava $(ratio "$(share page "sound server")" "$(share cava "sound server")")"
    [ "$server" = pipewire ] &&
        line="$line, server program/512 alone $(ratio "$(share page "sound server")" "$(share alone "sound server")")" &&
        line="$line, server program/parec 512 $(ratio "$(share page "sound server")" "$(share parec "sound server")")"
    echo "  $line"
    summary="${summary:+$summary; }$line"
    stop_all
done
echo "program / cava at 32 bars (goals: page 0.5, no page 0.3; silence under 0.2 %; PipeWire server 1.15 x the 512 floor): $summary"
