"""The bar and wave effects end to end: the real program, a private PulseAudio
daemon playing music to its default sink, simulated keyboards (cabled and
wireless models it carries, and a cabled model known only from a layout file
the user put in the data folder) and a WebSocket client in the page's place."""

import configparser
import json
import os
import unittest

from kyrex import read_reports
from music_case import MusicLightingCase

from test_end_to_end import (CABLE, CABLE_HEADER, LAYOUTS, PAGE_CLEAR, WIRELESS, WIRELESS_CLEAR,
                             collect, describe, lit_offsets, reply)

USER_MODEL = "0f00000000f1"
PIDS = {CABLE: "9001", WIRELESS: "9002", USER_MODEL: "9003"}
SIM = "%s,1a2c,9001,cable;%s,1a2c,9002,wireless;%s,1a2c,9003,cable" % (CABLE, WIRELESS,
                                                                       USER_MODEL)
USER_MODES = [168, 169, 170, 171, 172, 173, 174, 175, 180, 428]
SINGLE_COLOUR_HEAD = bytes.fromhex("1388010023")


def layout_keys(path):
    """Key offsets of a layout file's Key_Rows columns."""
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    with open(path, encoding="utf-8-sig") as f:
        ini.read_string(f.read())
    rows = ini["Key_Rows"]
    keys = set()
    for i in range(1, int(rows["Index_numble"]) + 1):
        keys |= {int(p) for p in rows["RowButton_%d" % i].strip('"').split(",")
                 if p.strip().isdigit()}
    return keys


class BarEffectsTest(MusicLightingCase):

    SIM_KEYBOARDS = SIM
    LEAVING_PAUSE = 0.6  # the page's leaving stops capture

    @classmethod
    def prepare(cls):
        # The user's model: the reference layout offering every effect.
        with open(os.path.join(LAYOUTS, CABLE + ".ini"), encoding="utf-8-sig") as f:
            text = f.read()
        text = text.replace("169|170|171|172|173|180|428", "|".join(map(str, USER_MODES)))
        folder = os.path.join(cls.app.data_dir, "Audion_Configs")
        os.makedirs(folder)
        cls.user_layout = os.path.join(folder, USER_MODEL + ".ini")
        with open(cls.user_layout, "w", encoding="utf-8-sig", newline="\r\n") as f:
            f.write(text)

    def reports(self, since=0):
        return read_reports(self.report_log, since)

    def command(self, cmd, cmd_id, data):
        return self.ws.command(json.dumps({"Cmd": cmd, "CmdId": cmd_id, "Data": data},
                                          separators=(",", ":")))

    def select(self, code, wireless, cmd_id):
        answer = self.command("ChangeDevice", cmd_id, {
            "Uuid": "0x" + code, "ConnectType": "Wireless" if wireless else "Cable",
            "Vid": "1a2c", "Pid": PIDS[code]})
        self.assertEqual(answer, reply("ChangeDevice", 0, cmd_id))

    def effect(self, mode, cmd_id):
        return self.command("ChangeEffect", cmd_id, {"Mode": mode})

    def run_effect(self, code, mode, cmd_id, seconds=1.5):
        """Selects an effect while music plays; returns the lit frames the
        page got and the reports the keyboard got once it had settled."""
        self.assertEqual(self.effect(mode, cmd_id), reply("ChangeEffect", 0, cmd_id))
        collect(self.ws, 0.3)  # a frame of the previous effect may still be under way
        mark = len(self.reports())
        messages = collect(self.ws, seconds)
        self.assertEqual([m for _, m in messages if isinstance(m, str)], [])
        frames = [m for _, m in messages if isinstance(m, bytes)]
        self.assertEqual({len(f) for f in frames}, {520}, mode)
        lit = [f for f in frames if any(f[8:])]
        self.assertGreater(len(lit), 3, "too few lit frames of %d: %s" % (mode, describe(messages)))
        self.assertGreater(len({f[8:] for f in lit}), 1, "frames of %d do not change" % mode)
        sent = [r for r in self.reports(mark) if r[0] == code]
        self.assertTrue(sent, "no report of %d reached %s" % (mode, code))
        return lit, sent

    def assert_silence_darkens(self, code, wireless):
        self.stop_music()
        messages = collect(self.ws, 1.5)
        last = self.reports()[-1]
        if wireless:
            self.assertEqual(last, (code, "output", WIRELESS_CLEAR))
            self.assertEqual(describe(messages[-1:]), describe([(0, PAGE_CLEAR)]))
        else:
            self.assertEqual(last[:2], (code, "feature"))
            self.assertEqual(lit_offsets(last[2]), set())
            self.assertEqual(describe(messages[-1:]), describe([(0, bytes(520))]))

    # Tests ------------------------------------------------------------------
    def test_row_bars_and_light_field_on_both_kinds_of_keyboard(self):
        for code, wireless, first_id in ((CABLE, False, 10), (WIRELESS, True, 20)):
            keys = layout_keys(os.path.join(LAYOUTS, code + ".ini"))
            self.select(code, wireless, first_id)
            self.play()
            lit, sent = self.run_effect(code, 170, first_id + 1)
            for frame in lit:
                self.assertLessEqual(lit_offsets(frame), keys)

            lit, sent = self.run_effect(code, 171, first_id + 2)
            for frame in lit:  # one colour over the first 128 slots, marked
                self.assertEqual(frame[8:392], frame[8:11] * 128)
                self.assertEqual(frame[392:519], bytes(127))
                self.assertEqual(frame[519], 0xFF)
            if wireless:  # one short single-colour report per frame
                self.assertEqual({(kind, len(data), data[:5]) for _, kind, data in sent},
                                 {("output", 20, SINGLE_COLOUR_HEAD)})
            else:
                self.assertEqual({(kind, len(data), data[:8]) for _, kind, data in sent},
                                 {("feature", 520, CABLE_HEADER)})
            self.assert_silence_darkens(code, wireless)

    def test_a_users_layout_adds_a_model_and_its_effects(self):
        # A model the program carries does not offer Dance Soft.
        self.select(CABLE, False, 30)
        self.assertEqual(self.effect(168, 31),
                         reply("ChangeEffect", 10, 31, "WebSocketServer_Parse row:124 不支持的灯效模式"))

        listed = json.loads(self.command("ListDevices", 32, {}))
        self.assertIn("0x" + USER_MODEL, listed["Data"]["Models"])
        layout = json.loads(self.command("GetLayout", 33, {"Uuid": "0x" + USER_MODEL}))
        self.assertEqual((layout["Code"], layout["Data"]["Effects"]), (0, USER_MODES))

        self.select(USER_MODEL, False, 34)
        effects = json.loads(self.command("GetSupportedEffects", 35, {}))
        self.assertEqual(effects["Data"]["Back"], USER_MODES)
        keys = layout_keys(self.user_layout)
        self.play()
        for cmd_id, mode in enumerate((168, 174, 175), 36):
            lit, _ = self.run_effect(USER_MODEL, mode, cmd_id)
            for frame in lit:
                self.assertLessEqual(lit_offsets(frame), keys)
        self.assert_silence_darkens(USER_MODEL, False)


if __name__ == "__main__":
    unittest.main()
