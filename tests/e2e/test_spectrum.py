"""Dynamic Spectrum (type 428) end to end: the real program, a private
PulseAudio daemon whose null sink is the default output, music played into
it, simulated keyboards (one cabled, one behind a wireless receiver) and a
WebSocket client in the page's place. The palettes used are plain colours
(6 white, 7 red, 10 green), so every lit key shows which one is in force."""

import json
import unittest

from kyrex import read_reports
from music_case import MusicLightingCase

from test_end_to_end import (CABLE, PAGE_CLEAR, SIM, WIRELESS, WIRELESS_CLEAR, change_device,
                             collect, decode_groups, describe, reply)

WHITE, RED, GREEN = b"\xfe\xfe\xfe", b"\xfe\x00\x00", b"\x00\xfe\x00"


def key_colours(picture):
    """The colours of the lit keys of a frame or slot picture (key slots from byte 0)."""
    return {picture[i:i + 3] for i in range(0, len(picture) - 2, 3) if any(picture[i:i + 3])}


def frame_colours(frame):
    return key_colours(frame[8:8 + 3 * 170])


def change_param(colour_type, cmd_id, db=540):
    return json.dumps({"Cmd": "ChangeParam", "CmdId": cmd_id,
                       "Data": {"Mode": 428, "Db": db, "ColorTyp": colour_type}})


class DynamicSpectrumTest(MusicLightingCase):
    SIM_KEYBOARDS = SIM
    LEAVING_PAUSE = 0.6  # the page's leaving stops capture

    def reports(self, code, since=0):
        """Bytes of every complete report line to the keyboard `code`, and the line count."""
        lines = read_reports(self.report_log)
        return [data for to, _, data in lines[since:] if to == code], len(lines)

    def start_spectrum(self, code, wireless, colour_type):
        ws = self.ws
        self.assertEqual(ws.command(change_device(code, wireless, 6)), reply("ChangeDevice", 0, 6))
        self.assertEqual(ws.command('{"Cmd":"ChangeEffect","CmdId":7,"Data":{"Mode":428}}'),
                         reply("ChangeEffect", 0, 7))
        self.assertEqual(ws.command(change_param(colour_type, 8)), reply("ChangeParam", 0, 8))
        self.player = self.pulse.play(self.music)

    def lit_frames(self, seconds):
        frames = [m for _, m in collect(self.ws, seconds) if isinstance(m, bytes)]
        self.assertEqual({len(f) for f in frames}, {520})
        return [f for f in frames if frame_colours(f)]

    def switch_palette(self, colour_type, cmd_id):
        """Changes the palette; returns the report count once frames of the
        new palette can no longer be mistaken for earlier ones."""
        self.assertEqual(self.ws.command(change_param(colour_type, cmd_id)),
                         reply("ChangeParam", 0, cmd_id))
        collect(self.ws, 0.5)
        return self.reports(CABLE)[1]

    def assert_darkened(self, last_report, page_dark):
        """Silence: within a second the last report and the last upload are
        dark, and nothing lit follows."""
        self.stop_music()
        messages = collect(self.ws, 1.0)
        self.assertTrue(messages, "no frame after the music stopped")
        self.assertEqual(describe(messages[-1:]), describe([(0, page_dark)]))
        self.assertTrue(last_report(), "the keyboard was not darkened")
        later = collect(self.ws, 0.5)
        self.assertEqual([describe([m]) for m in later if isinstance(m[1], bytes)
                          and frame_colours(m[1]) and not m[1].startswith(b"clear")], [])

    def test_cable_keyboard(self):
        self.start_spectrum(CABLE, False, 6)
        frames = self.lit_frames(2.5)
        self.assertGreater(len(frames), 5, "too few lit frames for the music")
        self.assertGreater(len({f[8:] for f in frames}), 2, "the picture does not move")
        self.assertEqual(set().union(*map(frame_colours, frames)), {WHITE})
        sent, _ = self.reports(CABLE)
        lit_sent = [r for r in sent if key_colours(r[8:])]
        self.assertGreater(len(lit_sent), 5)
        self.assertEqual(set().union(*(key_colours(r[8:]) for r in lit_sent)), {WHITE})

        # Another palette reaches the keys and the page.
        mark = self.switch_palette(7, 9)
        frames = self.lit_frames(1.5)
        self.assertGreater(len(frames), 3)
        self.assertEqual(set().union(*map(frame_colours, frames)), {RED})
        sent, _ = self.reports(CABLE, mark)
        self.assertEqual(set().union(*(key_colours(r[8:]) for r in sent)), {RED})

        prams = json.loads(self.ws.command('{"Cmd":"Prams","CmdId":10}'))
        self.assertEqual((prams["data"]["Mode"], prams["data"]["ColorTyp"], prams["data"]["Db"]),
                         (428, 7, 540))

        self.assert_darkened(lambda: not any(self.reports(CABLE)[0][-1][8:]), bytes(520))

    def test_wireless_keyboard(self):
        self.start_spectrum(WIRELESS, True, 6)
        frames = self.lit_frames(2.5)
        self.assertGreater(len(frames), 5, "too few lit frames for the music")
        self.assertGreater(len({f[8:] for f in frames}), 2, "the picture does not move")
        pictures = [p for p in decode_groups(self.reports(WIRELESS)[0]) if key_colours(p)]
        self.assertGreater(len(pictures), 5)
        self.assertEqual(set().union(*map(key_colours, pictures)), {WHITE})

        self.assertEqual(self.ws.command(change_param(10, 9)), reply("ChangeParam", 0, 9))
        collect(self.ws, 0.5)
        mark = self.reports(WIRELESS)[1]
        frames = self.lit_frames(1.5)
        self.assertGreater(len(frames), 3)
        self.assertEqual(set().union(*map(frame_colours, frames)), {GREEN})
        pictures = [p for p in decode_groups(self.reports(WIRELESS, mark)[0]) if key_colours(p)]
        self.assertTrue(pictures)
        self.assertEqual(set().union(*map(key_colours, pictures)), {GREEN})

        self.assert_darkened(lambda: self.reports(WIRELESS)[0][-1] == WIRELESS_CLEAR, PAGE_CLEAR)


if __name__ == "__main__":
    unittest.main()
