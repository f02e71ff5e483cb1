#!/usr/bin/env bash
# An SDK client streaming Direct colours against a music effect alone: the
# program's CPU in both (and their ratio) and how old the colours on the keys
# are. The program runs with a simulated cable keyboard and the file source.
#
# Usage: scripts/measure-openrgb.sh [SECONDS] [UPDATES_PER_SECOND]   (30, 60)
# Needs the program built (scripts/build.sh) and the page tests' packages
# (npm ci in tests/page).
set -euo pipefail
cd "$(dirname "$0")/.."
work=""
. scripts/measure-common.sh
in_private_network "$0" "$@"
build_dir="${KYREX_BUILD_DIR:-build}"
KYREX_BINARY="$PWD/$build_dir/QZuMusicKyrexPlug" exec node scripts/measure_openrgb.mjs "${1:-30}" "${2:-60}"
