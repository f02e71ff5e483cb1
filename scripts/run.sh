#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program; once the program
# answers, says where its settings page is. Arguments go to the program, e.g.
#   scripts/run.sh --demo                 the demo: no keyboard or music needed
#   scripts/run.sh --demo=0a0000011104    the demo with another keyboard model
# Ctrl-C ends the program; the script ends with the program's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DKYREX_BUILD_TESTS=OFF

page="http://127.0.0.1:5170/"

# One plain HTTP request, with nothing but bash: true when the page is served.
answers() {
    (
        exec 3<>/dev/tcp/127.0.0.1/5170
        printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1:5170\r\n\r\n' >&3
        IFS= read -r -t 2 status <&3
        [[ "$status" == "HTTP/1."?" 200"* ]]
    ) 2>/dev/null
}

"${KYREX_BUILD_DIR:-build}/QZuMusicKyrexPlug" "$@" &
program=$!
# A program started in the background ignores Ctrl-C: pass it on.
trap 'kill -TERM "$program" 2>/dev/null || true' INT TERM HUP

answered=0
for _ in $(seq 300); do
    kill -0 "$program" 2>/dev/null || break
    if answers; then
        echo "Settings page: $page"
        answered=1
        break
    fi
    sleep 0.1
done
if [ "$answered" = 0 ] && kill -0 "$program" 2>/dev/null; then
    echo "The program does not answer on $page yet; its log is Log.txt in" \
        "${XDG_DATA_HOME:-$HOME/.local/share}/QZuMusicKyrexPlug/" >&2
fi

set +e
wait "$program"
status=$?
# A signal cut the first wait short: wait for the program itself.
if kill -0 "$program" 2>/dev/null; then
    wait "$program"
    status=$?
fi
exit "$status"
