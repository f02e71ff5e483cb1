"""The idle look on the real program: what the keys show in silence, from the
start on, and how the music takes over. The file source plays silence, then
music, then silence again; the keyboard is simulated and its reports read."""

import os
import time
import unittest

import numpy as np

from kyrex import Kyrex, read_reports
from pulse import write_stereo
from test_resident import CODE, SIM, saved_ini

RATE = 48000
QUIET_AT_START = 2.0
MUSIC = 3.0


def write_quiet_then_music(path):
    t = np.arange(int(RATE * MUSIC)) / RATE
    music = 0.03 * np.random.default_rng(3).standard_normal(t.size)
    for freq in (147, 330, 523):
        music += 0.25 * np.sin(2 * np.pi * freq * t)
    quiet = np.zeros(int(RATE * QUIET_AT_START))
    write_stereo(path, np.concatenate([quiet, music, np.zeros(RATE)]), RATE)


def one_colour(frame):
    """The colour of every key slot when the frame is marked as one colour
    and is; None otherwise."""
    keys = {bytes(frame[i:i + 3]) for i in range(8, 518, 3)}
    return tuple(keys.pop()) if frame[519] == 0xFF and len(keys) == 1 else None


class IdleLook(unittest.TestCase):
    def setUp(self):
        self.app = Kyrex()
        music = os.path.join(self.app.data_home, "music.wav")
        write_quiet_then_music(music)
        self.report_log = os.path.join(self.app.data_home, "reports.txt")
        self.app.env.update({
            "KYREX_SIM_KEYBOARDS": SIM,
            "KYREX_SIM_REPORT_LOG": self.report_log,
            "KYREX_AUDIO_SOURCE": "file:" + music,
        })

    def tearDown(self):
        self.app.cleanup()

    def frames(self):
        """Lighting frames (the cabled frame header), not the code exchange."""
        return [data for code, kind, data in read_reports(self.report_log)
                if code == CODE and kind == "feature" and len(data) > 64
                and data[1] == 0x08 and data[6] == 0x7A]

    def run_quiet_music_quiet(self, extra):
        """Starts with saved choices and the idle settings `extra`; returns the
        frames of the first second and those of the whole run."""
        self.app.write_ini(saved_ini(extra=extra))
        self.app.start()
        time.sleep(1.0)
        first = self.frames()
        time.sleep(QUIET_AT_START + MUSIC + 1.0)
        return first, self.frames()

    def test_static_colour_in_silence_and_the_music_takes_over(self):
        first, frames = self.run_quiet_music_quiet(
            "IdleLook=Static\nIdleColour=#00ff00\nIdleBrightness=40\n")
        # A start with nothing playing shows the look at once.
        self.assertTrue(first, "no frame in the first second")
        self.assertEqual(one_colour(first[0]), (0, 102, 0))
        music = [i for i, f in enumerate(frames) if any(f[8:]) and one_colour(f) is None]
        self.assertGreater(len(music), 50, "the music did not light the keys")
        # From the look straight to the music: no dark frame in between.
        before = frames[music[0] - 1]
        self.assertEqual(one_colour(before), (0, 102, 0))
        # And back to the look when the music ends.
        self.assertEqual(one_colour(frames[-1]), (0, 102, 0))

    def test_breathing_rises_and_falls_in_silence(self):
        first, frames = self.run_quiet_music_quiet("IdleLook=Breathing\n")
        quiet = [one_colour(f) for f in first]
        self.assertGreaterEqual(len(quiet), 10, "the look does not move")
        self.assertTrue(all(c is not None and c[1] == c[2] == 0 for c in quiet), quiet)
        self.assertGreaterEqual(len({c[0] for c in quiet}), 5, quiet)

    def test_dark_by_default_and_for_unreadable_settings(self):
        cases = [
            ("nothing set", "", None),
            ("unknown look", "IdleLook=Sparkle\n", "AudioParam/IdleLook"),
            ("bad colour", "IdleLook=Static\nIdleColour=green\n", "AudioParam/IdleColour"),
            ("brightness out of range", "IdleLook=Static\nIdleBrightness=140\n",
             "AudioParam/IdleBrightness"),
        ]
        for what, extra, key in cases:
            with self.subTest(what):
                self.app.write_ini(saved_ini(extra=extra))
                self.app.start()
                time.sleep(1.0)
                first = self.frames()
                self.assertTrue(first, "no frame in the first second")
                self.assertFalse(any(any(f[8:]) for f in first), "lit in silence")
                lines = [l for l in self.app.log_lines() if key and key in l]
                self.assertEqual(len(lines), 1 if key else 0, self.app.log_lines())
                self.app.cleanup()
                self.setUp()


if __name__ == "__main__":
    unittest.main()
