"""Faults of the sound server and of the page, injected into the real program
while music plays: a private PulseAudio daemon killed and restarted, its
default sink changed (also while effects are being chosen) or muted, a server
that only appears after the program started or is stopped when it starts, a
thousand quick effect switches, a page that leaves in the middle of a
command. After each fault the program must answer, light the keys again (or,
muted, keep them dark) and keep its memory flat."""

import json
import os
import time
import unittest

from music_case import MusicLightingCase


CABLE = "0f00000000e7"
SIM = "%s,1a2c,9001,cable" % CABLE
# Private memory may grow this much over a whole class of faults (allocator
# arenas of new threads, the sound library's pools); a leak per fault of the
# sound server's buffers or of a capture thread would pass it within a few.
RSS_SLACK_KB = 12 * 1024
# A sanitizer build keeps freed memory in quarantine, so its resident size
# grows whatever the program does: memory is judged in the ordinary build only.
MEMORY_JUDGED = "ASAN_OPTIONS" not in os.environ


def change_device(cmd_id):
    return json.dumps({"Cmd": "ChangeDevice", "CmdId": cmd_id, "Data": {
        "Uuid": "0x" + CABLE, "ConnectType": "Cable", "Vid": "1a2c", "Pid": "9001"}})


def change_effect(mode, cmd_id):
    return '{"Cmd":"ChangeEffect","CmdId":%d,"Data":{"Mode":%d}}' % (cmd_id, mode)


def code_of(reply_text):
    reply = json.loads(reply_text)
    if "Code" not in reply:
        raise AssertionError("not a reply with a code: %s" % reply_text)
    return reply["Code"]


class AudioFaultCase(MusicLightingCase):
    """A private sound server, the program on it with a simulated cabled
    keyboard, and music helpers."""

    SIM_KEYBOARDS = SIM

    def report_lines(self):
        try:
            with open(self.report_log) as f:
                return f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def lit_reports_since(self, mark):
        return [line for line in self.report_lines()[mark:]
                if any(int(b, 16) for b in _pairs(line.split(" ")[2][16:]))]

    def assert_lighting(self, what, timeout=15):
        """Lit frames reach the keyboard again (the music plays)."""
        mark = len(self.report_lines())
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if len(self.lit_reports_since(mark)) >= 3:
                return
            time.sleep(0.1)
        self.fail("no lighting %s\n%s" % (what, self.log_tail()))

    def assert_answers(self, what):
        """ping is answered, and so is a command that reaches the capture
        object (a frozen program answers neither)."""
        self.ws.send("ping")
        try:
            # Frame uploads may come first, and replies to commands a page
            # that left had sent.
            deadline = time.monotonic() + 5
            while self.ws.recv(max(0.1, deadline - time.monotonic())) != "{'Cmd':'pong'}":
                pass
        except TimeoutError:
            self.fail("no pong %s" % what)
        try:
            self.ask('{"Cmd":"Prams","CmdId":77}')
        except TimeoutError:
            self.fail("no answer to a command %s" % what)

    def ask(self, text, timeout=15):
        return self.ws.reply_to(text, timeout)

    def switch_effect(self, mode, cmd_id, what):
        """ChangeEffect, asked again while the stream is not back (code 8)."""
        deadline = time.monotonic() + 20
        while True:
            try:
                reply = self.ask(change_effect(mode, cmd_id))
            except TimeoutError:
                self.fail("no answer to ChangeEffect %s" % what)
            if code_of(reply) != 8 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(code_of(reply), 0, "%s: %s\n%s" % (what, reply, self.log_tail()))

    def log_tail(self):
        return "log:\n" + "\n".join(self.app.log_lines()[-15:])

    def select_and_light(self, mode=172):
        self.assertIn(code_of(self.ask(change_device(1))), (0, 43690))  # 43690: chosen already
        self.assertEqual(code_of(self.ask(change_effect(mode, 2))), 0, self.log_tail())

    def rss_anon_kb(self):
        with open("/proc/%d/status" % self.app.proc.pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
        raise AssertionError("no RssAnon")

    def restart_server(self):
        self.pulse.kill()
        self.stop_music()
        self.pulse.start()


def _pairs(hex_text):
    return [hex_text[i:i + 2] for i in range(0, len(hex_text), 2)]


class ServerFaultsDuringMusic(AudioFaultCase):
    """The server goes away while music plays, the way a crash ends it, and
    comes back; an effect switch follows each return, which is where a
    capture thread stuck in the sound library froze the whole program."""

    def server_returns(self, rounds, sink=None):
        for i in range(rounds):
            what = "after the server came back (round %d)" % i
            time.sleep(0.15 * (i % 4))  # at varying points of a packet
            self.restart_server()
            if sink:
                self.pulse.set_default_sink(sink)
            self.play()
            # Turning the lighting off and on again goes through every lock
            # of the capture object.
            self.switch_effect(180, 10 + i, what)
            self.switch_effect(172, 10 + i, what)
            self.assert_answers(what)
            self.assert_lighting(what)

    def test_server_killed_and_restarted_during_music(self):
        self.select_and_light(172)
        self.play()
        self.assert_lighting("at first")
        rss_before = self.rss_anon_kb()
        self.server_returns(6)
        if MEMORY_JUDGED:
            self.assertLess(self.rss_anon_kb() - rss_before, RSS_SLACK_KB)

    def test_server_killed_after_the_default_sink_changed(self):
        # A sink at another rate: its periods straddle the server's fragments.
        self.select_and_light(172)
        self.pulse.set_default_sink("kyrex_b")
        self.play()
        self.assert_lighting("on the new default sink")
        self.server_returns(4, sink="kyrex_b")

    def test_default_sink_changed_during_music(self):
        self.select_and_light(172)
        self.play()
        self.assert_lighting("at first")
        for sink in ("kyrex_b", "kyrex_a", "kyrex_b"):
            self.pulse.set_default_sink(sink)
            self.play()  # a new stream goes to the new default
            self.assert_answers("after the default became %s" % sink)
            self.assert_lighting("after the default became %s" % sink)
        self.pulse.set_default_sink("kyrex_a")

    def test_effect_chosen_while_the_default_sink_changes(self):
        # The stream is reopened on the new default sink shortly after the
        # change: a choice made meanwhile waits for it instead of being told
        # that there is no audio device.
        self.select_and_light(172)
        self.play()
        for i in range(12):
            self.pulse.set_default_sink("kyrex_b" if i % 2 == 0 else "kyrex_a")
            for k in range(12):
                reply = self.ask(change_effect(170 if k % 2 == 0 else 172, 100 * i + k + 1))
                self.assertEqual(code_of(reply), 0, "change %d, choice %d: %s" % (i, k, reply))
            time.sleep(0.6)  # one change of the default is handled at a time
        self.pulse.set_default_sink("kyrex_a")
        self.play()
        self.assert_lighting("after the changes")


class ServerAbsentAtStart(AudioFaultCase):
    """A login session may start the sound server after the tray programs."""

    START_SERVER_FIRST = False

    def test_server_appearing_later_is_used(self):
        self.assertEqual(code_of(self.ask(change_device(1))), 0)
        self.assertEqual(code_of(self.ask(change_effect(172, 2))), 8)
        self.pulse.start()
        deadline = time.monotonic() + 20
        while code_of(self.ask(change_effect(172, 3))) != 0:
            self.assertLess(time.monotonic(), deadline, "the server was never found")
            time.sleep(0.2)
        self.play()
        self.assert_lighting("once the server is there")
        self.assert_answers("with the server there")
        # Logged once, under the name of the sound library's call that failed.
        failures = [line for line in self.app.log_lines() if " Fail " in line]
        self.assertEqual(len(failures), 1, failures)
        self.assertTrue(failures[0].startswith("pa_context_connect Fail "), failures)


class ServerFrozenAtStart(AudioFaultCase):
    """The sound server is stopped (SIGSTOP) when the program starts: its
    socket takes the connection and never answers. The page's port does not
    wait for it, and capture follows once the server goes on."""

    START_TIMEOUT = 5

    @classmethod
    def prepare(cls):
        cls.pulse.freeze()

    @classmethod
    def tearDownClass(cls):
        cls.pulse.thaw()
        super().tearDownClass()

    def test_port_answers_and_capture_follows_the_server(self):
        self.assertEqual(self.ws.request("ping"), "{'Cmd':'pong'}")
        self.assertEqual(code_of(self.ask(change_device(1))), 0)
        self.assertEqual(code_of(self.ask(change_effect(172, 2))), 8)
        self.pulse.thaw()
        deadline = time.monotonic() + 20
        while code_of(self.ask(change_effect(172, 3))) != 0:
            self.assertLess(time.monotonic(), deadline, "the server was never used")
            time.sleep(0.2)
        self.play()
        self.assert_lighting("once the server went on")
        self.assert_answers("with the server going")


class ServerFrozenDuringMusic(AudioFaultCase):
    """The sound server stops (SIGSTOP) while music lights the keys: every wait
    on it ends only with the server's time-out (5 s). The page is answered at
    once meanwhile, effects switch, and the keys light again when the server
    goes on, with no command sent again."""

    # Well inside the server's time-out: an answer that waited for the stopped
    # server would come after it.
    ANSWER_WITHIN = 3

    def test_page_answers_while_the_server_is_stopped(self):
        self.select_and_light(172)
        self.play()
        self.assert_lighting("before the server stopped")
        self.pulse.freeze()
        try:
            time.sleep(1.0)  # the capture thread meets the stopped server
            for i, mode in enumerate([169, 180, 172]):
                try:
                    reply = self.ask(change_effect(mode, 10 + i), self.ANSWER_WITHIN)
                except TimeoutError:
                    self.fail("ChangeEffect %d waited for the stopped server" % mode)
                # 8: the capture could not start; it follows the server later.
                self.assertIn(code_of(reply), (0, 8), reply)
            self.assert_answers("while the server is stopped")
        finally:
            self.pulse.thaw()
        self.play()  # the song may be over
        self.assert_lighting("once the server went on")


class MuteDuringMusic(AudioFaultCase):
    """Muting the default sink is silence to the listener, and must look so."""

    def last_report_lit(self):
        lines = self.report_lines()
        return bool(lines) and any(int(b, 16) for b in _pairs(lines[-1].split(" ")[2][16:]))

    def test_muting_the_default_sink_darkens_the_keys(self):
        self.select_and_light(172)
        self.play()
        self.assert_lighting("at first")
        try:
            for i in range(3):
                self.pulse.set_mute("kyrex_a", True)
                time.sleep(2.5)
                self.assertFalse(self.last_report_lit(), "keys left lit while muted (%d)" % i)
                mark = len(self.report_lines())
                time.sleep(1.0)
                self.assertEqual(self.lit_reports_since(mark), [], "lit while muted (%d)" % i)
                self.pulse.set_mute("kyrex_a", False)
                self.play()  # the song may be over
                self.assert_lighting("after unmuting (%d)" % i)
        finally:
            self.pulse.set_mute("kyrex_a", False)


class PageFaults(AudioFaultCase):
    def test_a_thousand_fast_effect_switches(self):
        self.select_and_light(172)
        self.play()
        self.assert_lighting("at first")
        rss_before = self.rss_anon_kb()
        modes = [169, 170, 171, 172, 173, 180, 428]
        for i in range(1000):
            try:
                reply = self.ask(change_effect(modes[i % len(modes)], 100 + i))
            except TimeoutError:
                self.fail("no answer to switch %d" % i)
            self.assertEqual(code_of(reply), 0, reply)
        self.assertEqual(code_of(self.ask(change_effect(172, 99))), 0)
        self.play()  # the song may be over
        self.assert_answers("after the switches")
        self.assert_lighting("after the switches")
        if MEMORY_JUDGED:
            self.assertLess(self.rss_anon_kb() - rss_before, RSS_SLACK_KB)

    def test_page_leaving_in_the_middle_of_a_command(self):
        for i, last in enumerate([change_effect(180, 5), change_effect(173, 5),
                                  change_device(5)]):
            self.select_and_light(172)
            self.play()
            self.assert_lighting("before the page left (case %d)" % i)
            self.ws.send(last)
            self.ws.close()
            self.ws = self.app.connect()
            self.assert_answers("after the page left (case %d)" % i)
            # The leaving reset the session; what the page sent before it left
            # is still carried out. A new page takes over from either state.
            self.select_and_light(172)
            self.assert_lighting("after the page came back (case %d)" % i)
            self.ws.close()
            self.ws = self.app.connect()


if __name__ == "__main__":
    unittest.main()
