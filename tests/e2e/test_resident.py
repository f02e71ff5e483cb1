"""Resident lighting on the real program: the keys keep dancing once the page
has gone, a start with a saved keyboard and effect lights with no page, a
saved keyboard that is plugged in later lights then, the old behaviour
("KeepLighting=false") still darkens when the page leaves, and unusable saved
choices start dark with a line in the log. Music comes from the file source;
the keyboard is simulated."""

import json
import os
import time
import unittest

from kyrex import Kyrex, read_reports
from pulse import write_music

CODE = "0f00000000e7"
SIM = "%s,1a2c,9001,cable" % CODE
EFFECT = 172
LOAD = json.dumps({"Cmd": "ChangeDevice", "CmdId": 6, "Data": {
    "ConnectType": "Cable", "Pid": "9001", "Uuid": "0x" + CODE, "Vid": "1a2c"}},
    separators=(",", ":"))


def change_device(cmd_id=6):
    return json.dumps({"Cmd": "ChangeDevice", "CmdId": cmd_id, "Data": {
        "Uuid": "0x" + CODE, "ConnectType": "Cable", "Vid": "1a2c", "Pid": "9001"}})


def change_effect(mode, cmd_id=7, colour=None):
    data = {"Mode": mode}
    if colour:
        data["Colour"] = colour
    return json.dumps({"Cmd": "ChangeEffect", "CmdId": cmd_id, "Data": data})


def saved_ini(load=LOAD, effect=EFFECT, extra=""):
    # QSettings quotes a value with commas; the program wrote it that way.
    return ("[default]\nLoad=\"%s\"\n\n[AudioParam]\nDefaultAudio=%s\n%s"
            % (load.replace('"', '\\"'), effect, extra))


class ResidentRig(unittest.TestCase):
    """A fresh program per test: each one is about what a start or a page
    leaving does."""

    def setUp(self):
        self.app = Kyrex()
        music = os.path.join(self.app.data_home, "music.wav")
        write_music(music, 60)
        self.report_log = os.path.join(self.app.data_home, "reports.txt")
        self.control = os.path.join(self.app.data_home, "plugged.txt")
        self.app.env.update({
            "KYREX_SIM_KEYBOARDS": SIM,
            "KYREX_SIM_REPORT_LOG": self.report_log,
            "KYREX_SIM_CONTROL": self.control,
            "KYREX_AUDIO_SOURCE": "file:" + music,
        })

    def tearDown(self):
        self.app.cleanup()

    def plug(self, plugged):
        temp = self.control + ".new"
        with open(temp, "w") as f:
            f.write(CODE + "\n" if plugged else "# nothing\n")
        os.replace(temp, self.control)

    def frames(self):
        return [data for code, kind, data in read_reports(self.report_log)
                if code == CODE and kind == "feature" and len(data) > 64]

    def lit_since(self, mark):
        return [f for f in self.frames()[mark:] if any(f[8:])]

    def choose(self, ws, mode=EFFECT):
        self.assertEqual(json.loads(ws.reply_to(change_device()))["Code"], 0)
        self.assertEqual(json.loads(ws.reply_to(change_effect(mode)))["Code"], 0)


class KeepsLighting(ResidentRig):
    def test_keys_dance_after_the_only_page_closed(self):
        self.app.start()
        ws = self.app.connect()
        self.choose(ws)
        ws.close()
        mark = len(self.frames())
        time.sleep(5)
        self.assertGreaterEqual(len(self.lit_since(mark)), 50)

    def test_a_start_with_saved_choices_lights_with_no_page(self):
        self.app.write_ini(saved_ini(extra="MColour=false\nLabelColorMap=\"0,0,255\"\n"))
        self.app.start()
        time.sleep(6)
        lit = self.lit_since(0)
        self.assertGreaterEqual(len(lit), 50)
        # The saved colour is the one drawn: blue only.
        colours = {(f[i], f[i + 1], f[i + 2]) for f in lit for i in range(8, 520 - 2, 3)}
        self.assertFalse(any(r or g for r, g, b in colours))

    def test_a_saved_keyboard_plugged_in_later_lights_then(self):
        self.plug(False)
        self.app.write_ini(saved_ini())
        self.app.start()
        time.sleep(1.5)
        self.assertEqual(self.lit_since(0), [])
        self.plug(True)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and len(self.lit_since(0)) < 20:
            time.sleep(0.2)
        self.assertGreaterEqual(len(self.lit_since(0)), 20)

    def test_off_after_a_replug_stops_the_effect_and_leaves_the_keys_dark(self):
        self.app.start()
        ws = self.app.connect()
        self.choose(ws)
        time.sleep(1)
        self.plug(False)
        time.sleep(1)
        self.plug(True)
        time.sleep(1.5)
        self.assertTrue(self.lit_since(0))
        self.assertEqual(json.loads(ws.reply_to(change_effect(180, 8)))["Code"], 0)
        time.sleep(0.5)
        mark = len(self.frames())
        time.sleep(1.5)
        self.assertEqual(self.lit_since(mark), [])
        self.assertFalse(any(self.frames()[-1][8:]), "the last frame written is lit")
        ws.close()


class ColourRefusal(ResidentRig):
    def test_an_unreadable_colour_is_refused_and_the_keys_stay_lit(self):
        self.app.start()
        ws = self.app.connect()
        self.choose(ws, 170)
        self.assertEqual(json.loads(ws.reply_to(change_effect(170, 8, "#0000ff")))["Code"], 0)
        stored = self.app.read_ini()
        for i, colour in enumerate(["#zzzzzz", "#12345", "#1234567", "#12 456", "red", "##0000ff"]):
            with self.subTest(colour):
                reply = json.loads(ws.reply_to(change_effect(170, 20 + i, colour)))
                self.assertEqual(reply["Code"], 1, reply)
        self.assertEqual(self.app.read_ini(), stored)
        time.sleep(0.5)
        mark = len(self.frames())
        time.sleep(2)
        lit = self.lit_since(mark)
        self.assertGreaterEqual(len(lit), 50)
        # Still the blue chosen before.
        colours = {(f[i], f[i + 1], f[i + 2]) for f in lit for i in range(8, 520 - 2, 3)}
        self.assertFalse(any(r or g for r, g, b in colours))
        ws.close()


class OldBehaviour(ResidentRig):
    def test_keep_lighting_off_darkens_when_the_page_leaves(self):
        self.app.write_ini("[AudioParam]\nKeepLighting=false\n")
        self.app.start()
        ws = self.app.connect()
        self.choose(ws)
        time.sleep(1)
        self.assertTrue(self.lit_since(0))
        ws.close()
        time.sleep(1.5)
        mark = len(self.frames())
        time.sleep(2)
        self.assertEqual(self.lit_since(mark), [])

    def test_keep_lighting_off_another_connection_closing_keeps_the_page_lit(self):
        self.app.write_ini("[AudioParam]\nKeepLighting=false\n")
        self.app.start()
        old_tab = self.app.connect()
        self.assertEqual(old_tab.request("ping"), "{'Cmd':'pong'}")
        ws = self.app.connect()
        self.choose(ws)
        old_tab.close()
        time.sleep(1)
        mark = len(self.frames())
        time.sleep(2)
        self.assertGreaterEqual(len(self.lit_since(mark)), 50)
        self.assertEqual(json.loads(ws.reply_to(change_effect(170, 8)))["Code"], 0)
        ws.close()

    def test_keep_lighting_off_starts_dark_even_with_saved_choices(self):
        self.app.write_ini(saved_ini(extra="KeepLighting=false\n"))
        self.app.start()
        time.sleep(2)
        self.assertEqual(self.lit_since(0), [])


class UnusableSavedChoices(ResidentRig):
    CASES = [
        # (what, ini text, log words, lights)
        ("unknown model", saved_ini(load=LOAD.replace(CODE, "0f00000000ff")), "default/Load",
         False),
        ("effect the model lacks", saved_ini(effect=999), "999", False),
        ("effect type out of range", saved_ini(effect=-5), "-5", False),
        ("not JSON", saved_ini(load="{nonsense"), "default/Load", False),
        ("KeepLighting not a boolean", saved_ini(extra="KeepLighting=maybe\n"), "KeepLighting",
         True),
        # A hand edit: the settings store reads the commas as a list.
        ("Load without quotes", "[default]\nLoad=%s\n\n[AudioParam]\nDefaultAudio=%s\n"
         % (LOAD, EFFECT), "default/Load", False),
        ("brightness below range", saved_ini(extra="Brightness=-1\n"), "AudioParam/Brightness",
         True),
        ("brightness not a number", saved_ini(extra="Brightness=half\n"),
         "AudioParam/Brightness", True),
        ("effect type not a number", saved_ini(effect="loud"), "AudioParam/DefaultAudio", False),
        # A fifth field: what the page is then told for that value.
        ("colour not r,g,b", saved_ini(extra="MColour=false\nLabelColorMap=red\n"),
         "AudioParam/LabelColorMap", True, {"Colour": "#ff0000"}),
        ("colour part out of range", saved_ini(extra='MColour=false\nLabelColorMap="0,300,0"\n'),
         "AudioParam/LabelColorMap", True, {"Colour": "#ff0000"}),
        ("mixed flag not a boolean", saved_ini(extra="MColour=some\n"), "AudioParam/MColour",
         True, {"Colour": "Mix"}),
        ("spectrum gain not a number", saved_ini(extra="DB=loud\n"), "AudioParam/DB", True,
         {"Db": 30}),
        ("spectrum gain below range", saved_ini(extra="DB=-7\n"), "AudioParam/DB", True,
         {"Db": 30}),
        ("palette out of range", saved_ini(extra="Colortyp=99\n"), "AudioParam/Colortyp", True,
         {"ColorTyp": 4}),
        ("slider gain not a number", saved_ini(extra="SliderGain=1e9x\n"),
         "AudioParam/SliderGain", True),
        ("sensitivity above range", saved_ini(extra="\n[Sensitivity]\n%d=500\n" % EFFECT),
         "Sensitivity/%d" % EFFECT, True, {"Sensitivity": 100}),
        ("sensitivity not a number", saved_ini(extra="\n[Sensitivity]\n%d=lots\n" % EFFECT),
         "Sensitivity/%d" % EFFECT, True, {"Sensitivity": 50}),
    ]

    def test_start_dark_or_with_the_default_and_one_log_line(self):
        for what, ini, words, lights, *told in self.CASES:
            with self.subTest(what):
                try:
                    self.app.write_ini(ini)
                    self.app.start()
                    time.sleep(2.5)
                    self.assertIsNone(self.app.proc.poll(), "the program ended")
                    self.assertEqual(bool(self.lit_since(0)), lights)
                    lines = [l for l in self.app.log_lines() if words in l]
                    self.assertEqual(len(lines), 1, self.app.log_lines())
                    # The page still answers and can make the choice.
                    with self.app.connect() as ws:
                        state = json.loads(ws.reply_to(
                            json.dumps({"Cmd": "GetState", "CmdId": 3, "Data": {}})))
                        self.assertEqual(state["Data"]["Mode"], EFFECT if lights else 180)
                        for key, value in (told[0] if told else {}).items():
                            self.assertEqual(state["Data"].get(key), value, key)
                finally:
                    # A fresh program and folders for the next case.
                    self.app.cleanup()
                    self.setUp()


if __name__ == "__main__":
    unittest.main()
