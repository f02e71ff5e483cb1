"""Every deliberate end of the real program leaves the keyboard dark: the
last report the simulated keyboard gets is a dark frame, sent within a second
of the request, whether the end comes from a signal or from the page. The
keys are lit by music from the file source when the end comes."""

import json
import os
import signal
import time
import unittest

from kyrex import Kyrex, read_reports
from pulse import write_music
from test_resident import CODE, SIM, saved_ini


class Ending(unittest.TestCase):
    def setUp(self):
        self.app = Kyrex()
        music = os.path.join(self.app.data_home, "music.wav")
        write_music(music, 60)
        self.report_log = os.path.join(self.app.data_home, "reports.txt")
        self.app.env.update({
            "KYREX_SIM_KEYBOARDS": SIM,
            "KYREX_SIM_REPORT_LOG": self.report_log,
            "KYREX_AUDIO_SOURCE": "file:" + music,
        })
        self.app.write_ini(saved_ini())

    def tearDown(self):
        self.app.cleanup()

    def frames(self):
        return [data for code, kind, data in read_reports(self.report_log)
                if code == CODE and kind == "feature" and len(data) > 64]

    def lit_frames(self):
        return [f for f in self.frames() if any(f[8:])]

    def wait_lit(self, count=20, timeout=8):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and len(self.lit_frames()) < count:
            time.sleep(0.1)
        self.assertGreaterEqual(len(self.lit_frames()), count, "the keys never lit")

    def page_exit(self):
        ws = self.app.connect()
        ws.send("exit")

    def test_each_end_leaves_a_dark_frame_last_within_a_second(self):
        ways = [
            ("SIGTERM", lambda: self.app.proc.send_signal(signal.SIGTERM)),
            ("SIGINT", lambda: self.app.proc.send_signal(signal.SIGINT)),
            ("SIGHUP", lambda: self.app.proc.send_signal(signal.SIGHUP)),
            ("page exit", self.page_exit),
        ]
        for name, end in ways:
            with self.subTest(name):
                self.app.start()
                self.wait_lit()
                asked = time.monotonic()
                end()
                code = self.app.wait(5)
                took = time.monotonic() - asked
                print("%s: ended with %s after %.0f ms" % (name, code, 1000 * took))
                self.assertEqual(code, 0)
                self.assertLess(took, 1.0)
                reports = [r for r in read_reports(self.report_log) if r[0] == CODE]
                code_, kind, last = reports[-1]
                self.assertEqual(kind, "feature")
                self.assertGreater(len(last), 64)
                self.assertFalse(any(last[8:]), "the last report is a lit frame")
                os.remove(self.report_log)


if __name__ == "__main__":
    unittest.main()
