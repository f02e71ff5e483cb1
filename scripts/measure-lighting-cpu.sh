#!/usr/bin/env bash
# Whole-process CPU of the real program while it lights a simulated cable
# keyboard with an effect (172 unless given) to music played into a private
# PulseAudio null sink, next to cava capturing the same sink at 60 frames a
# second; and of the program idle (no page connected, capture stopped) before
# and after.
#
# Usage: scripts/measure-lighting-cpu.sh [SECONDS [TYPE]]
#   SECONDS  length of each measurement (default 30, at least 20)
#   TYPE     effect type the page selects (default 172)
#
# Needs the program built (KYREX_BUILD_DIR=build scripts/build.sh) and
# installs cava when it is missing. Runs itself in a private network
# namespace so that port 5170 is its own. Prints the CPU time used per second
# of wall time, in % of one core, for the whole process and per thread.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/measure-common.sh
in_private_network "$0" "$@"

seconds="${1:-30}"
effect_type="${2:-172}"
[ "$seconds" -lt 20 ] && { echo "measure at least 20 s" >&2; exit 2; }
[[ "$effect_type" =~ ^[0-9]+$ ]] || { echo "TYPE is an effect type number" >&2; exit 2; }
build_dir="${KYREX_BUILD_DIR:-build}"
program="$(realpath "$build_dir/QZuMusicKyrexPlug")"
[ -x "$program" ] || { echo "build $program first" >&2; exit 2; }

if ! command -v cava >/dev/null 2>&1; then
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y -qq --no-install-recommends cava >/dev/null ||
        { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends cava; }
fi

work="$(mktemp -d)"
player="" app="" page="" cava_pid=""
cleanup() {
    for pid in $page $cava_pid $app $player; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -s "$work/cava.log" ] && sed "s/^/    cava: /" "$work/cava.log" >&2
    stop_pulse
    rm -rf "$work"
}
trap cleanup EXIT

sink=kyrex_a
write_music "$work/music.wav" $((2 * seconds + 30))
start_pulse
loop_music "$work/music.wav" "$sink"

# The program, with private data and runtime folders and one simulated keyboard.
mkdir -p "$work/data" "$work/run"
chmod 700 "$work/run"
XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    KYREX_SIM_KEYBOARDS=0f00000000e7,1a2c,9001,cable KYREX_AUTOCLOSE_BOXES=200 LC_ALL=C.UTF-8 \
    "$program" >"$work/program.log" 2>&1 &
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

# Measures the listed processes together for $seconds after WARMUP seconds;
# prints each one's share, then the program's threads (the program comes
# first). Usage: measure WARMUP LABEL PID [LABEL PID ...]
measure() {
    local warmup="$1"; shift
    sleep "$warmup"
    local -a labels=() pids=() before=() after=()
    while [ $# -gt 0 ]; do labels+=("$1"); pids+=("$2"); shift 2; done
    local i t0 t1 elapsed
    thread_ticks "$app" >"$work/threads0"
    for i in "${!pids[@]}"; do before[i]="$(cpu_ticks "${pids[i]}")"; done
    t0="$(now)"
    sleep "$seconds"
    for i in "${!pids[@]}"; do after[i]="$(cpu_ticks "${pids[i]}")"; done
    t1="$(now)"
    thread_ticks "$app" >"$work/threads1"
    elapsed="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    for i in "${!pids[@]}"; do
        report_share "${labels[i]}" $((after[i] - before[i])) "$elapsed"
    done
    report_threads "$work/threads0" "$work/threads1" "$elapsed" $((after[0] - before[0]))
}

measure 3 "program idle (no page, capture stopped)" "$app" | tee "$work/idle"

# The page: selects the keyboard and the effect, then takes every frame the
# program uploads until it is told to stop.
EFFECT_TYPE="$effect_type" "$python" - >"$work/page.out" 2>&1 <<'PY' &
import asyncio, json, os, signal, time
import websockets

async def main():
    async with websockets.connect("ws://127.0.0.1:5170/", ping_interval=None,
                                  max_size=None) as ws:
        for command in (
            {"Cmd": "ChangeDevice", "CmdId": 6, "Data": {"Uuid": "0x0f00000000e7",
             "ConnectType": "Cable", "Vid": "1a2c", "Pid": "9001"}},
            {"Cmd": "ChangeEffect", "CmdId": 7, "Data": {"Mode": int(os.environ["EFFECT_TYPE"])}},
        ):
            await ws.send(json.dumps(command))
            while isinstance(reply := await ws.recv(), bytes):
                pass
            print(command["Cmd"], "->", reply, flush=True)
        stop = asyncio.Event()
        asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
        frames, start = 0, time.monotonic()
        while not stop.is_set():
            try:
                message = await asyncio.wait_for(ws.recv(), 0.5)
            except asyncio.TimeoutError:
                continue
            frames += isinstance(message, bytes)
        elapsed = time.monotonic() - start
        print("page received %d frames, %.1f a second" % (frames, frames / elapsed), flush=True)

asyncio.run(main())
PY
page=$!

# cava on the same sink's monitor at 60 frames a second, drawing nowhere.
cat >"$work/cava.conf" <<EOF
[general]
framerate = 60
[input]
method = pulse
source = $sink.monitor
[output]
method = raw
raw_target = /dev/null
EOF
TERM=xterm cava -p "$work/cava.conf" >/dev/null 2>"$work/cava.log" </dev/null &
cava_pid=$!

measure 4 "program lighting (effect $effect_type)" "$app" "cava (60 fps)" "$cava_pid" | tee "$work/lit"
kill "$page" 2>/dev/null && wait "$page" 2>/dev/null || true
page=""
sed 's/^/    page: /' "$work/page.out"
kill -0 "$cava_pid" 2>/dev/null || { echo "cava ended early:" >&2; cat "$work/cava.log" >&2; }
kill "$cava_pid" 2>/dev/null || true
cava_pid=""

# The page has gone: the program stops capturing (after its stop wait).
measure 3 "program after the page left" "$app"
awk '/^program lighting/ { p = $(NF - 7) } /^cava/ { c = $(NF - 7) }
     END { if (c > 0) printf "program / cava: %.2f (goal at most 0.5)\n", p / c }' "$work/lit"
