"""Keyboard faults on the real program: the keyboard in use pulled out in the
middle of frames and plugged back many times in quick succession, and a data
folder whose settings cannot be written. Music comes from the file source;
the keyboards are simulated."""

import json
import os
import re
import time
import unittest

from kyrex import Kyrex, read_reports
from pulse import write_music

CODE = "0a0000011087"  # an "0a" model: report ID 9 and the longer pause
SIM = "%s,1a2c,9001,cable" % CODE
HEADER = bytes.fromhex("0908000001007a01")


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
    INI_IS_A_FOLDER = False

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
        if cls.INI_IS_A_FOLDER:
            os.makedirs(cls.app.ini_path)
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()

    def plug(self, plugged):
        temp = self.control + ".new"
        with open(temp, "w") as f:
            f.write(CODE + "\n" if plugged else "# nothing\n")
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


class UnwritableSettingsTest(KeyboardRig):
    """data.ini cannot be written (a folder stands in its place): the program
    still lights the keyboard, and says in the log what went wrong."""

    INI_IS_A_FOLDER = True

    def test_lighting_does_not_depend_on_the_settings_file(self):
        ws = self.app.connect()
        try:
            self.start_lighting(ws)
        finally:
            ws.close()
        self.assertTrue(any(line.startswith("设置写入失败: ") for line in self.app.log_lines()))


if __name__ == "__main__":
    unittest.main()
