"""When the sink's monitor starts and stops sounding, and when the simulated
keyboard's keys light and go dark, both on this process's monotonic clock:
what the latency script and the black-box runs time the program by."""

import os
import subprocess
import threading
import time

import numpy as np

RATE = 48000
QUIET_GAP = 0.3       # seconds below the threshold that part one sound from the next
THRESHOLD = 0.05      # of full scale


class Monitor(threading.Thread):
    """Onsets (the first loud sample after a quiet gap) and offsets (the last
    loud sample before one, with how long that sound lasted) of the sink's
    monitor, recorded in fragments of `fragment_ms`: no shorter than the
    program's own, so that PipeWire's quantum stays as the program sets it.
    A sample's time is the arrival of its fragment less the samples after it."""

    def __init__(self, sink, fragment_ms=11, env=None):
        super().__init__(daemon=True)
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--latency-msec=%d" % fragment_ms,
             "--format=s16le", "--channels=1", "--rate=%d" % RATE, "--raw"],
            stdout=subprocess.PIPE, env=env)
        self.onsets = []
        self.offsets = []  # (time, seconds the sound lasted)

    def run(self):
        quiet = QUIET_GAP * RATE
        onset = last_loud = None
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            arrived = time.monotonic()
            if not chunk:
                return
            samples = np.abs(np.frombuffer(chunk[:len(chunk) // 2 * 2], "<i2")) / 32768
            loud = np.nonzero(samples > THRESHOLD)[0]
            if loud.size == 0:
                quiet += samples.size
            else:
                if quiet + loud[0] >= QUIET_GAP * RATE:
                    onset = arrived - (samples.size - loud[0]) / RATE
                    self.onsets.append(onset)
                last_loud = arrived - (samples.size - loud[-1]) / RATE
                quiet = samples.size - 1 - loud[-1]
            if last_loud is not None and quiet >= QUIET_GAP * RATE:
                self.offsets.append((last_loud, last_loud - onset if onset else 0.0))
                last_loud = None

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class Keys(threading.Thread):
    """(time, lit) of every report a simulated keyboard logs from now on: lit
    when a key has a colour. The log is read every millisecond."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.reports = []
        self.running = True

    def run(self):
        with open(self.path) as f:
            f.seek(0, os.SEEK_END)
            pending = ""
            while self.running:
                data = f.read()
                now = time.monotonic()
                if not data:
                    time.sleep(0.001)
                    continue
                pending += data
                *lines, pending = pending.split("\n")
                for line in lines:
                    parts = line.split(" ")
                    if len(parts) != 3:
                        continue
                    keys = parts[2][16:1036] if parts[1] == "feature" else parts[2][10:38]
                    self.reports.append((now, bool(keys.strip("0"))))

    def stop(self):
        self.running = False
        self.join(2)
