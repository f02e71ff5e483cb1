#!/usr/bin/env bash
# Onset-to-first-lit-key latency of the real program on a simulated cabled
# keyboard, with a page open, on a private PulseAudio daemon and on a private
# headless PipeWire: bursts of music in one playing stream (the program keeps
# reading), and music that starts after silence (the program has paused its
# stream and must resume). cava is measured on the same onsets in the same
# run (its defaults, 60 frames a second, raw output in ascii to a FIFO; its
# onset is its first frame with a bar above zero after a silent one), and the
# program's p95 over cava's is printed for each type. See
# scripts/measure_latency.py for the method.
#
# Usage: scripts/measure-latency.sh [SERVERS [TYPE ...]]
#   SERVERS  pulse, pipewire or both (default)
#   TYPE     effect types to measure, one after the other (default 172)
# KYREX_LATENCY_BURSTS (default 30) and KYREX_LATENCY_STARTS (default 8) set
# how many onsets of each kind are measured.
#
# Needs the program built (scripts/build.sh). Runs itself in a private network
# namespace so that port 5170 is its own.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
# cava comes from the archive: install it before the private namespace cuts
# the network off.
command -v cava >/dev/null 2>&1 || scripts/install-deps.sh --measure >&2
in_private_network "$0" "$@"
servers="${1:-both}"
[ "$#" -gt 0 ] && shift
types=("${@:-172}")
case "$servers" in
    both) servers="pulse pipewire" ;;
    pulse|pipewire) ;;
    *) echo "SERVERS is pulse, pipewire or both" >&2; exit 2 ;;
esac
kind=cable

work="$(mktemp -d)"
app="" page="" server="" cava_pid=""
cleanup() {
    for pid in $page $cava_pid $app; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "$server" ] && stop_server "$server"
    rm -rf "$work"
}
trap cleanup EXIT

for server in $servers; do
    start_server "$server"
    start_program
    for effect_type in "${types[@]}"; do
        echo "== $server, effect $effect_type =="
        start_page
        rm -f "$work/cava.fifo"
        mkfifo "$work/cava.fifo"
        start_cava kyrex_a auto "$work/cava.fifo"
        sleep 1
        "$python" scripts/measure_latency.py "$reports" kyrex_a \
            "${KYREX_LATENCY_BURSTS:-30}" "${KYREX_LATENCY_STARTS:-8}" "$work/cava.fifo" |
            sed 's/^/  /'
        kill "$cava_pid" 2>/dev/null && wait "$cava_pid" 2>/dev/null || true
        cava_pid=""
        kill "$page" 2>/dev/null && wait "$page" 2>/dev/null || true
        page=""
        sleep 1
    done
    kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
    app=""
    stop_server "$server"
    server=""
done
