"""Sensitivity end to end: the real program playing pink noise from a file
(the file source) to a simulated cable keyboard, driven by a WebSocket client
as the page drives it. The lowest setting lights at most half the keys the
highest does (a key counts as lit when red + green + blue > 20 in the report
the keyboard gets); the highest lights a quiet song; a bad setting changes
nothing; a saved one is used at the next start; Dynamic Spectrum keeps its
keys lit during music."""

import itertools
import json
import os
import time
import unittest

from kyrex import Kyrex, read_reports
from pulse import write_pink_noise
from test_end_to_end import read_layout

CODE = "0f00000000e7"
SIM = "%s,1a2c,9001,cable" % CODE
KEYS = sorted(read_layout(CODE)[1])
SETTLE = 1.5   # seconds for a setting to show on the keys
MEASURE = 3.0  # seconds of frames per setting
IDS = itertools.count(100)


def command(cmd, cmd_id, data):
    return json.dumps({"Cmd": cmd, "CmdId": cmd_id, "Data": data}, separators=(",", ":"))


def lit_keys(frame):
    return sum(1 for o in KEYS if frame[o] + frame[o + 1] + frame[o + 2] > 20)


class PinkNoise(unittest.TestCase):
    DBFS = -12
    SECONDS = 120

    @classmethod
    def setUpClass(cls):
        cls.app = Kyrex()
        music = os.path.join(cls.app.data_home, "pink.wav")
        write_pink_noise(music, cls.SECONDS, cls.DBFS)
        cls.report_log = os.path.join(cls.app.data_home, "reports.txt")
        cls.app.env.update({"KYREX_SIM_KEYBOARDS": SIM, "KYREX_SIM_REPORT_LOG": cls.report_log,
                            "KYREX_AUDIO_SOURCE": "file:" + music})
        cls.app.start()
        cls.ws = cls.app.connect()

    @classmethod
    def tearDownClass(cls):
        cls.ws.close()
        cls.app.cleanup()

    def send(self, cmd, data):
        self.last_id = next(IDS)
        return json.loads(self.ws.reply_to(command(cmd, self.last_id, data)))

    def frames(self, since=0):
        return [data for code, kind, data in read_reports(self.report_log)[since:]
                if code == CODE and kind == "feature" and len(data) > 64]

    def choose(self, mode):
        self.assertEqual(self.send("ChangeDevice", {"Uuid": "0x" + CODE, "ConnectType": "Cable",
                                                    "Vid": "1a2c", "Pid": "9001"})["Code"]
                         in (0, 43690), True)
        self.assertEqual(self.send("ChangeEffect", {"Mode": mode})["Code"], 0)

    def mean_lit(self, mode, sensitivity):
        self.assertEqual(self.send("ChangeParam", {"Mode": mode, "Sensitivity": sensitivity}),
                         {"Cmd": "ChangeParam", "Code": 0, "ComdId": self.last_id,
                          "message": None})
        time.sleep(SETTLE)
        mark = len(read_reports(self.report_log))
        time.sleep(MEASURE)
        frames = self.frames(mark)
        self.assertGreater(len(frames), 20, "frames of %d at %d" % (mode, sensitivity))
        return sum(map(lit_keys, frames)) / len(frames)


class LoudMusic(PinkNoise):

    def test_lowest_lights_at_most_half_of_highest(self):
        for mode in (172, 428):
            with self.subTest(mode=mode):
                self.choose(mode)
                lowest = self.mean_lit(mode, 0)
                highest = self.mean_lit(mode, 100)
                middle = self.mean_lit(mode, 50)
                print("effect %d: mean lit keys %.1f at 0, %.1f at 50, %.1f at 100 of %d"
                      % (mode, lowest, middle, highest, len(KEYS)))
                self.assertLessEqual(lowest, highest / 2)
                self.assertGreater(highest, 10)

    def test_spectrum_keeps_its_keys_lit_during_music(self):
        self.choose(428)
        self.send("ChangeParam", {"Mode": 428, "Sensitivity": 50, "ColorTyp": 6})
        time.sleep(0.5)
        mark = len(read_reports(self.report_log))
        time.sleep(10)
        frames = self.frames(mark)
        dark = sum(1 for f in frames if not any(f[8:518]))
        print("effect 428: %d of %d frames all dark in 10 s" % (dark, len(frames)))
        self.assertGreaterEqual(len(frames), 100)
        self.assertLessEqual(dark, len(frames) / 100)

    def test_a_bad_sensitivity_changes_nothing(self):
        self.choose(172)
        self.send("ChangeParam", {"Mode": 172, "Sensitivity": 30})
        before = self.app.read_ini()
        bad = "ChangeParam Sensitivity 参数异常"
        unoffered = "ChangeParam Sensitivity 不支持的灯效模式"
        cases = [(101, 172, 1, bad), (-1, 172, 1, bad), ("50", 172, 1, bad), (50.5, 172, 1, bad),
                 (True, 172, 1, bad), ({"v": 5}, 172, 1, bad), (1e300, 172, 1, bad),
                 (40, 168, 10, unoffered), (40, 180, 10, unoffered), (40, None, 10, unoffered)]
        for value, mode, code, message in cases:
            with self.subTest(value=value, mode=mode):
                data = {"Sensitivity": value, "Db": 900, "ColorTyp": 7}
                if mode is not None:
                    data["Mode"] = mode
                self.assertEqual(self.send("ChangeParam", data),
                                 {"Cmd": "ChangeParam", "Code": code,
                                  "ComdId": self.last_id, "message": message})
        self.assertEqual(self.app.read_ini(), before)
        state = self.send("GetState", {})["Data"]
        self.assertEqual((state["Mode"], state["Sensitivity"], state["Db"], state["ColorTyp"]),
                         (172, 30, 30, 4))

    def test_each_effect_keeps_its_own(self):
        self.choose(169)
        self.send("ChangeParam", {"Mode": 169, "Sensitivity": 80})
        self.send("ChangeParam", {"Mode": 171, "Sensitivity": 10})
        self.assertEqual(self.send("GetState", {})["Data"]["Sensitivity"], 80)
        self.assertEqual(self.send("ChangeEffect", {"Mode": 171})["Code"], 0)
        self.assertEqual(self.send("GetState", {})["Data"]["Sensitivity"], 10)
        ini = self.app.read_ini()
        self.assertIn("[Sensitivity]", ini)
        self.assertIn("169=80", ini)
        self.assertIn("171=10", ini)


class QuietSong(PinkNoise):
    DBFS = -30
    SECONDS = 40

    def test_highest_lights_a_quiet_song(self):
        for mode in (172, 428):
            with self.subTest(mode=mode):
                self.choose(mode)
                highest = self.mean_lit(mode, 100)
                print("effect %d, -30 dBFS: mean lit keys %.1f at 100" % (mode, highest))
                self.assertGreater(highest, 8)


class SavedSensitivity(unittest.TestCase):

    def test_the_saved_sensitivity_is_used_at_start(self):
        load = json.dumps({"Cmd": "ChangeDevice", "CmdId": 6, "Data": {
            "ConnectType": "Cable", "Pid": "9001", "Uuid": "0x" + CODE, "Vid": "1a2c"}},
            separators=(",", ":"))
        with Kyrex({"KYREX_SIM_KEYBOARDS": SIM}) as app:
            app.write_ini("[default]\nLoad=\"%s\"\n\n[AudioParam]\nDefaultAudio=172\n\n"
                          "[Sensitivity]\n172=15\n" % load.replace('"', '\\"'))
            app.start()
            with app.connect() as ws:
                state = json.loads(ws.reply_to(command("GetState", 5, {})))["Data"]
                self.assertEqual((state["Mode"], state["Sensitivity"]), (172, 15))


if __name__ == "__main__":
    unittest.main()
