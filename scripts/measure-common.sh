# Shared by the scripts/measure-*.sh scripts; sourced, not run.
#
# Needs: $work (a private temporary folder) set by the caller.

python=/usr/bin/python3
pulse_fixture=tests/e2e/pulse.py
ticks_per_second="$(getconf CLK_TCK)"

# Runs the calling script again inside a private network namespace (the
# program listens on 127.0.0.1:5170, which must not collide with anything
# else running here). Call as: in_private_network "$0" "$@".
in_private_network() {
    [ -n "${KYREX_PRIVATE_NET:-}" ] && return 0
    local script="$1"; shift
    local unshare=(unshare -n)
    [ "$(id -u)" = 0 ] || unshare=(unshare -rn)
    if "${unshare[@]}" true 2>/dev/null; then
        exec "${unshare[@]}" -- env KYREX_PRIVATE_NET=1 \
            bash -c 'ip link set lo up && exec "$0" "$@"' "$script" "$@"
    fi
    echo "note: no private network namespace; port 5170 must be free here" >&2
}

# The test signal, 16-bit stereo at 48 kHz: KYREX_MEASURE_SIGNAL=music (the
# default: chords changing every 200 ms over a little noise) or pink (pink
# noise with a 220 Hz tone). Usage: write_music FILE SECONDS
write_music() {
    local signal="${KYREX_MEASURE_SIGNAL:-music}"
    case "$signal" in music|pink) ;; *) echo "KYREX_MEASURE_SIGNAL is music or pink" >&2; exit 2;; esac
    "$python" tests/e2e/pulse.py "$signal" "$1" "$2"
}

# Starts a private sound server in $work/SERVER and exports PULSE_SERVER for
# it: SERVER is pulse (a PulseAudio daemon) or pipewire (pipewire, wireplumber
# and pipewire-pulse on their own runtime folder and session bus), each with
# the null sinks kyrex_a (48 kHz, the default) and kyrex_b. stop_server ends
# it; server_pids prints the PIDs of the server's own processes (pulseaudio;
# pipewire and pipewire-pulse).
server_fixture() {
    case "$1" in
        pulse) echo "$pulse_fixture" ;;
        pipewire) echo tests/e2e/pipewire.py ;;
        *) echo "the sound server is pulse or pipewire, not $1" >&2; exit 2 ;;
    esac
}
start_server() {
    mkdir -p "$work/$1"
    eval "export $("$python" "$(server_fixture "$1")" start "$work/$1")"
}
stop_server() {
    [ -d "$work/$1" ] && "$python" "$(server_fixture "$1")" stop "$work/$1" >/dev/null 2>&1 || true
}
server_pids() {
    if [ "$1" = pipewire ]; then
        "$python" tests/e2e/pipewire.py pids "$work/pipewire"
    else
        local parent
        parent="$(cat "$work/pulse/timeout.pid")"
        # Processes that end meanwhile make grep fail on their files.
        { grep -l "^[0-9]* ([^)]*) [A-Z] $parent " /proc/[0-9]*/stat 2>/dev/null || true; } |
            sed 's#/proc/\([0-9]*\)/stat#\1#' | tr '\n' ' '
    fi
}
start_pulse() { start_server pulse; }
stop_pulse() { stop_server pulse; }

# Plays FILE to SINK over and over in the background; the player's PID is in $player.
loop_music() {
    (while true; do paplay -d "$2" "$1" 2>/dev/null || exit 0; done) &
    player=$!
}

# CPU time (user + system) of a process, in clock ticks; of several processes
# together when given several PIDs.
cpu_ticks() {
    local pid total=0
    for pid in "$@"; do
        total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
    done
    echo "$total"
}

# Per-thread CPU ticks of a process: "tid name ticks" lines.
thread_ticks() {
    local stat
    for stat in /proc/"$1"/task/*/stat; do
        awk '{ s = $0; sub(/^[0-9]+ \(/, "", s); name = substr(s, 1, index(s, ") ") - 1);
               sub(/^.*\) /, "", s); split(s, f, " ");
               gsub(/ /, "_", name); print $1, name, f[12] + f[13] }' "$stat" 2>/dev/null || true
    done
}

now() { date +%s.%N; }

# Prints "LABEL  x.xx % of one core over T s" from tick and time differences.
report_share() {
    awk -v c="$2" -v hz="$ticks_per_second" -v t="$3" -v l="$1" \
        'BEGIN { printf "%-44s %6.2f %% of one core over %.1f s\n", l, 100 * c / hz / t, t }'
}

# Prints each thread's share between two thread_ticks snapshots (files) and,
# given the whole process's ticks over the same time, the share of the threads
# that ended meanwhile. Threads are named by their role where it is known: the
# process's first thread is the main thread, the draw and capture threads
# carry their names. Usage: report_threads BEFORE AFTER SECONDS [PROCESS_TICKS [PID]]
report_threads() {
    local before="$1" after="$2" seconds="$3" total="${4:-}" pid="${5:-}"
    awk -v hz="$ticks_per_second" -v t="$seconds" -v total="$total" -v pid="$pid" '
        NR == FNR { start[$1] = $3; next }
        { used = $3 - ($1 in start ? start[$1] : 0); live += used; threads++
          role = $2
          if ($1 == pid) role = "main"
          else if ($2 == "kyrex-draw") role = "draw"
          else if ($2 == "kyrex-capture") role = "capture"
          else if ($2 == "threaded-ml") role = "pulse-events"
          if (used > 0) printf "    thread %-7s %-16s %6.2f %%\n", $1, role, 100 * used / hz / t }
        # Each figure is rounded to whole ticks: a difference of one tick per
        # thread or less says nothing.
        END { if (total != "" && total - live > threads)
                  printf "    threads that ended meanwhile   %6.2f %%\n", 100 * (total - live) / hz / t }
    ' "$before" "$after"
}

# The model a measurement lights: the reference model lists every effect the
# program draws except 168, 174 and 175, which no shipped model lists.
measure_model=0f00000000e7

# Checks "SECONDS [TYPE [KIND]]" and sets $seconds, $effect_type and $kind.
lighting_arguments() {
    seconds="${1:-30}"
    effect_type="${2:-172}"
    kind="${3:-cable}"
    case "$seconds$effect_type" in *[!0-9]*) echo "SECONDS and TYPE are numbers" >&2; exit 2;; esac
    [ "$seconds" -lt 20 ] && { echo "measure at least 20 s" >&2; exit 2; }
    case "$kind" in cable|wireless) ;; *) echo "KIND is cable or wireless" >&2; exit 2;; esac
    return 0
}

# Starts the program with private data and runtime folders and one simulated
# keyboard of $kind, whose reports go to $reports (see lit_reports); its PID
# is in $app. Waits until port 5170 is open. With report_count=1 set by the
# caller the keyboard keeps only its counts (KYREX_SIM_REPORT_COUNT), so the
# measured program does not pay for writing every report out as text.
start_program() {
    local program
    program="$(realpath "${KYREX_BUILD_DIR:-build}/QZuMusicKyrexPlug")"
    [ -x "$program" ] || { echo "build $program first" >&2; exit 2; }
    mkdir -p "$work/data" "$work/run"
    chmod 700 "$work/run"
    reports="$work/reports.txt"
    local record=(KYREX_SIM_REPORT_LOG="$reports")
    [ "${report_count:-0}" = 1 ] && record=(KYREX_SIM_REPORT_COUNT="$reports")
    env XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
        KYREX_SIM_KEYBOARDS="$measure_model,1a2c,9001,$kind" KYREX_AUTOCLOSE_BOXES=200 \
        "${record[@]}" LC_ALL=C.UTF-8 "$program" >"$work/program.log" 2>&1 &
    app=$!
    "$python" - <<'PY' || { cat "$work/program.log" >&2; exit 1; }
import socket, sys, time
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    try:
        socket.create_connection(("127.0.0.1", 5170), timeout=0.2).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit("the program did not open port 5170")
PY
}

# The page's script: selects keyboard MODEL of KIND and effect MODE, waiting
# for both replies; with "stay" it then takes every frame the program uploads
# until SIGTERM (SIGUSR1: the present run of frames so far), with "leave" it goes.
# Arguments: MODEL KIND MODE stay|leave.
page_script() {
    cat <<'PY'
import asyncio, json, signal, sys, time
import websockets

model, kind, mode = sys.argv[1], sys.argv[2], int(sys.argv[3])
stay = sys.argv[4] == "stay"

async def main():
    async with websockets.connect("ws://127.0.0.1:5170/", ping_interval=None,
                                  max_size=None) as ws:
        for command in (
            {"Cmd": "ChangeDevice", "CmdId": 6, "Data": {"Uuid": "0x" + model,
             "ConnectType": "Wireless" if kind == "wireless" else "Cable",
             "Vid": "1a2c", "Pid": "9001"}},
            {"Cmd": "ChangeEffect", "CmdId": 7, "Data": {"Mode": mode}},
        ):
            await ws.send(json.dumps(command))
            while isinstance(reply := await ws.recv(), bytes):
                pass
            print(command["Cmd"], "->", reply, flush=True)
            # 43690: the keyboard is already the one in use.
            if json.loads(reply).get("Code") not in (0, 43690):
                print("refused", flush=True)
                sys.exit(1)
        if not stay:
            return
        print("lighting", flush=True)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        loop.add_signal_handler(signal.SIGTERM, stop.set)
        # Frames and rate count the present run of frames: the page may wait
        # through a silence (after one dark frame) before the music's come,
        # and a gap of a second starts the count again.
        frames, start, last = 0, None, None
        def report():
            elapsed = last - start if frames > 1 else 0.0
            print("page received %d frames, %.1f a second" %
                  (frames, (frames - 1) / elapsed if elapsed > 0 else 0.0), flush=True)
        loop.add_signal_handler(signal.SIGUSR1, report)
        while not stop.is_set():
            try:
                message = await asyncio.wait_for(ws.recv(), 0.5)
            except asyncio.TimeoutError:
                continue
            if isinstance(message, bytes):
                now = time.monotonic()
                if last is None or now - last > 1.0:
                    frames, start = 0, now
                frames += 1
                last = now
        report()

asyncio.run(main())
PY
}

# The page: selects the keyboard of $kind and effect $effect_type and stays;
# its PID is in $page, what it says in $work/page.out. A refusal ends the
# script.
start_page() {
    rm -f "$work/page.out"
    "$python" - "$measure_model" "$kind" "$effect_type" stay >"$work/page.out" 2>&1 \
        < <(page_script) &
    page=$!
    local i
    for i in $(seq 100); do
        grep -q '^lighting' "$work/page.out" 2>/dev/null && return 0
        if grep -q '^refused' "$work/page.out" 2>/dev/null || ! kill -0 "$page" 2>/dev/null; then
            sed 's/^/    page: /' "$work/page.out" >&2
            echo "the page could not light type $effect_type on a $kind keyboard" >&2
            exit 1
        fi
        sleep 0.2
    done
    echo "the page got no answer" >&2
    exit 1
}

# How many lit reports the simulated keyboard got since MARK, and the mark to
# pass next time: "LIT MARK". A cabled frame is lit when a key slot (bytes 8
# to 517) has a colour, a wireless report when its bytes 5 to 18 (the colour
# groups) are not all zero. From the report log the mark is its length in
# lines; from the report count (same rule, counted by the keyboard) it is the
# lit reports so far. Usage: lit_reports [MARK]
lit_reports() {
    if [ "${report_count:-0}" = 1 ]; then
        awk -v from="${1:-0}" '{ print $2 - from, $2; exit } END { if (!NR) print 0, 0 }' \
            "$reports" 2>/dev/null || echo "0 0"
        return
    fi
    awk -v from="${1:-0}" 'NR > from {
            keys = $2 == "feature" ? substr($3, 17, 1020) : substr($3, 11, 28)
            if (keys ~ /[1-9a-f]/) lit++ }
        END { print lit + 0, NR }' "$reports" 2>/dev/null || echo "0 0"
}

# A page that comes and goes: selects the keyboard of $kind and effect TYPE
# (180: none), then leaves. Usage: page_selects TYPE
page_selects() {
    "$python" - "$measure_model" "$kind" "$1" leave < <(page_script) >"$work/page_selects.out" 2>&1 ||
        { echo "the page's choice was refused:" >&2; cat "$work/page_selects.out" >&2; exit 1; }
}

# cava on SINK's monitor at 60 frames a second; its PID is in $cava_pid.
# Usage: start_cava SINK [BARS [TARGET]]
#   BARS    how many bars cava computes: 32 (the default) is what a visualizer
#           in a terminal draws and the yardstick of the CPU measurements;
#           "auto" leaves cava's own choice, which with raw output is 256.
#   TARGET  where the raw frames go: /dev/null (the default, cava's binary
#           format), or a FIFO, which gets ascii lines, one a frame (the
#           latency measurement reads them).
start_cava() {
    local bars="${2:-32}" target="${3:-/dev/null}" output
    output="raw_target = $target"
    [ "$target" != /dev/null ] && output+=$'\ndata_format = ascii\nascii_max_range = 1000'
    {
        echo "[general]"
        echo "framerate = 60"
        [ "$bars" != auto ] && echo "bars = $bars"
        echo "[input]"
        echo "method = pulse"
        echo "source = $1.monitor"
        echo "[output]"
        echo "method = raw"
        echo "$output"
    } >"$work/cava.conf"
    TERM=xterm cava -p "$work/cava.conf" >/dev/null 2>"$work/cava.log" </dev/null &
    cava_pid=$!
}
