"""A private PulseAudio daemon for tests: null sinks whose monitors carry what
is played to them, a null source as the default source (so that recording
the default source instead of a sink's monitor yields silence), a socket in a
private runtime folder, and nothing shared with the user's own sound server.

Use from Python:

    with PrivatePulse() as pulse:
        env = pulse.env()                 # for the program under test
        pulse.play_tone(1000, 2.0)        # to the default sink
        pulse.set_default_sink("kyrex_b")
        pulse.kill(); pulse.start()       # the server going away and coming back
        pulse.freeze(); pulse.thaw()      # the server stopped (SIGSTOP) and let go on

or from another language through the command line:

    pulse.py start DIR     prints PULSE_SERVER=...; DIR is the private runtime folder
    pulse.py stop DIR      ends the daemon
    pulse.py kill DIR      ends it abruptly (SIGKILL), as a crash would
    pulse.py tone FILE FREQ SECONDS RATE   writes a stereo 16-bit WAV tone
    pulse.py music FILE SECONDS            writes a music-like stereo 16-bit WAV
    pulse.py pink FILE SECONDS             writes pink noise with a 220 Hz tone

Every daemon is started under `timeout`, so it ends by itself after
`lifetime` seconds even if the test that started it dies.
"""

import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

PULSEAUDIO = shutil.which("pulseaudio") or "/usr/bin/pulseaudio"
DEFAULT_SINKS = (("kyrex_a", 48000), ("kyrex_b", 44100))
DEFAULT_SOURCE = "kyrex_mic"


class PrivatePulse:
    def __init__(self, runtime_dir=None, sinks=DEFAULT_SINKS, lifetime=900):
        self._own_dir = runtime_dir is None
        self.runtime_dir = runtime_dir or tempfile.mkdtemp(prefix="kyrex-pulse-")
        self.sinks = tuple(sinks)
        self.lifetime = lifetime
        self.socket = os.path.join(self.runtime_dir, "native")
        self.log = os.path.join(self.runtime_dir, "pulse.log")
        self._proc = None

    # ---- life cycle -------------------------------------------------------
    def env(self, base=None):
        """Environment for a client of this daemon only."""
        env = dict(os.environ if base is None else base)
        env["PULSE_SERVER"] = "unix:" + self.socket
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["PULSE_RUNTIME_PATH"] = os.path.join(self.runtime_dir, "pulse")
        env.pop("PIPEWIRE_REMOTE", None)
        return env

    def _daemon_env(self):
        env = self.env()
        env["HOME"] = os.path.join(self.runtime_dir, "home")
        env.pop("PULSE_SERVER")
        return env

    def start(self, timeout=10.0):
        os.makedirs(os.path.join(self.runtime_dir, "home"), exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        args = ["timeout", str(self.lifetime), PULSEAUDIO, "--daemonize=no", "-n",
                "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=no",
                "--log-target=file:" + self.log,
                "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + self.socket]
        for name, rate in self.sinks:
            args += ["-L", "module-null-sink sink_name=%s rate=%d" % (name, rate)]
        args += ["-L", "module-null-source source_name=" + DEFAULT_SOURCE]
        self._proc = subprocess.Popen(args, env=self._daemon_env(), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
        with open(os.path.join(self.runtime_dir, "timeout.pid"), "w") as f:
            f.write(str(self._proc.pid))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                raise RuntimeError("pulseaudio ended at start; see " + self.log)
            if os.path.exists(self.socket) and self._pactl_ok("info"):
                self.pactl("set-default-source", DEFAULT_SOURCE)
                self.pactl("set-default-sink", self.sinks[0][0])
                return self
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("pulseaudio did not start; see " + self.log)

    def _daemon_pid(self):
        try:
            with open(os.path.join(self.runtime_dir, "timeout.pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def stop(self, sig=signal.SIGTERM):
        """Ends the daemon and waits until it is gone. SIGTERM goes to the
        `timeout` wrapper, which passes it on; SIGKILL goes to the daemon
        itself as well, as a crash would end it."""
        pid = self._proc.pid if self._proc else self._daemon_pid()
        if pid is None:
            return
        targets = self._children(pid) + [pid]
        for target in (targets if sig == signal.SIGKILL else [pid]):
            try:
                os.kill(target, sig)
            except ProcessLookupError:
                pass
        self._wait_gone(targets)
        self._proc = None
        # A daemon that was killed leaves its PID file; where nothing reaps
        # orphans its PID stays taken by a zombie, which would make the next
        # daemon believe it is already running.
        try:
            os.unlink(os.path.join(self.runtime_dir, "pulse", "pid"))
        except OSError:
            pass

    def kill(self):
        self.stop(signal.SIGKILL)

    def freeze(self):
        """Stops the daemon where it stands (SIGSTOP): its socket still takes
        connections, but nothing is answered until thaw()."""
        self._signal_daemon(signal.SIGSTOP)

    def thaw(self):
        self._signal_daemon(signal.SIGCONT)

    def _signal_daemon(self, sig):
        pid = self._proc.pid if self._proc else self._daemon_pid()
        for target in self._children(pid) if pid else []:
            os.kill(target, sig)

    def close(self):
        self.stop()
        if self._own_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    @staticmethod
    def _children(pid):
        children = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        children.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
        return children

    def _alive(self, pid):
        if self._proc is not None and pid == self._proc.pid:
            return self._proc.poll() is None
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def _wait_gone(self, pids, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not any(self._alive(p) for p in pids):
                return
            time.sleep(0.02)
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass

    # ---- control ----------------------------------------------------------
    def _pactl_ok(self, *args):
        return subprocess.run(["pactl"] + list(args), env=self.env(), capture_output=True,
                              timeout=10).returncode == 0

    def pactl(self, *args):
        result = subprocess.run(["pactl"] + list(args), env=self.env(), capture_output=True,
                                text=True, timeout=10)
        if result.returncode != 0:
            raise RuntimeError("pactl %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def set_default_sink(self, name):
        self.pactl("set-default-sink", name)

    def set_mute(self, sink, muted):
        self.pactl("set-sink-mute", sink, "1" if muted else "0")

    def play(self, path, sink=None):
        """Starts paplay on the file; returns the process."""
        args = ["paplay"] + (["-d", sink] if sink else []) + [path]
        return subprocess.Popen(args, env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def play_tone(self, freq, seconds, sink=None, rate=48000):
        path = os.path.join(self.runtime_dir, "tone-%d-%g-%d.wav" % (freq, seconds, rate))
        if not os.path.exists(path):
            write_tone(path, freq, seconds, rate)
        return self.play(path, sink)


def write_tone(path, freq, seconds, rate, amplitude=0.5):
    """A stereo 16-bit PCM WAV sine tone."""
    frames = int(seconds * rate)
    data = bytearray()
    for i in range(frames):
        v = int(amplitude * 32767 * math.sin(2 * math.pi * freq * i / rate))
        data += struct.pack("<hh", v, v)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data))


def write_stereo(path, signal, rate):
    """A float signal in -1..1, clipped, as a stereo 16-bit WAV file with the
    same sound on both channels."""
    import numpy as np
    pcm = (np.clip(signal, -1, 1) * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.repeat(pcm, 2).tobytes())


def write_music(path, seconds, rate=48000, seed=5):
    """Music-like stereo 16-bit WAV: chords changing every 200 ms over a little
    noise. No two 10 ms packets are alike and no tone's period divides 10 ms,
    so every packet counts as fresh audio."""
    write_stereo(path, music(seconds, rate, seed), rate)


def music(seconds, rate=48000, seed=5):
    """The signal of write_music, as floats in -1..1."""
    import numpy as np  # only what writes music needs it
    t = np.arange(int(rate * seconds)) / rate
    rng = np.random.default_rng(seed)
    signal = 0.03 * rng.standard_normal(t.size)
    step = rate // 5
    for start in range(0, t.size, step):
        part = slice(start, start + step)
        for freq in rng.choice([110, 147, 196, 262, 330, 392, 523, 659, 880], 3, replace=False):
            signal[part] += 0.25 * np.sin(2 * np.pi * freq * t[part])
    return signal


def write_pink_noise(path, seconds, dbfs, rate=48000, seed=7):
    """Stereo 16-bit WAV of pink noise (equal energy per octave, like much
    music) at the given RMS level in dB below full scale."""
    import numpy as np
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    spectrum = np.fft.rfft(rng.standard_normal(n))
    freqs = np.fft.rfftfreq(n, 1 / rate)
    freqs[0] = freqs[1]
    noise = np.fft.irfft(spectrum / np.sqrt(freqs), n)
    noise *= 10 ** (dbfs / 20) / np.sqrt(np.mean(noise ** 2))
    write_stereo(path, noise, rate)


def write_pink_tone(path, seconds, rate=48000, seed=7):
    """Pink noise with a steady 220 Hz tone over it, stereo 16-bit WAV: a
    dense, ever-changing signal in every band, unlike the sparse chords of
    write_music."""
    import numpy as np
    frames = int(rate * seconds)
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.standard_normal(frames))
    spectrum[1:] /= np.sqrt(np.arange(1, spectrum.size))
    pink = np.fft.irfft(spectrum, frames)
    pink *= 0.25 / np.max(np.abs(pink))
    t = np.arange(frames) / rate
    signal = pink + 0.25 * np.sin(2 * np.pi * 220 * t)
    write_stereo(path, signal, rate)


def main(argv):
    if len(argv) >= 3 and argv[1] in ("start", "stop", "kill"):
        pulse = PrivatePulse(runtime_dir=argv[2])
        if argv[1] == "start":
            pulse.start()
            print("PULSE_SERVER=unix:" + pulse.socket)
        elif argv[1] == "stop":
            pulse.stop()
        else:
            pulse.kill()
        return 0
    if len(argv) == 4 and argv[1] in ("music", "pink"):
        (write_music if argv[1] == "music" else write_pink_tone)(argv[2], float(argv[3]))
        return 0
    if len(argv) == 6 and argv[1] == "tone":
        write_tone(argv[2], float(argv[3]), float(argv[4]), int(argv[5]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
