"""A private headless PipeWire for tests: pipewire, wireplumber and
pipewire-pulse on a runtime folder, configuration and session bus of their
own, with the null sinks and the silent default source of the PulseAudio
fixture (pulse.py), so that a client of the pulse protocol sees the same
devices on either server.

Use from Python, like PrivatePulse:

    with PrivatePipeWire() as server:
        env = server.env()                # for the program under test
        server.play(path)                 # to the default sink
        server.set_default_sink("kyrex_b")
        server.kill_pulse(); server.start_pulse()   # pipewire-pulse crashes, comes back

or from another language through the command line:

    pipewire.py start DIR     prints PULSE_SERVER=...; DIR is the private runtime folder
    pipewire.py stop DIR      ends the servers
    pipewire.py pids DIR      prints the PIDs of pipewire and pipewire-pulse

The sinks and the source belong to the pipewire daemon itself (its own
configuration creates them), so they outlive a restart of pipewire-pulse.
Every server is started under `timeout`, so it ends by itself after
`lifetime` seconds even if the test that started it dies.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from pulse import DEFAULT_SINKS, DEFAULT_SOURCE, PrivatePulse

SERVERS = ("dbus", "pipewire", "wireplumber", "pipewire-pulse")


def _node(name, media_class, rate):
    return """    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "%s"
            node.description = "%s"
            media.class = "%s"
            audio.rate = %d
            audio.position = [ FL FR ]
            monitor.channel-volumes = true
        }
    }
""" % (name, name, media_class, rate)


class PrivatePipeWire(PrivatePulse):
    def __init__(self, runtime_dir=None, sinks=DEFAULT_SINKS, lifetime=900):
        super().__init__(runtime_dir, sinks, lifetime)
        self.socket = os.path.join(self.runtime_dir, "pulse", "native")
        self.log = os.path.join(self.runtime_dir, "pipewire.log")
        self._procs = {}

    # ---- life cycle -------------------------------------------------------
    def env(self, base=None):
        env = super().env(base)
        env["PIPEWIRE_RUNTIME_DIR"] = self.runtime_dir
        bus = self._bus_address()
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        return env

    def _bus_address(self):
        return "unix:path=" + os.path.join(self.runtime_dir, "bus")

    def _daemon_env(self):
        env = self.env()
        env.pop("PULSE_SERVER", None)
        for folder in ("home", "config", "state", "data"):
            os.makedirs(os.path.join(self.runtime_dir, folder), exist_ok=True)
        env["HOME"] = os.path.join(self.runtime_dir, "home")
        env["XDG_CONFIG_HOME"] = os.path.join(self.runtime_dir, "config")
        env["XDG_STATE_HOME"] = os.path.join(self.runtime_dir, "state")
        env["XDG_DATA_HOME"] = os.path.join(self.runtime_dir, "data")
        env["PIPEWIRE_LOG_SYSTEMD"] = "false"
        env["DISPLAY"] = ""
        return env

    def _write_config(self):
        folder = os.path.join(self.runtime_dir, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(folder, exist_ok=True)
        nodes = "".join(_node(name, "Audio/Sink", rate) for name, rate in self.sinks)
        nodes += _node(DEFAULT_SOURCE, "Audio/Source/Virtual", 48000)
        with open(os.path.join(folder, "kyrex.conf"), "w") as f:
            f.write("context.objects = [\n" + nodes + "]\n")

    def _spawn(self, name, args):
        log = open(self.log, "ab")
        proc = subprocess.Popen(["timeout", str(self.lifetime)] + args, env=self._daemon_env(),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
        log.close()
        self._procs[name] = proc
        with open(os.path.join(self.runtime_dir, name + ".pid"), "w") as f:
            f.write(str(proc.pid))
        return proc

    def start(self, timeout=15.0):
        os.makedirs(self.runtime_dir, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self._write_config()
        bus = os.path.join(self.runtime_dir, "bus")
        if os.path.exists(bus):
            os.unlink(bus)
        self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=" + self._bus_address()])
        self._wait_for(lambda: os.path.exists(bus), timeout, "dbus-daemon")
        self._spawn("pipewire", ["pipewire"])
        self._wait_for(lambda: os.path.exists(os.path.join(self.runtime_dir, "pipewire-0")),
                       timeout, "pipewire")
        self._spawn("wireplumber", ["wireplumber"])
        self.start_pulse(timeout)
        # The session manager links and announces the nodes a little later.
        self._wait_for(lambda: self._has_sink(self.sinks[0][0]), timeout, "the null sinks")
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.pactl("set-default-source", DEFAULT_SOURCE)
                self.pactl("set-default-sink", self.sinks[0][0])
                if self.default_sink() == self.sinks[0][0]:
                    return self
            except RuntimeError:
                pass
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("PipeWire has no default sink; see " + self.log)
            time.sleep(0.1)

    def start_pulse(self, timeout=15.0):
        """Starts pipewire-pulse and waits until it answers."""
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self._spawn("pipewire-pulse", ["pipewire-pulse"])
        self._wait_for(lambda: os.path.exists(self.socket) and self._pactl_ok("info"), timeout,
                       "pipewire-pulse")

    def kill_pulse(self):
        """Ends pipewire-pulse abruptly (SIGKILL), as a crash would."""
        self._end("pipewire-pulse", signal.SIGKILL)

    def _wait_for(self, ready, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(p.poll() is not None for p in self._procs.values()):
                break
            if ready():
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("%s did not start; see %s" % (what, self.log))

    def _has_sink(self, name):
        try:
            return name in self.pactl("list", "short", "sinks").split()
        except RuntimeError:
            return False

    def default_sink(self):
        return self.pactl("get-default-sink").strip()

    def _end(self, name, sig):
        pid = None
        proc = self._procs.pop(name, None)
        if proc is not None:
            pid = proc.pid
        else:
            try:
                with open(os.path.join(self.runtime_dir, name + ".pid")) as f:
                    pid = int(f.read().strip())
            except (OSError, ValueError):
                return
        targets = self._children(pid) + [pid]
        for target in (targets if sig == signal.SIGKILL else [pid]):
            try:
                os.kill(target, sig)
            except ProcessLookupError:
                pass
        if proc is not None:
            self._proc = proc
        self._wait_gone(targets)
        self._proc = None
        try:
            os.unlink(os.path.join(self.runtime_dir, name + ".pid"))
        except OSError:
            pass

    def stop(self, sig=signal.SIGTERM):
        for name in reversed(SERVERS):
            self._end(name, sig)

    def kill(self):
        self.stop(signal.SIGKILL)

    def server_pids(self):
        """PIDs of pipewire and pipewire-pulse themselves (not their `timeout`)."""
        pids = []
        for name in ("pipewire", "pipewire-pulse"):
            try:
                with open(os.path.join(self.runtime_dir, name + ".pid")) as f:
                    pids += self._children(int(f.read().strip()))
            except (OSError, ValueError):
                pass
        return pids


def main(argv):
    if len(argv) == 3 and argv[1] in ("start", "stop", "pids"):
        server = PrivatePipeWire(runtime_dir=argv[2])
        if argv[1] == "start":
            server.start()
            print("PULSE_SERVER=unix:" + server.socket)
        elif argv[1] == "stop":
            server.stop()
        else:
            print(" ".join(str(p) for p in server.server_pids()))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
