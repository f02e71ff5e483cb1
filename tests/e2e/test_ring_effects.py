"""The two ring effects end to end: the real program, a private PulseAudio
daemon playing music into its null sink, a simulated cabled and a simulated
wireless keyboard, and a WebSocket client in the page's place."""

import time
import unittest

from kyrex import read_reports, report_count
from music_case import MusicLightingCase

from test_end_to_end import (CABLE, PAGE_CLEAR, SIM, WIRELESS, WIRELESS_CLEAR, change_device,
                             collect, decode_groups, describe, lit_offsets, reply)

ROCK, BLOOM = 169, 173
GREY = b"\x5a\x5a\x5a"


def lit_frames(messages):
    return [m for _, m in messages if isinstance(m, bytes) and any(m[8:])]


def has_grey_ring(frame):
    return any(frame[o:o + 3] == GREY for o in lit_offsets(frame))


class RingEffectsTest(MusicLightingCase):

    SIM_KEYBOARDS = SIM
    MUSIC_SECONDS = 60

    def reports(self, code, since=0):
        """Bytes of every report the keyboard `code` got after line `since`."""
        return [data for to, _, data in read_reports(self.report_log, since) if to == code]

    def report_count(self):
        return report_count(self.report_log)

    def keyboard_pictures(self, code, wireless, since):
        """The lit key pictures the keyboard got: slots 0-128 through the
        receiver, the whole key area over the cable."""
        sent = self.reports(code, since)
        if wireless:
            pictures = decode_groups(sent)
        else:
            self.assertEqual({(len(r), r[:2]) for r in sent}, {(520, b"\x06\x08")})
            pictures = [r[8:] for r in sent]
        return {p for p in pictures if any(p)}

    def collect_lit(self, want, timeout=30):
        """Messages until `want` different lit frames came (the flower of 173
        shows only after 31 dark frames)."""
        messages, deadline = [], time.monotonic() + timeout
        while time.monotonic() < deadline:
            messages += collect(self.ws, 0.5)
            if len({f for f in lit_frames(messages)}) >= want:
                break
        return messages

    def check_effect(self, code, wireless, mode, cmd_id):
        mark = self.report_count()
        self.assertEqual(self.ws.command('{"Cmd":"ChangeEffect","CmdId":%d,"Data":{"Mode":%d}}'
                                         % (cmd_id, mode)), reply("ChangeEffect", 0, cmd_id))
        collect(self.ws, 0.3)  # the last uploads of the previous effect
        messages = self.collect_lit(8)
        frames = lit_frames(messages)
        self.assertGreaterEqual(len(set(frames)), 8, "%d on %s: %s" % (
            mode, code, describe(messages[-5:])))
        if mode == ROCK:
            # Every painted frame is marked; the outermost lit ring is white
            # (or, with the centre alone, blinking).
            self.assertEqual({f[:2] for f in frames}, {b"\xab\xba"})
            self.assertTrue(any(any(f[o:o + 3] == b"\xff\xff\xff" for o in lit_offsets(f))
                                for f in frames))
        else:
            # The level never passes the smallest ring count: a grey ring
            # always closes the flower.
            self.assertTrue(all(has_grey_ring(f) for f in frames))
        time.sleep(0.5)  # reports follow their frame's upload
        pictures = self.keyboard_pictures(code, wireless, mark)
        self.assertGreaterEqual(len(pictures), 3, "%d on %s" % (mode, code))
        width = 3 * 129 if wireless else 512
        strays = [f for f in frames if f[8:8 + width] not in pictures]
        self.assertEqual(describe((0, f) for f in strays), [], "frames the keyboard never got")

    def test_both_ring_effects_on_both_kinds_of_keyboard(self):
        cmd_id = 1
        for code, wireless in ((CABLE, False), (WIRELESS, True)):
            self.assertEqual(self.ws.command(change_device(code, wireless, cmd_id)),
                             reply("ChangeDevice", 0, cmd_id))
            self.player = self.pulse.play(self.music)
            for mode in (ROCK, BLOOM):
                cmd_id += 1
                self.check_effect(code, wireless, mode, cmd_id)

            # Silence darkens the keyboard, and the page shows it.
            self.stop_music()
            messages = collect(self.ws, 1.5)
            time.sleep(0.3)
            last = self.reports(code)[-1]
            if wireless:
                self.assertEqual(last, WIRELESS_CLEAR)
            else:
                self.assertEqual(lit_offsets(last), set())
            self.assertEqual(describe(messages[-1:]),
                             describe([(0, PAGE_CLEAR if wireless else bytes(520))]))
            cmd_id += 1


if __name__ == "__main__":
    unittest.main()
