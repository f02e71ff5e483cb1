#!/usr/bin/env bash
# An SDK client streaming Direct colours against a music effect alone: the
# program's CPU in both (and their ratio) and how old the colours on the keys
# are. The program runs with a simulated cable keyboard. The music comes, as
# on a desktop, from a private sound server's default output (pulse, the
# default, or pipewire), or from the file source (file), which has no sound
# server behind it and so leaves out what receiving the stream costs.
#
# Usage: scripts/measure-openrgb.sh [SECONDS] [UPDATES_PER_SECOND] [pulse|pipewire|file]
#        (30, 60, pulse)
# Needs the program built (scripts/build.sh) and the page tests' packages
# (npm ci in tests/page).
set -euo pipefail
cd "$(dirname "$0")/.."
work=""
. scripts/measure-common.sh
in_private_network "$0" "$@"
build_dir="${KYREX_BUILD_DIR:-build}"
seconds="${1:-30}"
rate="${2:-60}"
source="${3:-pulse}"
case "$source" in
    file) ;;
    pulse|pipewire)
        work="$(mktemp -d)"
        player=""
        cleanup() {
            [ -n "$player" ] && kill "$player" 2>/dev/null || true
            stop_server "$source"
            rm -rf "$work"
        }
        trap cleanup EXIT
        start_server "$source"
        write_music "$work/music.wav" $((3 * seconds + 30))
        loop_music "$work/music.wav" kyrex_a
        ;;
    *) echo "the music comes from file, pulse or pipewire, not $source" >&2; exit 2 ;;
esac
KYREX_MEASURE_SOURCE="$source" KYREX_BINARY="$PWD/$build_dir/QZuMusicKyrexPlug" \
    node scripts/measure_openrgb.mjs "$seconds" "$rate"
