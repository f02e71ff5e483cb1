"""The program where no desktop session can be opened (a server, a container,
a remote shell): it starts without a tray icon, says so once on standard error
and in the log, serves the page, and never waits for a box nobody can see.
With a display nothing changes."""

import os
import unittest

from kyrex import Kyrex, http_get, port_open
from test_shell_desktop import XDisplay
from test_startup import HOLDER, REFUSAL, finish, spawn

LINE = ("no desktop session: running without a tray icon; "
        "settings page at http://127.0.0.1:5170/")


def as_a_user(app, **env):
    """The environment of a plain shell: no display, no Qt platform chosen,
    no test shortcut that closes boxes."""
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KYREX_AUTOCLOSE_BOXES"):
        app.env.pop(name, None)
    app.env.update(env)
    return app


class NoDesktop(unittest.TestCase):
    def test_starts_says_so_once_and_serves_the_page(self):
        with as_a_user(Kyrex()) as app:
            app.start()
            status, _, body = http_get("/")
            self.assertEqual(status, 200)
            self.assertIn(b"<html", body[:200].lower())
            with app.connect() as ws:
                self.assertEqual(ws.request("ping"), "{'Cmd':'pong'}")
            self.assertEqual(app.output().splitlines().count(LINE), 1, app.output())
            self.assertEqual(app.log_lines().count(LINE), 1)

    def test_a_second_copy_ends_with_code_1_instead_of_waiting_for_a_box(self):
        with as_a_user(Kyrex()) as app:
            holder = spawn(HOLDER, app.lock_path)
            try:
                app.launch()
                self.assertEqual(app.wait(15), 1)
            finally:
                finish(holder)
            # What the box would have shown is said where the user looks.
            self.assertIn(REFUSAL, app.output())


class WithADisplay(unittest.TestCase):
    def test_only_a_display_that_cannot_be_opened_leaves_the_tray_out(self):
        try:
            live = XDisplay()
        except RuntimeError as e:
            self.skipTest(str(e))
        self.addCleanup(live.close)
        # A display number no server has: a remote shell whose forwarding went.
        dead = ":%d" % (5000 + os.getpid() % 1000)
        cases = [("live", live.display, False), ("dead", dead, True)]
        # The X keymap library reads past the end of a server reply in
        # strndup, which the sanitizer build's strict string checks stop the
        # program for; the desktop test is left out of that pass for the same
        # reason. The dead display never gets that far.
        if "strict_string_checks=1" in os.environ.get("ASAN_OPTIONS", ""):
            cases = cases[1:]
        for name, display, says_so in cases:
            with self.subTest(display=name):
                with as_a_user(Kyrex(), DISPLAY=display) as app:
                    app.start()
                    self.assertTrue(port_open())
                    self.assertEqual(LINE in app.output().splitlines(), says_so, app.output())
                    self.assertEqual(LINE in app.log_lines(), says_so)


if __name__ == "__main__":
    unittest.main()
