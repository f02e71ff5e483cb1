#!/usr/bin/env bash
# Long run of sound-server faults against the built program (not part of the
# suite): SOAK_KILLS kills of the sound server during music, 20 by default.
# Usage: scripts/soak-audio.sh [path/to/QZuMusicKyrexPlug]
set -euo pipefail
cd "$(dirname "$0")/.."
export KYREX_BINARY="${1:-${KYREX_BINARY:-$PWD/${KYREX_BUILD_DIR:-build}/QZuMusicKyrexPlug}}"
export PYTHONDONTWRITEBYTECODE=1
# Port 5170 stays private, as in scripts/test.sh.
inner='ip link set lo up && exec /usr/bin/python3 scripts/soak_audio.py'
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n -- bash -c "$inner"
elif unshare -rn true 2>/dev/null; then
    exec unshare -rn -- bash -c "$inner"
fi
echo "no private network namespace here: not starting the program" >&2
exit 1
