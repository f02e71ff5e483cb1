#!/usr/bin/env bash
# Where the program's time goes while it lights a simulated keyboard: the set-up
# of scripts/measure-lighting-cpu.sh (a private sound server's sink playing
# music, a page taking every frame, the simulated keyboard counting its
# reports), with `perf record` on the running program instead of cava beside it.
#
# Usage: scripts/profile-lighting.sh [SECONDS [TYPE [KIND [SERVER]]]]
#   as scripts/measure-lighting-cpu.sh; SERVER is pulse (default) or
#   pipewire. First `perf stat` per thread over
#   SECONDS: CPU time, context switches (wake-ups) and system calls, in all
#   and per uploaded frame (main and draw threads) or per 10 ms packet
#   (capture thread). Then `perf record` over SECONDS into
#   $KYREX_BUILD_DIR/lighting.perf.data (build/ by default), summed up as the
#   heaviest functions by their own samples.
#
# Build with debug information (the default RelWithDebInfo) for whole stacks.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
in_private_network "$0" "$@"
lighting_arguments "$@"
server="${4:-pulse}"
server_fixture "$server" >/dev/null
report_count=1
command -v perf >/dev/null 2>&1 || { echo "perf is missing (Debian: linux-perf)" >&2; exit 2; }
out="$(realpath "${KYREX_BUILD_DIR:-build}")/lighting.perf.data"

work="$(mktemp -d)"
player="" app="" page=""
cleanup() {
    for pid in $page $app $player; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    stop_server "$server"
    rm -rf "$work"
}
trap cleanup EXIT

write_music "$work/music.wav" $((seconds + 30))
start_server "$server"
loop_music "$work/music.wav" kyrex_a
start_program
start_page
sleep 3
perf stat --per-thread -x, -e task-clock,context-switches,raw_syscalls:sys_enter -p "$app" \
    -o "$work/stat" -- sleep "$seconds"
kill -USR1 "$page" 2>/dev/null || true
# Frames the page received meanwhile, from its running count.
sleep 0.5
rate="$(awk '/a second$/ { r = $(NF - 2) } END { print r + 0 }' "$work/page.out")"
awk -F, -v s="$seconds" -v rate="$rate" -v pid="$app" '
    /task-clock|context-switches|raw_syscalls/ {
        split($1, who, "-"); tid = who[length(who)]; name = substr($1, 1, length($1) - length(tid) - 1)
        if ($2 == "<not counted>" || $2 == "") next
        role = name
        if (tid == pid) role = "main"; else if (name == "kyrex-draw") role = "draw"
        else if (name == "kyrex-capture") role = "capture"
        roles[tid] = role
        if ($4 ~ /task-clock/) ms[tid] = $2; else if ($4 ~ /context/) cs[tid] = $2; else sc[tid] = $2
    }
    END {
        printf "%-10s %9s %9s %9s   %s\n", "thread", "CPU %", "wakes/s", "calls/s", "per unit (CPU us, wakes, calls)"
        for (t in roles) {
            if (ms[t] == "") continue
            unit = roles[t] == "capture" ? 100 : (roles[t] == "main" || roles[t] == "draw" ? rate : 0)
            per = unit > 0 ? sprintf("%7.1f us %5.2f %5.1f per %s", ms[t] * 1000 / s / unit,
                                     cs[t] / s / unit, sc[t] / s / unit,
                                     roles[t] == "capture" ? "packet" : "upload") : ""
            printf "%-10s %9.3f %9.1f %9.1f   %s\n", roles[t], ms[t] / s / 10, cs[t] / s, sc[t] / s, per
        }
    }' "$work/stat"
perf record -q --call-graph dwarf,16384 -F 2000 -p "$app" -o "$out" -- sleep "$seconds" \
    2>"$work/perf.log" || { cat "$work/perf.log" >&2; exit 1; }
kill "$page" 2>/dev/null && wait "$page" 2>/dev/null || true
page=""
sed 's/^/    page: /' "$work/page.out"
echo "profile: $out"
perf report -i "$out" --no-children --sort pid,dso,sym --percent-limit 1.5 --stdio 2>/dev/null |
    grep -v '^$' | grep -v '^#' | grep -v '^ *|' | grep -v '^ *-' | head -60
