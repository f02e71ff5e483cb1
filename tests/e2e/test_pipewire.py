"""The program on a private headless PipeWire (pipewire, wireplumber and
pipewire-pulse): the keys light to music on the default sink and go dark in
silence, while the record stream rests; a new default sink is followed, and
so is pipewire-pulse crashing and coming back, with no command sent again.
The default source is a silent virtual source: recording it instead of the
sink's monitor would leave the keys dark. Through music that plays on, the
keys keep up with it: they go dark as soon as it stops."""

import json
import os
import subprocess
import time
import unittest

import numpy as np

from music_case import MusicLightingCase
from pipewire import PrivatePipeWire
from kyrex import read_reports, report_count
from pulse import music, write_stereo
from sound_timing import RATE, Keys, Monitor

CABLE = "0f00000000e7"


def lit(report):
    return any(report[2][8:])


class PipeWireTest(MusicLightingCase):
    SOUND_SERVER = PrivatePipeWire
    SIM_KEYBOARDS = CABLE + ",1a2c,9001,cable"
    MUSIC_SECONDS = 30

    def command(self, text, codes=(0,)):
        reply = json.loads(self.ws.command(text))
        self.assertIn(reply.get("Code"), codes, reply)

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

    def choose_keyboard_and_effect(self):
        self.command('{"Cmd":"ChangeDevice","CmdId":6,"Data":{"Uuid":"0x%s",'
                     '"ConnectType":"Cable","Vid":"1a2c","Pid":"9001"}}' % CABLE,
                     (0, 43690))  # 43690: chosen already, by the test before
        self.command('{"Cmd":"ChangeEffect","CmdId":7,"Data":{"Mode":172}}')

    def test_music_silence_new_default_sink_and_a_pulse_server_restart(self):
        self.choose_keyboard_and_effect()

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

    def test_keys_keep_up_with_music_that_plays_on(self):
        # Three pieces of music of 3 s in one stream, each followed by 1.5 s
        # of silence in the same stream: the program reads on throughout, and
        # each time the music stops the keys must follow at once. Keys that
        # lag behind the music stay lit for as long as they lag.
        self.choose_keyboard_and_effect()
        piece, gap = music(3, RATE), np.zeros(int(1.5 * RATE))
        pieces = os.path.join(self.pulse.runtime_dir, "pieces.wav")
        write_stereo(pieces, np.concatenate([gap, piece, gap, piece, gap, piece, gap]), RATE)

        monitor, keys = Monitor("kyrex_a", env=self.pulse.env()), Keys(self.report_log)
        monitor.start()
        keys.start()
        try:
            time.sleep(0.5)
            self.play(pieces)
            self.player.wait(30)
            self.player = None
            time.sleep(0.5)
        finally:
            keys.stop()
            monitor.stop()
        ends = [t for t, lasted in monitor.offsets if lasted > 2.5]
        self.assertEqual(len(ends), 3, monitor.offsets)
        lags = []
        for end in ends:
            dark = [t for t, lit in keys.reports if t > end - 0.05 and not lit]
            lags.append(round(dark[0] - end, 3) if dark else None)
        # Dark within a frame or two of the music's end (some 20 ms here):
        # 150 ms leaves room for a slow machine, and keys that had fallen
        # behind stayed lit for 300 to 700 ms.
        self.assertTrue(all(lag is not None and lag < 0.15 for lag in lags),
                        "the keys stayed lit after the music stopped: %s s" % lags)


if __name__ == "__main__":
    unittest.main()
