"""The URL scheme seen from outside: start-up registers the program as the
user's handler of zupc-Kyrex links and records a URL it was started with."""

import os
import unittest

import subprocess

from test_shell_port import BINARY, Program, port_open, stop, wait_for

DESKTOP_FILE = "QZuMusicKyrexPlug-zupc-Kyrex.desktop"


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


class UrlScheme(unittest.TestCase):
    def setUp(self):
        self.program = Program(extra_env={"QT_QPA_PLATFORM": "offscreen"})
        self.addCleanup(self.program.close)
        self.record = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "log.tet")
        self.addCleanup(lambda: os.path.exists(self.record) and os.remove(self.record))

    def entry_path(self):
        return os.path.join(self.program.home, "data", "applications", DESKTOP_FILE)

    def run_with(self, url):
        if os.path.exists(self.record):
            os.remove(self.record)
        self.program.start(url)
        # The URL is recorded first, the scheme registered right after.
        mimeapps = os.path.join(self.program.home, "config", "mimeapps.list")
        got = wait_for(lambda: read(self.record) == url and DESKTOP_FILE in (read(mimeapps) or ""),
                       20)
        stop(self.program.proc)
        return got

    def test_start_registers_the_handler_and_records_the_url(self):
        self.assertTrue(self.run_with("zupc-Kyrex://open?from=e2e&long=yes"))
        entry = read(self.entry_path())
        self.assertIsNotNone(entry)
        self.assertIn('\nExec="%s" %%u\n' % os.path.abspath(BINARY), entry)
        self.assertIn("\nMimeType=x-scheme-handler/zupc-Kyrex;x-scheme-handler/zupc-kyrex;\n",
                      entry)
        mimeapps = read(os.path.join(self.program.home, "config", "mimeapps.list"))
        self.assertIn("x-scheme-handler/zupc-kyrex=%s;" % DESKTOP_FILE, mimeapps)

        # A shorter URL replaces the record instead of overwriting its start.
        self.program.start("zupc-Kyrex://b")
        self.assertTrue(wait_for(lambda: read(self.record) == "zupc-Kyrex://b", 20),
                        read(self.record))

    def test_start_with_a_url_while_a_copy_runs_leaves_one_copy_that_recorded_it(self):
        # Start-up frees the port before it probes the instance lock, so a
        # copy started from a link replaces the one that was running.
        first = self.program.start()
        self.assertTrue(wait_for(lambda: port_open(5170), 20), self.program.log())
        if os.path.exists(self.record):
            os.remove(self.record)
        url = "zupc-Kyrex://open?from=second"
        second = subprocess.Popen([BINARY, url], env=self.program.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, second)
        first.wait(timeout=20)  # ended by the second copy's port reclaim
        self.assertTrue(wait_for(lambda: read(self.record) == url, 20), read(self.record))
        self.assertTrue(wait_for(lambda: port_open(5170), 20), self.program.log())
        self.assertIsNone(second.poll(), "the copy started with the link keeps running")
        self.assertNotIn("不支持多开进程", self.program.log())


if __name__ == "__main__":
    unittest.main()
