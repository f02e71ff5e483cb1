"""Soak run of the sound-server faults, longer than the suite's: the real
program lights a simulated cabled keyboard from music on a private PulseAudio
daemon, and the daemon is killed (SIGKILL, as a crash would end it) and
restarted during the music again and again, with the default sink changed
every few rounds. After each fault the program must answer ping, accept an
effect switch and light the keys again. Prints the faults survived and the
program's memory (VmRSS, RssAnon) before and after.

Run through scripts/soak-audio.sh, which builds nothing and keeps port 5170
private. KYREX_BINARY names the program; SOAK_KILLS the number of faults
(20 unless given)."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from test_faults import SIM, change_device, change_effect, code_of  # noqa: E402
from kyrex import Kyrex, report_count  # noqa: E402
from pulse import PrivatePulse, write_music  # noqa: E402


def memory(pid):
    figures = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon"):
                figures[name] = int(value.split()[0])
    return figures


class Soak:
    def __init__(self, app, pulse, music):
        self.app, self.pulse, self.music = app, pulse, music
        self.report_log = app.env["KYREX_SIM_REPORT_LOG"]
        self.player = None
        self.ws = app.connect()
        self.cmd_id = 0

    def ask(self, text, timeout=15):
        return self.ws.reply_to(text, timeout)

    def next_id(self):
        self.cmd_id += 1
        return self.cmd_id

    def play(self):
        if self.player is not None and self.player.poll() is None:
            self.player.kill()
        self.player = self.pulse.play(self.music)

    def reports(self):
        return report_count(self.report_log)

    def lighting(self, timeout=15):
        mark = self.reports()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.reports() >= mark + 3:
                return True
            time.sleep(0.1)
        return False

    def pong(self):
        self.ws.send("ping")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                message = self.ws.recv(max(0.1, deadline - time.monotonic()))
            except TimeoutError:
                return False
            if message == "{'Cmd':'pong'}":
                return True
        return False

    def switch(self, mode):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if code_of(self.ask(change_effect(mode, self.next_id()))) == 0:
                return True
            time.sleep(0.2)
        return False


def main():
    kills = int(os.environ.get("SOAK_KILLS", "20"))
    pulse = PrivatePulse(lifetime=3600).start()
    app = Kyrex()
    try:
        music = os.path.join(pulse.runtime_dir, "music.wav")
        write_music(music, 60)
        env = pulse.env()
        app.env.update({"PULSE_SERVER": env["PULSE_SERVER"],
                        "PULSE_RUNTIME_PATH": env["PULSE_RUNTIME_PATH"],
                        "KYREX_SIM_KEYBOARDS": SIM,
                        "KYREX_SIM_REPORT_LOG": os.path.join(app.data_home, "reports.txt")})
        app.start()
        soak = Soak(app, pulse, music)
        assert code_of(soak.ask(change_device(soak.next_id()))) == 0
        assert soak.switch(172)
        soak.play()
        assert soak.lighting(), "no lighting before the first fault"
        before = memory(app.proc.pid)
        survived = 0
        for i in range(kills):
            sink = "kyrex_b" if (i // 5) % 2 else "kyrex_a"
            time.sleep(0.1 * (i % 5))
            pulse.kill()
            pulse.start()
            pulse.set_default_sink(sink)
            soak.play()
            ok = soak.pong() and soak.switch(180) and soak.switch(172) and soak.pong()
            ok = ok and soak.lighting()
            print("fault %2d (default sink %s): %s, %s" % (i + 1, sink,
                  "recovered" if ok else "NOT RECOVERED", memory(app.proc.pid)), flush=True)
            if not ok:
                break
            survived += 1
        after = memory(app.proc.pid)
        print("faults survived: %d of %d" % (survived, kills))
        print("VmRSS  before %6d kB, after %6d kB" % (before["VmRSS"], after["VmRSS"]))
        print("RssAnon before %6d kB, after %6d kB" % (before["RssAnon"], after["RssAnon"]))
        return 0 if survived == kills else 1
    finally:
        app.cleanup()
        pulse.close()


if __name__ == "__main__":
    sys.exit(main())
