#!/usr/bin/env bash
# Whole-process CPU of the real program lighting a simulated keyboard, against
# cava capturing the same sink at 60 frames a second, on a private PulseAudio
# daemon and on a private headless PipeWire, with the sound server's own CPU.
#
# Usage: scripts/measure-lighting-cpu.sh [SECONDS [TYPE [KIND [SERVERS]]]]
#   SECONDS  length of each measurement (default 30, at least 20)
#   TYPE     effect type the page selects (default 172)
#   KIND     the simulated keyboard: cable (default) or wireless
#   SERVERS  pulse, pipewire or both (default)
# KYREX_MEASURE_SIGNAL=pink plays pink noise with a 220 Hz tone instead of the
# chords of the default music.
#
# The same phases on each server, one after the other, each measured for
# SECONDS after a few seconds to settle:
#   silence, no effect      nothing plays, no page: the program and the server at rest
#   silence, effect on      a page has selected the effect, nothing plays
#   music, page open        music plays to the default sink, the page takes the frames
#   music, cava alone       the effect is off (a page selected 180 and left); cava records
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
# records to the server's CPU while cava records.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
in_private_network "$0" "$@"
lighting_arguments "$@"
servers="${4:-both}"
case "$servers" in
    both) servers="pulse pipewire" ;;
    pulse|pipewire) ;;
    *) echo "SERVERS is pulse, pipewire or both" >&2; exit 2 ;;
esac

command -v cava >/dev/null 2>&1 || scripts/install-deps.sh --measure >&2

work="$(mktemp -d)"
player="" app="" page="" cava_pid="" server=""
stop_all() {
    for pid in $page $cava_pid $app $player; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    page="" cava_pid="" app="" player=""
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
# Each share is also kept in $work/share.LABEL. Usage: measure WARMUP LABEL PIDS ...
measure() {
    local warmup="$1"; shift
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
        report_share "  ${labels[i]}" $((after[i] - before[i])) "$elapsed" |
            tee "$work/line"
        awk '{ print $(NF - 7) }' "$work/line" >"$work/share.${labels[i]// /_}"
    done
    if [ "${pids[0]}" = "$app" ]; then
        report_threads "$work/threads0" "$work/threads1" "$elapsed" \
            $((after[0] - before[0])) "$app"
    fi
    awk -v t="$elapsed" '{ printf "    keyboard: %d lit frames, %.1f a second\n", $1, $1 / t }' \
        "$work/lit"
}

share() { cat "$work/share.${1// /_}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

summary=""
for server in $servers; do
    echo "== $server =="
    start_server "$server"
    start_program
    serve="$(server_pids "$server" | tr ' ' ',' | sed 's/,*$//')"

    echo "silence, no effect"
    measure 3 program "$app" "sound server" "$serve"
    cp "$work/share.sound_server" "$work/server.rest"

    echo "silence, effect on"
    start_page
    measure 5 program "$app" "sound server" "$serve"
    cp "$work/share.program" "$work/program.silence"
    cp "$work/share.sound_server" "$work/server.silence"

    echo "music, page open"
    loop_music "$work/music.wav" "$sink"
    measure 4 program "$app" "sound server" "$serve"
    cp "$work/share.program" "$work/program.page"
    cp "$work/share.sound_server" "$work/server.program"
    kill -USR1 "$page" 2>/dev/null || true
    sleep 0.2
    tail -n 1 "$work/page.out" | sed 's/^/    /'
    kill "$page" 2>/dev/null && wait "$page" 2>/dev/null || true
    page=""

    echo "music, cava alone"
    page_selects 180
    start_cava "$sink"
    measure 4 cava "$cava_pid" "sound server" "$serve"
    kill -0 "$cava_pid" 2>/dev/null || { echo "cava ended early:" >&2; cat "$work/cava.log" >&2; }
    cp "$work/share.cava" "$work/cava"
    cp "$work/share.sound_server" "$work/server.cava"
    kill "$cava_pid" 2>/dev/null && wait "$cava_pid" 2>/dev/null || true
    cava_pid=""

    echo "music, no page"
    page_selects "$effect_type"
    measure 3 program "$app" "sound server" "$serve"
    cp "$work/share.program" "$work/program.nopage"
    lit="$(cut -d' ' -f1 "$work/lit")"

    cava="$(cat "$work/cava")"
    line="$server: page $(ratio "$(cat "$work/program.page")" "$cava")"
    if [ "$lit" -gt 0 ]; then
        line="$line, no page $(ratio "$(cat "$work/program.nopage")" "$cava")"
    else
        line="$line, no page n/a (no lit frames)"
    fi
    line="$line, silence $(cat "$work/program.silence") %"
    line="$line, server in silence $(cat "$work/server.silence") % (at rest $(cat "$work/server.rest") %)"
    line="$line, server program/cava $(ratio "$(cat "$work/server.program")" "$(cat "$work/server.cava")")"
    echo "  $line"
    summary="${summary:+$summary; }$line"
    stop_all
done
echo "program / cava (goals: page 0.5, no page 0.3; silence under 0.2 %; PipeWire server 1.5): $summary"
