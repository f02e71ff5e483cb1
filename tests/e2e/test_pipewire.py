"""The program on a private headless PipeWire (pipewire, wireplumber and
pipewire-pulse): the keys light to music on the default sink and go dark in
silence, while the record stream rests; a new default sink is followed, and
so is pipewire-pulse crashing and coming back, with no command sent again.
The default source is a silent virtual source: recording it instead of the
sink's monitor would leave the keys dark."""

import json
import subprocess
import time
import unittest

from music_case import MusicLightingCase
from pipewire import PrivatePipeWire
from kyrex import read_reports, report_count

CABLE = "0f00000000e7"


def lit(report):
    return any(report[2][8:])


class PipeWireTest(MusicLightingCase):
    SOUND_SERVER = PrivatePipeWire
    SIM_KEYBOARDS = CABLE + ",1a2c,9001,cable"
    MUSIC_SECONDS = 30

    def command(self, text):
        reply = json.loads(self.ws.command(text))
        self.assertEqual(reply.get("Code"), 0, reply)

    def wait_until(self, what, done, timeout=8):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if done():
                return
            time.sleep(0.1)
        self.fail(what)

    def lights_up(self, what, timeout=8):
        mark = report_count(self.report_log)
        self.wait_until(what, lambda: sum(map(lit, read_reports(self.report_log, mark))) >= 10,
                        timeout)

    def goes_dark(self):
        def dark():
            reports = read_reports(self.report_log)
            return bool(reports) and not lit(reports[-1])
        self.wait_until("the keys stayed lit in silence", dark)

    def record_stream(self):
        """(corked, node latency in seconds) of the program's record stream."""
        corked = None
        for block in self.pulse.pactl("list", "source-outputs").split("\n\n"):
            if 'application.name = "QZuMusicKyrexPlug"' in block:
                corked = "Corked: yes" in block
        nodes = json.loads(subprocess.run(["pw-dump"], env=self.pulse.env(), capture_output=True,
                                          text=True, timeout=10).stdout)
        latency = None
        for node in nodes:
            props = node.get("info", {}).get("props", {}) or {}
            if (props.get("application.name") == "QZuMusicKyrexPlug" and
                    props.get("media.class") == "Stream/Input/Audio"):
                num, denom = props["node.latency"].split("/")
                latency = int(num) / int(denom)
        return corked, latency

    def test_music_silence_new_default_sink_and_a_pulse_server_restart(self):
        self.command('{"Cmd":"ChangeDevice","CmdId":6,"Data":{"Uuid":"0x%s",'
                     '"ConnectType":"Cable","Vid":"1a2c","Pid":"9001"}}' % CABLE)
        self.command('{"Cmd":"ChangeEffect","CmdId":7,"Data":{"Mode":172}}')

        self.play()
        self.lights_up("no lit keys while music plays on PipeWire")
        corked, latency = self.record_stream()
        self.assertIs(corked, False)
        self.assertIsNotNone(latency, "no record stream of the program in the graph")
        # The graph runs at the quantum the smallest request rounds down to:
        # nothing below 512 samples at 48 kHz.
        self.assertGreaterEqual(latency, 512 / 48000 - 1e-9)

        self.stop_music()
        self.goes_dark()
        self.wait_until("the record stream still runs in silence",
                        lambda: self.record_stream()[0])

        # Named: the session manager makes the new default a moment later.
        self.pulse.set_default_sink("kyrex_b")
        self.player = self.pulse.play(self.music, "kyrex_b")
        self.lights_up("the new default sink is not followed", timeout=10)

        self.pulse.kill_pulse()
        self.stop_music()
        self.pulse.start_pulse()
        self.player = self.pulse.play(self.music, "kyrex_b")
        self.lights_up("no lit keys after pipewire-pulse came back", timeout=15)
        self.stop_music()
        self.goes_dark()


if __name__ == "__main__":
    unittest.main()
