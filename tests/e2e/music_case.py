"""Shared set-up of the black-box runs that light keyboards from music: a
private sound server (PulseAudio unless a case names another), the real
program on it with simulated keyboards whose reports go to a log, a music
file, and a page connected per test."""

import os
import time
import unittest

from kyrex import Kyrex
from pulse import PrivatePulse, write_music


class MusicLightingCase(unittest.TestCase):
    SOUND_SERVER = PrivatePulse  # or pipewire.PrivatePipeWire
    SIM_KEYBOARDS = ""          # KYREX_SIM_KEYBOARDS of the program
    MUSIC_SECONDS = 30
    START_SERVER_FIRST = True   # False: the program starts without a server
    START_TIMEOUT = 20          # seconds the program may take to open its port
    LEAVING_PAUSE = 0.0         # seconds after each test for the page's leaving

    @classmethod
    def prepare(cls):
        """Runs after the program's folders exist and before it starts."""

    @classmethod
    def setUpClass(cls):
        cls.pulse = cls.SOUND_SERVER()
        if cls.START_SERVER_FIRST:
            cls.pulse.start()
        try:
            cls.music = os.path.join(cls.pulse.runtime_dir, "music.wav")
            write_music(cls.music, cls.MUSIC_SECONDS)
            cls.app = Kyrex()
            cls.report_log = os.path.join(cls.app.data_home, "reports.txt")
            pulse_env = cls.pulse.env()
            cls.app.env.update({
                "PULSE_SERVER": pulse_env["PULSE_SERVER"],
                "PULSE_RUNTIME_PATH": pulse_env["PULSE_RUNTIME_PATH"],
                "KYREX_SIM_KEYBOARDS": cls.SIM_KEYBOARDS,
                "KYREX_SIM_REPORT_LOG": cls.report_log,
            })
            cls.prepare()
            cls.app.start(cls.START_TIMEOUT)
        except Exception:
            # A program that did not open its port in time may still do so
            # later, and its start-up would end the next class's program.
            if hasattr(cls, "app"):
                cls.app.cleanup()
            cls.pulse.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()
        cls.pulse.close()

    def setUp(self):
        self.player = None
        self.ws = self.app.connect()

    def tearDown(self):
        self.ws.close()
        self.stop_music()
        self.after_page_left()
        if self.LEAVING_PAUSE:
            time.sleep(self.LEAVING_PAUSE)

    def after_page_left(self):
        """Puts back what a test changed, once its page has gone."""

    def play(self, path=None):
        self.stop_music()
        self.player = self.pulse.play(path or self.music)

    def stop_music(self):
        if self.player is not None:
            if self.player.poll() is None:
                self.player.kill()
            self.player.wait(5)
        self.player = None
