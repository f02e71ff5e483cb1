#!/usr/bin/python3
"""Resident memory of the program while the page switches effects many times.

Starts the real program with a simulated cabled keyboard (0f00000000e7), music
playing into a private PulseAudio null sink (or the file source with --file),
selects the keyboard over the WebSocket and sends ChangeEffect alternating
between two effect types, waiting for each reply. The program's VmRSS, RssAnon,
RssShmem and VmHWM are read from /proc/<pid>/status before the first switch,
after every --every switches and after the last one (then once more after a
short rest). RssAnon is the program's own heap and stacks; RssShmem grows as
the program touches more of the sound server's shared memory pool (bounded by
the pool, not by the run), which --file avoids.

Usage: bench/measure_memory.py [--switches N] [--every K] [--modes A,B] [--file]

The default pair is 172 (Gurgling Stream) and 169 (Dazzling Rock): every switch
disposes of the running effect and creates the next one while capture keeps
running. With 180 (no effect) as one of the pair, every second switch stops
capture (the reply waits for the capture thread to end and the keys to be
darkened) and the next one starts it again.

Opens port 5170: the script runs itself in a private network namespace
(unshare -n, needs root or user namespaces). The binary comes from
KYREX_BINARY, else build/QZuMusicKyrexPlug.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

KEYBOARD = "0f00000000e7,1a2c,9001,cable"
CHANGE_DEVICE = ('{"Cmd":"ChangeDevice","CmdId":1,"Data":{"Uuid":"0x0f00000000e7",'
                 '"ConnectType":"Cable","Vid":"1a2c","Pid":"9001"}}')


def in_private_namespace():
    return os.environ.get("KYREX_MEASURE_NETNS") == "1"


def rerun_unshared():
    env = dict(os.environ, KYREX_MEASURE_NETNS="1")
    script = 'ip link set lo up && exec /usr/bin/python3 "$0" "$@"'
    return subprocess.call(["unshare", "-n", "--", "bash", "-c", script,
                            os.path.abspath(__file__)] + sys.argv[1:], env=env)


def memory_kib(pid):
    """VmRSS, RssAnon, RssShmem and VmHWM of the process, in KiB."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return tuple(int(fields[k].split()[0]) for k in ("VmRSS", "RssAnon", "RssShmem", "VmHWM"))


class Looper:
    """Plays the music into the default sink again and again."""

    def __init__(self, pulse, path):
        self.pulse, self.path, self.proc = pulse, path, None

    def poll(self):
        if self.proc is None or self.proc.poll() is not None:
            self.proc = self.pulse.play(self.path)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def measure(args, app, looper):
    app.start()
    pid = app.proc.pid
    rows = []

    def sample(label, switches):
        figures = memory_kib(pid)
        rows.append((label, switches) + figures)
        print("%-8s %6d switches  VmRSS %6d KiB  RssAnon %6d KiB  RssShmem %6d KiB  "
              "VmHWM %6d KiB" % ((label, switches) + figures), flush=True)

    with app.connect() as ws:
        reply = json.loads(ws.command(CHANGE_DEVICE, 10))
        if reply.get("Code") != 0:
            raise SystemExit("ChangeDevice failed: %r" % reply)
        looper.poll()
        first, second = args.modes
        # One round with both effects, so that every lazily made object exists.
        for mode in (first, second, first):
            ws.command('{"Cmd":"ChangeEffect","CmdId":2,"Data":{"Mode":%d}}' % mode, 10)
        time.sleep(2)
        sample("before", 0)
        started = time.monotonic()
        for i in range(1, args.switches + 1):
            mode = second if i % 2 else first
            reply = json.loads(ws.command(
                '{"Cmd":"ChangeEffect","CmdId":%d,"Data":{"Mode":%d}}' % (i % 100000, mode), 10))
            if reply.get("Code") != 0:
                raise SystemExit("switch %d to %d answered %r" % (i, mode, reply))
            looper.poll()
            if i % args.every == 0:
                sample("during", i)
        elapsed = time.monotonic() - started
        sample("after", args.switches)
        time.sleep(5)
        sample("rested", args.switches)
    print("%d switches in %.0f s (%.1f ms each)" % (args.switches, elapsed,
                                                   1000 * elapsed / max(1, args.switches)))
    for name, column in (("VmRSS", 2), ("RssAnon", 3)):
        change = rows[-1][column] - rows[0][column]
        print("%s change: %+d KiB (%+.2f bytes per switch)"
              % (name, change, 1024.0 * change / max(1, args.switches)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--switches", type=int, default=10000)
    parser.add_argument("--every", type=int, default=1000)
    parser.add_argument("--modes", default="172,169",
                        type=lambda s: tuple(int(x) for x in s.split(",")))
    parser.add_argument("--file", action="store_true",
                        help="file source instead of a private PulseAudio daemon")
    args = parser.parse_args()
    if len(args.modes) != 2:
        parser.error("--modes takes two effect types")
    if not in_private_namespace():
        return rerun_unshared()
    # Ending the run by a signal still stops the program and the daemon.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(130))
    os.environ.setdefault("KYREX_BINARY", os.path.join(ROOT, "build", "QZuMusicKyrexPlug"))

    from kyrex import Kyrex
    from pulse import PrivatePulse, write_music

    with PrivatePulse(lifetime=24 * 3600) as pulse, Kyrex() as app:
        music = os.path.join(pulse.runtime_dir, "music.wav")
        write_music(music, 30)
        app.env.update({"KYREX_SIM_KEYBOARDS": KEYBOARD, "KYREX_AUTOCLOSE_BOXES": "200"})
        looper = Looper(pulse, music)
        if args.file:
            app.env["KYREX_AUDIO_SOURCE"] = "file:" + music
            looper.poll = lambda: None
        else:
            app.env["PULSE_SERVER"] = pulse.env()["PULSE_SERVER"]
            app.env["PULSE_RUNTIME_PATH"] = pulse.env()["PULSE_RUNTIME_PATH"]
        source = "file source" if args.file else "PulseAudio null sink monitor"
        print("modes %d/%d, %s, binary %s" % (args.modes + (source, os.environ["KYREX_BINARY"])),
              flush=True)
        try:
            measure(args, app, looper)
        finally:
            looper.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
