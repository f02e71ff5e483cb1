"""Onset-to-first-lit-key latency of the running program, measured from outside.

    measure_latency.py REPORT_LOG SINK [BURSTS [STARTS [CAVA_FIFO]]]

The program must already light a simulated keyboard whose reports go to
REPORT_LOG, with the default sink SINK (of the sound server that PULSE_SERVER
names) as its source. Three measurements:

  during music  one stream plays BURSTS bursts of music (300 ms), each after
                a gap of silence in the same stream (KYREX_LATENCY_GAP_MS,
                1500 by default: long enough for cava's bars to fall to zero,
                so that its onsets count too): the stream keeps playing, so
                the program keeps reading; the keys go dark in each gap.
  from silence  STARTS times, after 2.5 s with nothing playing (the program
                rests), a new stream plays a 500 ms burst.
  music ending  one stream plays KYREX_LATENCY_ENDS (3) pieces of music of
                3 s, each followed by the gap: from the last loud sample of
                each piece to the first dark report. Keys that lag behind the
                music stay lit for as long as they lag, which bursts after a
                gap cannot show.

The onset of each burst is taken from the sink's monitor, recorded here with
fragments of 11 ms (no shorter than the program's own, so that PipeWire's
quantum stays as the program sets it; KYREX_LATENCY_MONITOR_MS sets others):
the arrival of the fragment that holds the first loud sample, less the time of
the samples after it. The lit key is the first report with a lit key that the
simulated keyboard logged after the onset, where the keys were dark at the
onset; both from 50 ms before the onset, since the monitor's chunk can come a
little after the program's packet (such a report gives a negative figure). Both are read on this process's clock, the report log polled every
millisecond.
Prints the count, median, 95th percentile and largest latency of each.

With CAVA_FIFO, cava (started by the caller on the same sink's monitor, raw
output in ascii to that FIFO, one line a frame) is measured on the same
onsets the same way: its onset is the first frame with any bar above zero,
where the frame before had none. Then each kind also prints the program's
p95 over cava's.
"""

import os
import subprocess
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from pulse import write_stereo  # noqa: E402
from sound_timing import RATE, Keys, Monitor  # noqa: E402

# The monitor's fragments: at least the program's own (a program that asks
# for larger ones needs a larger figure here, or the monitor sets the quantum).
MONITOR_MS = int(os.environ.get("KYREX_LATENCY_MONITOR_MS", "11"))


def burst(seconds, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(int(RATE * seconds)) / RATE
    sound = 0.03 * rng.standard_normal(t.size)
    for freq in rng.choice([110, 147, 196, 262, 330, 392, 523, 659, 880], 3, replace=False):
        sound += 0.25 * np.sin(2 * np.pi * freq * t)
    return sound


class CavaFrames(threading.Thread):
    """(time, lit) of every frame cava writes: lit when any bar is above zero."""

    def __init__(self, fifo):
        super().__init__(daemon=True)
        self.fifo = fifo
        self.reports = []

    def run(self):
        with open(self.fifo, "rb", buffering=0) as f:
            pending = b""
            while True:
                data = f.read(65536)
                now = time.monotonic()
                if not data:
                    return
                pending += data
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    bars = line.strip(b";")
                    if bars:
                        self.reports.append((now, bool(bars.strip(b"0;"))))


# The monitor's onset is the arrival of its chunk less the samples after the
# loud one; its chunk can arrive a few milliseconds after the program's own
# packet, so a lit report may come just before the onset as estimated here.
# Reports up to GUARD before it count for it (as a negative figure), and the
# keys must have been dark GUARD before it.
GUARD = 0.05


def latencies(onsets, reports):
    """Onset to the first lit report, for each onset at which the keys were
    dark (an effect that shows something in silence gives no figure)."""
    found = []
    for onset in onsets:
        before = [lit for t, lit in reports if t < onset - GUARD]
        if before and before[-1]:
            continue
        after = [t for t, lit in reports if t >= onset - GUARD and lit]
        if after and after[0] - onset < 1.0:
            found.append(after[0] - onset)
    return found


def darkenings(offsets, reports):
    """The last loud sample of each long sound to the first dark report."""
    found = []
    for offset, lasted in offsets:
        if lasted < 2.5:
            continue
        after = [t for t, lit in reports if t >= offset - GUARD and not lit]
        if after and after[0] - offset < 2.0:
            found.append(after[0] - offset)
    return found


def describe(label, values, count, what="onsets", none="nothing lit after any"):
    if not values:
        return "%-14s %s of %d %s" % (label, none, count, what)
    ms = np.array(values) * 1000
    return "%-14s %2d of %2d %s: median %5.1f ms, p95 %5.1f ms, largest %5.1f ms" % (
        label, len(values), count, what, np.median(ms), np.percentile(ms, 95), ms.max())


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    report_log, sink = argv[1], argv[2]
    bursts = int(argv[3]) if len(argv) > 3 else 30
    starts = int(argv[4]) if len(argv) > 4 else 8
    cava_fifo = argv[5] if len(argv) > 5 else None
    folder = os.path.dirname(os.path.abspath(report_log))
    during = os.path.join(folder, "latency-bursts.wav")
    single = os.path.join(folder, "latency-burst.wav")
    gap = np.zeros(int(int(os.environ.get("KYREX_LATENCY_GAP_MS", "1500")) / 1000 * RATE))
    write_stereo(during, np.concatenate([np.concatenate([gap, burst(0.3, i)])
                                         for i in range(bursts)] + [gap]), RATE)
    write_stereo(single, burst(0.5, 99), RATE)
    ends = int(os.environ.get("KYREX_LATENCY_ENDS", "3"))
    pieces = os.path.join(folder, "latency-pieces.wav")
    write_stereo(pieces, np.concatenate([np.concatenate([gap, burst(3.0, 50 + i)])
                                         for i in range(ends)] + [gap]), RATE)

    monitor, keys = Monitor(sink, MONITOR_MS), Keys(report_log)
    cava = CavaFrames(cava_fifo) if cava_fifo else None
    monitor.start()
    keys.start()
    if cava:
        cava.start()
    time.sleep(1.0)
    try:
        subprocess.run(["paplay", "-d", sink, during], check=True)
        time.sleep(0.5)
        music_onsets = list(monitor.onsets)
        first_onsets = []
        for _ in range(starts):
            time.sleep(2.5)
            before = len(monitor.onsets)
            subprocess.run(["paplay", "-d", sink, single], check=True)
            time.sleep(0.3)
            first_onsets += monitor.onsets[before:before + 1]
        time.sleep(1.0)
        before = len(monitor.offsets)
        subprocess.run(["paplay", "-d", sink, pieces], check=True)
        time.sleep(0.5)
        endings = monitor.offsets[before:]
    finally:
        keys.stop()
        monitor.stop()
    for label, onsets, count in (("during music", music_onsets, len(music_onsets)),
                                 ("from silence", first_onsets, starts)):
        ours = latencies(onsets, list(keys.reports))
        print(describe(label, ours, count))
        if cava:
            theirs = latencies(onsets, list(cava.reports))
            print(describe("  cava", theirs, count))
            if ours and theirs:
                print("  p95 ours / cava's: %.2f" % (np.percentile(ours, 95) /
                                                     np.percentile(theirs, 95)))
    print(describe("music ending", darkenings(endings, list(keys.reports)), ends, "endings",
                   "no dark report after any"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
