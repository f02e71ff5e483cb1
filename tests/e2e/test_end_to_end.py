"""Music to keys and page, end to end: the real program, a private PulseAudio
daemon whose null sink is the default output, simulated keyboards (one cabled,
one behind a wireless receiver) and a WebSocket client in the page's place."""

import asyncio
import configparser
import json
import os
import time
import unittest

from kyrex import _Loop, read_reports, report_count
from music_case import MusicLightingCase
from pulse import write_music

LAYOUTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                       "Audion_Configs")
CABLE, WIRELESS = "0f00000000e7", "0a0000011087"
SIM = "%s,1a2c,9001,cable;%s,1a2c,9002,wireless" % (CABLE, WIRELESS)
CABLE_HEADER = bytes.fromhex("0608000001007a01")
WIRELESS_CLEAR = bytes.fromhex("1388010023") + bytes(14) + b"\xbf"
PAGE_CLEAR = b"clear" + bytes(515)
NO_MODEL = "未初始化 hid 对象 无法获取 律动效果模式"


def change_device(code, wireless, cmd_id):
    return json.dumps({"Cmd": "ChangeDevice", "CmdId": cmd_id, "Data": {
        "Uuid": "0x" + code, "ConnectType": "Wireless" if wireless else "Cable",
        "Vid": "1a2c", "Pid": "9002" if wireless else "9001"}}, separators=(",", ":"),
        sort_keys=True)


def reply(cmd, code, cmd_id, message=None):
    return json.dumps({"Cmd": cmd, "Code": code, "ComdId": cmd_id, "message": message},
                      ensure_ascii=False, separators=(",", ":"))


def read_layout(code):
    """(effect types, key offsets of the Gurgling Stream's columns) of a model."""
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    with open(os.path.join(LAYOUTS, code + ".ini"), encoding="utf-8-sig") as f:
        ini.read_string(f.read())
    modes = [int(m) for m in ini["DeviceConfig"]["AudionTyp"].split("|")]
    rows = ini["Key_Rows"]
    offsets = set()
    for i in range(1, int(rows["Index_numble"]) + 1):
        offsets |= {int(p) for p in rows["RowButton_%d" % i].strip('"').split(",")
                    if p.strip().isdigit()}
    return modes, offsets


def collect(ws, seconds):
    """Every message for `seconds`, each with the time it came off the socket
    (taken on the client's own loop, so the test's thread adds no jitter)."""
    async def _collect():
        loop = asyncio.get_running_loop()
        end = loop.time() + seconds
        got = []
        while loop.time() < end:
            try:
                message = await asyncio.wait_for(ws.ws.recv(), end - loop.time())
            except asyncio.TimeoutError:
                break
            got.append((time.monotonic(), message))
        return got
    return _Loop.get().run(_collect(), seconds + 5)


def lit_offsets(frame):
    return {8 + 3 * i for i in range(170) if any(frame[8 + 3 * i:11 + 3 * i])}


def describe(messages):
    """Short text of received messages for failure output."""
    return [m if isinstance(m, str) else "%d bytes %s lit %s" % (len(m), m[:8].hex(),
                                                                sorted(lit_offsets(m)))
            for _, m in messages]


def decode_groups(reports):
    """Slot pictures (slots 0-128, black when not named) of complete runs of
    colour-group reports; checks each report's fields on the way."""
    pictures, chunks = [], []
    for r in reports:
        if r[:2] != b"\x13\x88" or r == WIRELESS_CLEAR:
            chunks = []
            continue
        count, index, n = r[2], r[3], r[4] - 0x10
        assert len(r) == 20 and 1 <= n <= 14 and index < count, r.hex()
        assert r[19] == sum(r[:19]) % 256 and not any(r[5 + n:19]), r.hex()
        if index != len(chunks):
            chunks = []
            continue
        chunks.append(r[5:5 + n])
        if index + 1 < count:
            continue
        payload, chunks = b"".join(chunks), []
        picture, at = [b"\0\0\0"] * 129, 0
        while at < len(payload):
            colour, size = payload[at:at + 3], payload[at + 3]
            assert any(colour), payload.hex()
            for slot in payload[at + 4:at + 4 + size]:
                picture[slot] = colour
            at += 4 + size
        pictures.append(b"".join(picture))
    return pictures


class EndToEndTest(MusicLightingCase):
    """One program and one sound server for the class; every test opens its
    own page, whose leaving resets the session for the next test (the
    program set to let the keyboard go with the page)."""

    SIM_KEYBOARDS = SIM
    MUSIC_SECONDS = 12
    LEAVING_PAUSE = 0.6  # the page's leaving stops capture

    @classmethod
    def prepare(cls):
        cls.short_music = os.path.join(cls.pulse.runtime_dir, "short.wav")
        write_music(cls.short_music, 1.5)
        cls.control = os.path.join(cls.app.data_home, "plugged.txt")
        cls.app.env["KYREX_SIM_CONTROL"] = cls.control
        cls.app.write_ini("[AudioParam]\nKeepLighting=false\n")
        cls.upload_log = os.path.join(cls.app.data_home, "uploads.txt")
        cls.app.env["KYREX_UPLOAD_LOG"] = cls.upload_log

    def after_page_left(self):
        self.plug(CABLE, WIRELESS)

    # Helpers ----------------------------------------------------------------
    def plug(self, *codes):
        temp = self.control + ".new"
        with open(temp, "w") as f:
            f.write("".join(code + "\n" for code in codes))
        os.replace(temp, self.control)

    def reports(self, since=0):
        """(code, kind, bytes) of every complete line of the report log."""
        return read_reports(self.report_log, since)

    def report_count(self):
        return report_count(self.report_log)

    def wait_for_reports(self, code, since, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(r[0] == code for r in self.reports(since)):
                return
            time.sleep(0.05)
        self.fail("no report reached %s within %d s" % (code, timeout))

    def select(self, code, wireless, cmd_id=6):
        self.assertEqual(self.ws.command(change_device(code, wireless, cmd_id)),
                         reply("ChangeDevice", 0, cmd_id))

    def select_effect(self, mode=172, cmd_id=9):
        self.assertEqual(self.ws.command('{"Cmd":"ChangeEffect","CmdId":%d,"Data":{"Mode":%d}}'
                                 % (cmd_id, mode)), reply("ChangeEffect", 0, cmd_id))

    def supported_effects(self, cmd_id):
        return self.ws.command('{"Cmd":"GetSupportedEffects","CmdId":%d}' % cmd_id)

    def effects_reply(self, code, cmd_id, current):
        modes, _ = read_layout(code)
        return json.dumps({"Cmd": "GetSupportedEffects", "CmdId": cmd_id, "Code": 0,
                           "Data": {"Back": modes, "BackCurrent": current}, "Message": None},
                          separators=(",", ":"))

    def upload_times(self):
        """When the program sent each frame upload, in seconds of its own clock."""
        try:
            with open(self.upload_log) as f:
                return [int(line) / 1e6 for line in f.read().split("\n")[:-1]]
        except FileNotFoundError:
            return []

    def assert_spaced(self, since):
        """The uploads the program sent after the first `since` were more than
        30 ms apart, by its own clock: a busy machine delays the client's
        reading, not the program's sending."""
        times = self.upload_times()[since:]
        self.assertGreater(len(times), 5)
        gaps = [round(1000 * (b - a), 1) for a, b in zip(times, times[1:])]
        # The limit is kept on the wall clock in whole milliseconds.
        self.assertFalse([g for g in gaps if g < 29], "uploads closer than 30 ms: %s" % gaps)

    def unplug_and_back(self, code, other):
        """Unplugs the keyboard in use while music plays: the page is told
        nothing and gets no frames, the effect list fails; plugged back, the
        list returns without a new ChangeDevice. Returns the report count at
        the replug."""
        self.plug(other)
        time.sleep(0.4)  # the change applies; a frame under way may still arrive
        self.assertEqual([m for _, m in collect(self.ws, 0.2) if isinstance(m, str)], [])
        mark = self.report_count()
        self.assertEqual(describe(collect(self.ws, 0.8)), [])
        self.assertEqual(self.supported_effects(11), reply("GetSupportedEffects", 2, 11, NO_MODEL))
        self.assertEqual(len([r for r in self.reports(mark) if r[0] == code]), 0,
                         "reports to the unplugged keyboard")
        mark = self.report_count()
        self.plug(CABLE, WIRELESS)
        # Re-opening takes the identification exchange: ask until it is done.
        expected, deadline = self.effects_reply(code, 12, 172), time.monotonic() + 5
        while True:
            listed = self.supported_effects(12)
            if listed == expected or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(listed, expected)
        return mark

    # Tests ------------------------------------------------------------------
    def test_music_lights_the_cable_keyboard_and_silence_darkens_it(self):
        ws = self.ws
        self.select(CABLE, False, 6)
        self.assertEqual(ws.command(change_device(CABLE, False, 7)),
                         reply("ChangeDevice", 43690, 7, "已经找到设备"))
        listed = self.supported_effects(8)
        self.assertEqual(listed, self.effects_reply(CABLE, 8, 180))
        self.assertIn("WebSendMessg: " + listed, self.app.log_lines())
        mark = self.report_count()
        self.select_effect(172, 9)

        uploads = len(self.upload_times())
        self.play(self.short_music)
        messages = collect(ws, 3.0)  # 1.5 s of music, then silence
        self.assertIsNotNone(self.player.poll(), "the music should be over")

        frames = [m for _, m in messages if isinstance(m, bytes)]
        self.assertEqual([m for _, m in messages if not isinstance(m, bytes)], [])
        self.assertEqual({len(f) for f in frames}, {520})
        lit = [f for f in frames if any(f[8:])]
        self.assertGreater(len(lit), 5, "too few lit frames for 1.5 s of music")
        self.assert_spaced(uploads)

        sent = [r for r in self.reports(mark) if r[0] == CABLE]
        self.assertTrue(sent)
        self.assertEqual({(kind, len(data), data[:8]) for _, kind, data in sent},
                         {("feature", 520, CABLE_HEADER)})
        keyboard_pictures = {data[8:] for _, _, data in sent}
        strays = [f for f in lit if f[8:] not in keyboard_pictures]
        self.assertEqual(describe((0, f) for f in strays), [], "frames the keyboard never got")
        # Silence darkens the keys, and the page shows it too.
        self.assertEqual(lit_offsets(sent[-1][2]), set())
        self.assertEqual(describe(messages[-1:]), describe([(0, bytes(520))]))

    def test_switching_to_the_wireless_keyboard_and_unplugging_it(self):
        ws = self.ws
        _, cable_keys = read_layout(CABLE)
        _, wireless_keys = read_layout(WIRELESS)
        self.select(CABLE, False, 6)
        self.select_effect(172, 9)
        self.play(self.music)
        self.wait_for_reports(CABLE, self.report_count())

        # The effect follows the new keyboard and reloads its layout.
        switch = change_device(WIRELESS, True, 10)
        self.assertEqual(ws.command(switch), reply("ChangeDevice", 0, 10))
        mark = self.report_count()
        self.assertIn('Load="%s"\n' % switch.replace('"', '\\"'), self.app.read_ini())
        collect(ws, 0.2)  # uploads of the last frames of the cabled keyboard
        uploads = len(self.upload_times())
        messages = collect(ws, 1.5)
        time.sleep(0.3)  # reports follow their frame's upload
        after = self.reports(mark)
        self.assertEqual({(code, kind) for code, kind, _ in after}, {(WIRELESS, "output")})
        pictures = set(decode_groups([data for _, _, data in after]))
        frames = [m for _, m in messages if isinstance(m, bytes) and any(m[8:])]
        self.assertGreater(len(frames), 5)
        self.assert_spaced(uploads)
        for frame in frames:
            self.assertLessEqual(lit_offsets(frame), wireless_keys)
        strays = [f for f in frames if f[8:8 + 3 * 129] not in pictures]
        self.assertEqual(describe((0, f) for f in strays), [], "frames the keyboard never got")
        self.assertTrue(any(lit_offsets(f) - cable_keys for f in frames),
                        "no key beyond the first keyboard's layout was ever lit")

        mark = self.unplug_and_back(WIRELESS, CABLE)
        self.wait_for_reports(WIRELESS, mark)  # the running effect lights it again

        # Silence: the receiver gets the darkening report, the page "clear".
        self.stop_music()
        messages = collect(ws, 1.0)
        self.assertEqual(self.reports()[-1], (WIRELESS, "output", WIRELESS_CLEAR))
        self.assertEqual(describe(messages[-1:]), describe([(0, PAGE_CLEAR)]))

    def test_unplugging_the_first_keyboard_and_plugging_it_back(self):
        self.select(CABLE, False, 6)
        self.select_effect(172, 9)
        self.play(self.music)
        self.wait_for_reports(CABLE, self.report_count())
        mark = self.unplug_and_back(CABLE, WIRELESS)
        self.wait_for_reports(CABLE, mark)

    def test_turning_the_lighting_off_darkens_the_keys(self):
        # The keyboard keeps its last frame; stopping must not leave it lit.
        for code, wireless, page_dark in ((CABLE, False, bytes(520)),
                                          (WIRELESS, True, PAGE_CLEAR)):
            with self.subTest(code=code):
                self.select(code, wireless, 6)
                self.select_effect(172, 9)
                self.play(self.music)
                self.wait_for_reports(code, self.report_count())
                self.ws.send('{"Cmd":"ChangeEffect","CmdId":10,"Data":{"Mode":180}}')
                messages = collect(self.ws, 1.5)
                self.assertEqual([m for _, m in messages if isinstance(m, str)],
                                 [reply("ChangeEffect", 0, 10)])
                last = [r for r in self.reports() if r[0] == code][-1]
                if wireless:
                    self.assertEqual(last, (code, "output", WIRELESS_CLEAR))
                else:
                    self.assertEqual(lit_offsets(last[2]), set())
                frames = [(t, m) for t, m in messages if isinstance(m, bytes)]
                self.assertEqual(describe(frames[-1:]), describe([(0, page_dark)]))
                self.stop_music()

    def test_page_leaving_stops_capture(self):
        self.select(CABLE, False, 6)
        self.select_effect(172, 9)
        self.play(self.music)
        self.wait_for_reports(CABLE, self.report_count())
        self.ws.close()
        time.sleep(1.0)  # capture stops and the keys are darkened
        mark = self.report_count()
        self.assertEqual(lit_offsets(self.reports()[-1][2]), set(), "keys left lit")
        time.sleep(1.0)
        self.assertEqual(len(self.reports(mark)), 0, "reports after the page left")
        self.ws = self.app.connect()
        self.assertEqual(self.ws.command('{"Cmd":"ChangeEffect","CmdId":13,"Data":{"Mode":172}}'),
                         reply("ChangeEffect", 9, 13, "WebSocketServer_Parse row:104 未发现设备"))


if __name__ == "__main__":
    unittest.main()
