#!/usr/bin/env bash
# Where the program's time goes while it lights a simulated keyboard: the set-up
# of scripts/measure-lighting-cpu.sh (private PulseAudio sink playing music, a
# page taking every frame), with `perf record` on the running program instead
# of cava beside it.
#
# Usage: scripts/profile-lighting.sh [SECONDS [TYPE [KIND]]]
#   as scripts/measure-lighting-cpu.sh; the profile goes to
#   $KYREX_BUILD_DIR/lighting.perf.data (build/ by default) and a summary per
#   thread is printed: the heaviest functions by their own samples.
#
# Build with debug information (the default RelWithDebInfo) for whole stacks.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
in_private_network "$0" "$@"
lighting_arguments "$@"
command -v perf >/dev/null 2>&1 || { echo "perf is missing (Debian: linux-perf)" >&2; exit 2; }
out="$(realpath "${KYREX_BUILD_DIR:-build}")/lighting.perf.data"

work="$(mktemp -d)"
player="" app="" page=""
cleanup() {
    for pid in $page $app $player; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    stop_pulse
    rm -rf "$work"
}
trap cleanup EXIT

write_music "$work/music.wav" $((seconds + 30))
start_pulse
loop_music "$work/music.wav" kyrex_a
start_program
start_page
sleep 3
perf record -q --call-graph dwarf,16384 -F 2000 -p "$app" -o "$out" -- sleep "$seconds" \
    2>"$work/perf.log" || { cat "$work/perf.log" >&2; exit 1; }
kill "$page" 2>/dev/null && wait "$page" 2>/dev/null || true
page=""
sed 's/^/    page: /' "$work/page.out"
echo "profile: $out"
perf report -i "$out" --no-children --sort pid,dso,sym --percent-limit 1.5 --stdio 2>/dev/null |
    grep -v '^$' | grep -v '^#' | grep -v '^ *|' | grep -v '^ *-' | head -60
