"""Settings files the program did not write: a data.ini that is a FIFO, a
folder or far too large, found at start or put there while the program runs,
and the lock file a kill during a settings write leaves behind. Such a file
is moved aside (or the lock let go), the program goes on, and no command
waits for it."""

import glob
import json
import os
import random
import socket
import time
import unittest

from kyrex import Kyrex, port_open

PRAMS = '{"Cmd":"Prams","CmdId":%d}'
MOVED_ASIDE = "设置文件不可用 已移走: "


def make_fifo(path):
    os.mkfifo(path)


def make_folder(path):
    os.makedirs(path)


def make_huge(path):
    # Settings of ours at the top, so that reading them would show.
    with open(path, "w") as f:
        f.write("[AudioParam]\nBrightness=20\n[Junk]\n")
        line = "k%09d=" + "x" * 90 + "\n"
        for i in range(500000):
            f.write(line % i)


CASES = (("a FIFO", make_fifo), ("a folder", make_folder), ("50 MB", make_huge))


class OddSettingsFilesTest(unittest.TestCase):
    def moved_aside(self, app):
        return glob.glob(app.ini_path + ".bad-*")

    def assert_answers(self, ws, cmd_id):
        """Prams reads data.ini on every call: it answers without waiting."""
        reply = json.loads(ws.request(PRAMS % cmd_id, timeout=5))
        self.assertEqual(reply["data"]["Mode"], 180, reply)

    def test_found_at_start(self):
        for name, make in CASES:
            with self.subTest(data_ini=name), Kyrex() as app:
                os.makedirs(app.data_dir)
                make(app.ini_path)
                app.start(timeout=5)
                with app.connect() as ws:
                    self.assertEqual(ws.request("ping"), "{'Cmd':'pong'}")
                    self.assert_answers(ws, 1)
                    status = json.loads(ws.request('{"Cmd":"GetStatus","CmdId":3}'))
                    self.assertEqual(status["Data"]["Brightness"], 100)
                    self.assertEqual(len(self.moved_aside(app)), 1)
                    self.assertFalse(os.path.exists(app.ini_path)
                                     and not os.path.isfile(app.ini_path))
                    # Settings work again in the new file.
                    reply = json.loads(ws.request(
                        '{"Cmd":"SetBrightness","CmdId":2,"Data":{"Brightness":40}}'))
                    self.assertEqual(reply["Code"], 0)
                self.assertIn("Brightness=40", app.read_ini())
                lines = [line for line in app.log_lines() if line.startswith(MOVED_ASIDE)]
                self.assertEqual(len(lines), 1, app.log_lines())

    def test_put_there_while_running(self):
        with Kyrex() as app:
            app.start()
            with app.connect() as ws:
                self.assert_answers(ws, 1)
                for i, (name, make) in enumerate(CASES):
                    with self.subTest(data_ini=name):
                        if os.path.exists(app.ini_path):
                            os.remove(app.ini_path)
                        make(app.ini_path)
                        self.assert_answers(ws, 10 + i)
                        self.assertEqual(len(self.moved_aside(app)), i + 1)


CODE = "0f00000000e7"
LOAD = json.dumps({"Cmd": "ChangeDevice", "CmdId": 6, "Data": {
    "ConnectType": "Cable", "Pid": "9001", "Uuid": "0x" + CODE, "Vid": "1a2c"}},
    separators=(",", ":"))
# A start with a saved choice stores settings of its own at once.
SAVED_CHOICE = ('[default]\nLoad="%s"\n\n[AudioParam]\nDefaultAudio=172\n'
                % LOAD.replace('"', '\\"'))


class LeftoverLockTest(unittest.TestCase):
    """A kill during a settings write can leave data.ini.lock behind, even
    empty (killed between making it and writing into it). The next start
    answers at once and stores its settings again."""

    def new_app(self):
        app = Kyrex(env={"KYREX_SIM_KEYBOARDS": "%s,1a2c,9001,cable" % CODE})
        self.addCleanup(app.cleanup)
        app.write_ini(SAVED_CHOICE)
        return app

    def assert_answers_at_start(self, app, what):
        app.start()
        with app.connect() as ws:
            # A start that waits for the lock answers nothing for about 30 s.
            try:
                self.assertEqual(ws.request("ping", timeout=5), "{'Cmd':'pong'}")
                reply = json.loads(ws.request(
                    '{"Cmd":"SetBrightness","CmdId":2,"Data":{"Brightness":40}}', timeout=5))
            except TimeoutError:
                self.fail("no answer at start %s" % what)
            self.assertEqual(reply["Code"], 0, reply)
        self.assertIn("Brightness=40", app.read_ini())

    def test_lock_files_left_by_a_dead_writer(self):
        for what, content in (("empty", b""), ("garbled", b"\x00\xff"),
                              ("of an ended process",
                               b"999999\nQZuMusicKyrexPlug\n%s\n" % socket.gethostname().encode())):
            with self.subTest(what):
                app = self.new_app()
                with open(app.ini_path + ".lock", "wb") as f:
                    f.write(content)
                self.assert_answers_at_start(app, "with a lock file " + what)
                app.cleanup()

    def test_killed_during_settings_writes(self):
        # Real kills at random points of a stream of writes; each start after
        # one must answer at once, whatever the kill left.
        random.seed(5170)
        app = self.new_app()
        app.start()
        for i in range(40):
            with app.connect() as ws:
                for k in range(30):
                    ws.send('{"Cmd":"SetBrightness","CmdId":%d,"Data":{"Brightness":%d}}'
                            % (k, 20 + k))
                time.sleep(random.uniform(0.0, 0.5))
                app.stop()  # SIGKILL
            while port_open():
                time.sleep(0.02)
            self.assert_answers_at_start(app, "after kill %d" % i)


if __name__ == "__main__":
    unittest.main()
