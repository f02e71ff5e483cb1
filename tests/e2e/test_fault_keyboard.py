"""Keyboard faults on the real program: the keyboard in use pulled out in the
middle of frames and plugged back many times in quick succession, its
lighting interface going and coming back alone, and a data folder on a full
disk. Music comes from the file source; the keyboards are simulated."""

import json
import os
import re
import subprocess
import time
import unittest

from kyrex import LOG_STAMP, Kyrex, read_reports
from pulse import write_music

CODE = "0a0000011087"  # an "0a" model: report ID 9 and the longer pause
SIM = "%s,1a2c,9001,cable" % CODE
HEADER = bytes.fromhex("0908000001007a01")
NOT_SAVED = "设置未能保存"


def change_device(cmd_id=6):
    return json.dumps({"Cmd": "ChangeDevice", "CmdId": cmd_id, "Data": {
        "Uuid": "0x" + CODE, "ConnectType": "Cable", "Vid": "1a2c", "Pid": "9001"}})


def reply(cmd, code, cmd_id):
    return json.dumps({"Cmd": cmd, "Code": code, "ComdId": cmd_id, "message": None},
                      separators=(",", ":"))


def memory(pid):
    """VmRSS and RssAnon of the process, in kB."""
    with open("/proc/%d/status" % pid) as f:
        text = f.read()
    return {k: int(re.search(r"^%s:\s+(\d+) kB" % k, text, re.M).group(1))
            for k in ("VmRSS", "RssAnon")}


class KeyboardRig(unittest.TestCase):
    @classmethod
    def prepare(cls):
        """Runs after the program's folders exist and before it starts."""

    @classmethod
    def setUpClass(cls):
        cls.app = Kyrex()
        music = os.path.join(cls.app.data_home, "music.wav")
        write_music(music, 120)
        cls.report_log = os.path.join(cls.app.data_home, "reports.txt")
        cls.control = os.path.join(cls.app.data_home, "plugged.txt")
        cls.app.env.update({
            "KYREX_SIM_KEYBOARDS": SIM,
            "KYREX_SIM_REPORT_LOG": cls.report_log,
            "KYREX_SIM_CONTROL": cls.control,
            "KYREX_AUDIO_SOURCE": "file:" + music,
        })
        # A sanitizer build keeps freed memory aside for a while; keep that
        # small so the memory figures mean the program's own.
        if "ASAN_OPTIONS" in cls.app.env:
            cls.app.env["ASAN_OPTIONS"] += ":quarantine_size_mb=8"
        cls.prepare()
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()

    def plug(self, plugged):
        self.write_control(CODE + "\n" if plugged else "# nothing\n")

    def write_control(self, text):
        temp = self.control + ".new"
        with open(temp, "w") as f:
            f.write(text)
        os.replace(temp, self.control)

    def reports(self):
        return [data for code, kind, data in read_reports(self.report_log)
                if code == CODE and kind == "feature"]

    def wait_for_lit_frames(self, since, timeout=20):
        """Frames with lit keys that reached the keyboard after `since` reports."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            frames = [r for r in self.reports()[since:] if r[:8] == HEADER and any(r[8:])]
            if len(frames) >= 3:
                return frames
            time.sleep(0.1)
        self.fail("lighting did not resume")

    def start_lighting(self, ws):
        self.assertEqual(ws.command(change_device()), reply("ChangeDevice", 0, 6))
        self.assertEqual(ws.command('{"Cmd":"ChangeEffect","CmdId":9,"Data":{"Mode":172}}'),
                         reply("ChangeEffect", 0, 9))
        self.wait_for_lit_frames(0)


class UnplugMidFrameTest(KeyboardRig):
    def test_fifty_quick_replugs(self):
        ws = self.app.connect()
        try:
            self.start_lighting(ws)
            time.sleep(2)
            before = memory(self.app.proc.pid)
            for i in range(50):
                self.plug(False)
                time.sleep(0.05 + 0.01 * (i % 7))  # lands anywhere in a frame
                self.plug(True)
                time.sleep(0.05 + 0.013 * (i % 5))
            self.assertEqual(ws.command("ping", 5), "{'Cmd':'pong'}")
            # Lighting resumes on the re-opened keyboard with the model's report ID.
            self.wait_for_lit_frames(len(self.reports()))
            self.assertEqual(ws.command("ping", 5), "{'Cmd':'pong'}")
            time.sleep(2)
            after = memory(self.app.proc.pid)
            grown = after["RssAnon"] - before["RssAnon"]
            self.assertLess(grown, 16 * 1024, "RssAnon %s -> %s" % (before, after))
            self.assertIsNone(self.app.proc.poll())
        finally:
            ws.close()


class LightingInterfaceReenumeratedTest(KeyboardRig):
    """The keyboard's lighting interface goes and comes back while its boot
    keyboard interface stays, as when the keyboard's firmware resets it."""

    def lighting_interface(self, present):
        self.write_control(CODE + ("\n" if present else " 0\n"))

    def test_lighting_resumes_and_commands_tell_the_truth(self):
        ws = self.app.connect()
        try:
            self.start_lighting(ws)
            self.lighting_interface(False)
            time.sleep(0.5)
            # Nothing can be lit now: no command may claim it.
            refused = json.loads(ws.command(
                '{"Cmd":"ChangeEffect","CmdId":10,"Data":{"Mode":172}}'))
            self.assertEqual(refused["Code"], 9, refused)
            mark = len(self.reports())
            self.lighting_interface(True)
            self.wait_for_lit_frames(mark, timeout=5)

            for i in range(500):
                self.lighting_interface(i % 2 == 1)
                time.sleep(0.002 * (i % 4))
            self.lighting_interface(True)
            mark = len(self.reports())
            self.wait_for_lit_frames(mark, timeout=5)
            self.assertEqual(ws.command("ping", 5), "{'Cmd':'pong'}")
        finally:
            ws.close()


class FullDiskTest(KeyboardRig):
    """The disk of the data folder is full (a small file system of its own,
    filled up): the lighting goes on, the page is told that the settings
    could not be saved, data.ini keeps its last contents whole and the log
    holds whole lines only."""

    MOUNT = 'mkdir -p "$1" && mount -t tmpfs -o size=256k kyrexdata "$1" && shift && exec "$@"'

    @classmethod
    def prepare(cls):
        for wrapper in (["unshare", "-m"], ["unshare", "-rm"]):
            if subprocess.run(wrapper + ["true"], capture_output=True).returncode == 0:
                cls.app.prefix = wrapper + ["--", "sh", "-c", cls.MOUNT, "sh", cls.app.data_dir]
                return
        raise unittest.SkipTest("no mount namespaces here")

    def inside(self, path):
        """The path as the program sees it, in its own mount namespace."""
        return "/proc/%d/root%s" % (self.app.proc.pid, os.path.abspath(path))

    def read_inside(self, path):
        with open(self.inside(path), "rb") as f:
            return f.read()

    def fill_disk(self):
        fd = os.open(self.inside(os.path.join(self.app.data_dir, "filler")),
                     os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, bytes(4096)) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)

    def test_nothing_is_lost_or_torn(self):
        ws = self.app.connect()
        try:
            self.start_lighting(ws)
            ini = self.read_inside(self.app.ini_path)
            self.assertIn(b"DefaultAudio=172", ini)
            self.fill_disk()

            answer = json.loads(ws.command('{"Cmd":"ChangeEffect","CmdId":10,"Data":{"Mode":170}}'))
            self.assertEqual((answer["Code"], answer["message"]), (0, NOT_SAVED))
            self.wait_for_lit_frames(len(self.reports()))
            # Each of these logs a line; those that no longer fit are left out whole.
            for i in range(60):
                ws.command('{"Cmd":"GetSupportedEffects","CmdId":%d}' % (20 + i))
            self.assertEqual(ws.command("ping", 5), "{'Cmd':'pong'}")
        finally:
            ws.close()
        self.assertEqual(self.read_inside(self.app.ini_path), ini)
        log = self.read_inside(self.app.log_path)
        entries = LOG_STAMP.split(log)
        self.assertEqual(entries[-1], b"", "torn last line: %r" % log[-120:])
        for entry in entries[:-1]:
            if entry.startswith(b"WebSendMessg: "):
                json.loads(entry[len(b"WebSendMessg: "):].decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
