"""Settings files the program did not write: a data.ini that is a FIFO, a
folder or far too large, found at start or put there while the program runs.
Such a file is moved aside, the program goes on with its defaults, and no
command waits for it."""

import glob
import json
import os
import time
import unittest

from kyrex import Kyrex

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


if __name__ == "__main__":
    unittest.main()
