"""The demo (--demo) as a new user meets it, on a machine with no display, no
keyboard, no sound server and no music: a simulated keyboard of a real model
dances to the demo track and a page watching it sees the frames; the page is
told it is a demo; the user's own settings are left alone. A model code that
does not exist is refused with the list of models; a track that cannot be read
gives way to the generated signal, and a short one plays on repeat."""

import glob
import json
import os
import subprocess
import time
import unittest

from kyrex import LOG_STAMP, Kyrex, port_open
from pulse import write_music
from test_no_desktop import as_a_user

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MODELS = sorted(os.path.basename(p)[:-4] for p in
                glob.glob(os.path.join(SOURCE_DIR, "resources", "Audion_Configs", "*.ini")))
GENERATED = "lighting from a generated signal"


def demo_app(*args, **env):
    """The program as `--demo` starts it for a user: nothing simulated or
    played by the test, and a sound server that is not there."""
    app = as_a_user(Kyrex(), PULSE_SERVER="unix:/nonexistent/pulse", **env)
    for name in ("KYREX_SIM_KEYBOARDS", "KYREX_AUDIO_SOURCE"):
        app.env.pop(name, None)
    app.args = list(args) or ["--demo"]
    return app


def demo_log(app):
    try:
        with open(os.path.join(app.data_dir, "demo", "Log.txt"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    return [e.decode("utf-8") for e in LOG_STAMP.split(data) if e]


def lit_frames(ws, seconds):
    """Frames with a lit key that reach the page within `seconds`."""
    lit = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            message = ws.recv(max(0.05, deadline - time.monotonic()))
        except TimeoutError:
            break
        if isinstance(message, bytes) and any(message[8:]):
            lit += 1
    return lit


def follow(ws):
    return json.loads(ws.reply_to('{"Cmd":"GetState","CmdId":3,"Data":{"Follow":true}}'))["Data"]


class Demo(unittest.TestCase):
    def test_a_page_sees_the_keys_dance_and_the_users_settings_stay_as_they_were(self):
        with demo_app() as app:
            user_ini = "[AudioParam]\nDefaultAudio=169\nBrightness=40\n"
            app.write_ini(user_ini)
            app.start()
            with app.connect() as ws:
                state = follow(ws)
                self.assertIs(state.get("Demo"), True)
                self.assertEqual(state["Keyboard"]["Uuid"], "0x0f00000000e7")
                self.assertTrue(state["Keyboard"]["Present"])
                # The demo's own choices, not the user's.
                self.assertEqual((state["Mode"], state["Brightness"]), (172, 100))
                lit = lit_frames(ws, 10)
                print("lit frames in 10 s: %d" % lit)
                self.assertGreaterEqual(lit, 100)
                # A change made on the page stays in the demo's profile.
                reply = json.loads(ws.reply_to(
                    '{"Cmd":"SetBrightness","CmdId":4,"Data":{"Brightness":30}}'))
                self.assertEqual(reply["Code"], 0)
            self.assertEqual(app.read_ini(), user_ini)
            self.assertFalse(os.path.exists(app.log_path), "the user's log was written")
            with open(os.path.join(app.data_dir, "demo", "data.ini")) as f:
                self.assertIn("Brightness=30", f.read())
            # Nothing recorded or registered for the user either.
            self.assertFalse(os.path.exists(os.path.join(app.data_home, "ZuSoftware")))
            self.assertFalse(os.path.exists(os.path.join(app.data_home, "applications")))
            self.assertIn("demo: a simulated keyboard (model 0f00000000e7)", app.output())
            self.assertEqual([l for l in demo_log(app) if GENERATED in l], [])

    def test_models_by_code_and_codes_that_name_none(self):
        self.assertIn("0f00000000e7", MODELS)
        for given in ("123456789abc", "", "0f00000000e"):
            with self.subTest(given=given), demo_app("--demo=" + given) as app:
                app.launch()
                self.assertEqual(app.wait(10), 2)
                listed = [line.split()[0] for line in app.output().splitlines()
                          if line.startswith("  ")]
                self.assertEqual(listed, MODELS, app.output())
                self.assertFalse(port_open())
                self.assertFalse(os.path.exists(os.path.join(app.data_dir, "demo")))
        # The page's way of writing a code works too.
        with demo_app("--demo=0X0A0000011061") as app:
            app.start()
            with app.connect() as ws:
                self.assertEqual(follow(ws)["Keyboard"]["Uuid"], "0x0a0000011061")
                self.assertGreater(lit_frames(ws, 2), 10)

    def test_a_track_that_cannot_be_read_gives_way_to_the_generated_signal(self):
        scratch = Kyrex()
        self.addCleanup(scratch.cleanup)
        garbage = os.path.join(scratch.data_home, "garbage.wav")
        with open(garbage, "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEnot audio at all" * 20)
        empty = os.path.join(scratch.data_home, "empty.wav")
        open(empty, "wb").close()
        short = os.path.join(scratch.data_home, "short.wav")
        write_music(short, 1)
        cases = (("missing", os.path.join(scratch.data_home, "none.wav"), 1),
                 ("not audio", garbage, 1),
                 ("empty", empty, 1),
                 ("one second, on repeat", short, 0))
        for name, track, generated in cases:
            with self.subTest(track=name), demo_app(KYREX_DEMO_TRACK=track) as app:
                app.start()
                with app.connect() as ws:
                    lit_frames(ws, 1.5)
                    # Well past the end of the short track.
                    self.assertGreater(lit_frames(ws, 2), 20)
                said = [l for l in demo_log(app) if GENERATED in l]
                self.assertEqual(len(said), generated, demo_log(app))
                if said:
                    self.assertIn(track, said[0])

    def test_two_demos_of_different_models_started_together(self):
        # One takes the instance lock; the other ends without having touched
        # the shared profile, and the survivor lights its own model.
        models = ("0f00000000e7", "0a0000011061")
        for trial in range(6):
            with self.subTest(trial=trial), demo_app("--demo=" + models[0]) as first:
                second = demo_app("--demo=" + models[1])
                second.data_home, second.runtime_dir = first.data_home, first.runtime_dir
                second.env.update({"XDG_DATA_HOME": first.data_home,
                                   "XDG_RUNTIME_DIR": first.runtime_dir})
                second._own_dirs = False
                self.addCleanup(second.cleanup)
                apps = (first, second) if trial % 2 == 0 else (second, first)
                for app in apps:
                    app.launch()
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline and not (
                        port_open() and any(a.proc.poll() is not None for a in apps)):
                    time.sleep(0.05)
                survivors = [i for i, a in enumerate((first, second)) if a.proc.poll() is None]
                self.assertEqual(len(survivors), 1)
                with first.connect() as ws:
                    state = follow(ws)
                    self.assertEqual(state["Keyboard"]["Uuid"], "0x" + models[survivors[0]])
                    self.assertTrue(state["Keyboard"]["Present"], state)
                    self.assertGreater(lit_frames(ws, 2), 10)
                second.stop()

    READ_ONLY = 'mkdir -p "$1" && mount -t tmpfs -o ro kyrexro "$1" && shift && exec "$@"'

    def test_with_no_folder_for_its_profile_it_says_so_and_ends(self):
        # The data folder and the temporary folder on a read-only file system
        # (which binds root too): the demo must not say it lights a keyboard
        # it would leave dark.
        wrapper = next((w for w in (["unshare", "-m"], ["unshare", "-rm"])
                        if subprocess.run(w + ["true"], capture_output=True).returncode == 0),
                       None)
        if wrapper is None:
            self.skipTest("no mount namespaces here")
        scratch = Kyrex()
        self.addCleanup(scratch.cleanup)
        nowhere = os.path.join(scratch.data_home, "read-only")
        with demo_app(XDG_DATA_HOME=nowhere, TMPDIR=nowhere) as app:
            app.prefix = wrapper + ["--", "sh", "-c", self.READ_ONLY, "sh", nowhere]
            app.launch()
            self.assertEqual(app.wait(15), 1, app.output())
            said = app.output()
            self.assertIn("cannot light its keyboard", said)
            self.assertIn(os.path.join(nowhere, "QZuMusicKyrexPlug", "demo"), said)
            self.assertNotIn("Settings page at", said)
            self.assertFalse(port_open())


if __name__ == "__main__":
    unittest.main()
