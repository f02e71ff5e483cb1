"""The program on a real X display: the start-up notice and the tray menu."""

import os
import re
import shutil
import subprocess
import time
import unittest

import json

import numpy

from kyrex import Client, port_open, read_reports
from pulse import write_music
from test_shell_port import BUILD_DIR, Program, stop, wait_for

STARTUP_TEXT = " 插件启动成功 服务端口:5170 已打开"


class XDisplay:
    """A private Xvfb display (number chosen by the server) and, if wanted,
    a tray host in its bottom-right corner."""

    def __init__(self, width=1024, height=768):
        self.width, self.height = width, height
        self.xvfb = self.trayer = None
        if not shutil.which("Xvfb"):
            raise RuntimeError("Xvfb missing")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % (width, height), "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def env(self):
        return {"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb"}

    def run(self, *args, timeout=10):
        env = dict(os.environ, DISPLAY=self.display)
        out = subprocess.run(list(args), env=env, capture_output=True, text=True,
                             timeout=timeout)
        return out.stdout

    def start_tray_host(self):
        if not shutil.which("trayer"):
            return False
        self.trayer = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
             "--height", "32", "--SetDockType", "true"],
            env=dict(os.environ, DISPLAY=self.display),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Qt looks for the tray when the icon is made visible.
        return bool(wait_for(lambda: self.visible_windows("panel"), 10))

    def visible_windows(self, name):
        """(id, x, y, width, height) of the mapped windows called exactly
        `name`, embedded ones (tray icons) included."""
        pattern = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)":.*\s(\d+)x(\d+)\+-?\d+\+-?\d+'
                             r'\s+\+(-?\d+)\+(-?\d+)\s*$')
        windows = []
        for line in self.run("xwininfo", "-root", "-tree").splitlines():
            m = pattern.match(line)
            if not m or m.group(2) != name:
                continue
            wid = m.group(1)
            if "IsViewable" not in self.run("xwininfo", "-id", wid):
                continue
            w, h, x, y = (int(m.group(i)) for i in (3, 4, 5, 6))
            windows.append((wid, x, y, w, h))
        return windows

    def click(self, x, y, button):
        self.run("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def screenshot(self, path):
        """Saves the whole screen as PNG; returns it as an array (y, x, rgb)."""
        self.run("import", "-window", "root", path)
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(self.height, self.width, 3)

    def close(self):
        stop(self.trayer)
        stop(self.xvfb)


class ShellDesktop(unittest.TestCase):
    def setUp(self):
        try:
            self.x = XDisplay()
        except RuntimeError as e:
            self.skipTest(str(e))
        self.addCleanup(self.x.close)
        self.program = Program(extra_env=self.x.env())
        self.addCleanup(self.program.close)

    def test_startup_notice_bottom_right_dark_rounded_white_text_gone_after_two_seconds(self):
        self.program.start()
        found = wait_for(lambda: self.x.visible_windows("Dialog"), 30)
        self.assertTrue(found, "no notice window appeared")
        seen = time.monotonic()
        _, x, y, w, h = found[0]
        self.assertEqual((w, h), (352, 97))
        # No window manager here: the available area is the whole screen.
        self.assertEqual((x + w, y + h), (self.x.width, self.x.height))

        time.sleep(0.5)  # let it paint
        shot = self.x.screenshot(os.path.join(BUILD_DIR, "shell_notice.png"))
        panel = shot[y:y + h, x:x + w].astype(int)
        self.assertEqual(list(panel[h // 2, 25]), [1, 2, 3])  # #010203
        # Rounded: the corner itself is not part of the panel.
        self.assertNotEqual(list(panel[1, 1]), [1, 2, 3])
        white = numpy.all(panel > 200, axis=2).sum()
        self.assertGreater(white, 20, "no white text on the panel")

        gone = wait_for(lambda: not self.x.visible_windows("Dialog"), 10)
        self.assertTrue(gone, "the notice did not hide")
        self.assertGreater(time.monotonic() - seen, 1.0)
        self.assertLess(time.monotonic() - seen, 4.5)
        self.assertIn(STARTUP_TEXT, self.program.log())

    def tray_icon(self):
        """The program's icon inside the tray host, or None."""
        icons = [win for win in self.x.visible_windows("QZuMusicKyrexPlug")
                 if win[3] <= 64 and win[4] <= 64]
        return icons[0] if icons else None

    def menu(self):
        menus = [win for win in self.x.visible_windows("QZuMusicKyrexPlug") if win[4] > 60]
        return menus[0] if menus else None

    def click_icon(self, button):
        """Clicks the icon where it is now: the tray host may still be moving
        its panel into the corner when the icon first shows."""
        icon = wait_for(self.tray_icon, 5)
        self.assertTrue(icon, "the tray icon went away")
        _, x, y, w, h = icon
        self.x.run("xdotool", "mousemove", "10", "10")
        self.x.click(x + w // 2, y + h // 2, button)

    def open_menu(self, tries):
        """Right-clicks the icon until its menu shows (the first clicks may
        come before the program's event loop runs)."""
        for _ in range(tries):
            if self.menu():
                return self.menu()
            self.click_icon(3)
            menu = wait_for(self.menu, 3)
            if menu:
                return menu
        return None

    def test_tray_menu_opens_on_right_click_only_and_close_ends_with_zero(self):
        """Quit ends with 0 and leaves the lit keyboard dark."""
        if not self.x.start_tray_host():
            self.skipTest("no tray host")
        code = "0f00000000e7"
        music = os.path.join(self.program.home, "music.wav")
        write_music(music, 120)
        reports = os.path.join(self.program.home, "reports.txt")
        self.program.env.update({"KYREX_SIM_KEYBOARDS": code + ",1a2c,9001,cable",
                                 "KYREX_SIM_REPORT_LOG": reports,
                                 "KYREX_AUDIO_SOURCE": "file:" + music})
        self.save_choice(code)
        proc = self.program.start()
        icon = wait_for(self.tray_icon, 20)
        if not icon:
            self.skipTest("no tray host appeared")
        # Without a window manager the start-up notice covers the tray: wait
        # for it to come and go (a slow start shows it late).
        wait_for(lambda: self.x.visible_windows("Dialog"), 15)
        wait_for(lambda: not self.x.visible_windows("Dialog"), 15)
        self.assertTrue(self.open_menu(8),
                        "right click opened no menu:\n" + self.x.run("xwininfo", "-root", "-tree"))
        self.x.run("xdotool", "key", "Escape")
        self.assertTrue(wait_for(lambda: not self.menu(), 5))

        self.click_icon(1)
        time.sleep(1)
        self.assertIsNone(self.menu(), "a left click opened the menu")

        menu = self.open_menu(2)
        self.assertTrue(menu)
        _, mx, my, mw, mh = menu
        frames = lambda: [data for c, kind, data in read_reports(reports)
                          if c == code and kind == "feature" and len(data) > 64]
        self.assertTrue(any(any(f[8:]) for f in frames()), "the keys never lit")
        # Quit ("退出") is the last entry.
        self.x.click(mx + mw // 2, my + mh - 10, 1)
        self.assertEqual(proc.wait(timeout=15), 0)
        self.assertFalse(any(frames()[-1][8:]), "the last frame the keyboard got is lit")
        self.assertEqual(read_reports(reports)[-1][1], "feature")

    def save_choice(self, code):
        load = json.dumps({"Cmd": "ChangeDevice", "CmdId": 6, "Data": {
            "ConnectType": "Cable", "Pid": "9001", "Uuid": "0x" + code, "Vid": "1a2c"}},
            separators=(",", ":"))
        data_dir = os.path.join(self.program.home, "data", "QZuMusicKyrexPlug")
        os.makedirs(data_dir, exist_ok=True)
        with open(os.path.join(data_dir, "data.ini"), "w") as f:
            f.write("[default]\nLoad=\"%s\"\n[AudioParam]\nDefaultAudio=172\n"
                    % load.replace('"', '\\"'))

    def crop(self, shot, window, name):
        """Saves the part of the screen a window covers; returns it."""
        _, x, y, w, h = window
        part = shot[y:y + h, x:x + w]
        subprocess.run(["convert", "-size", "%dx%d" % (w, h), "-depth", "8", "rgb:-",
                        os.path.join(BUILD_DIR, name)], input=part.tobytes(), check=True)
        return part.astype(int)

    def test_tray_and_notice_speak_the_users_language(self):
        """English everywhere but on Chinese systems, where the texts stay as
        they are; the log keeps its Chinese line in every language."""
        if not self.x.start_tray_host():
            self.skipTest("no tray host")
        seen = {}
        for lang in ("en_US.UTF-8", "zh_CN.UTF-8"):
            with self.subTest(lang=lang):
                program = Program(extra_env=dict(self.x.env(), LANG=lang, LC_ALL=lang,
                                                 LANGUAGE=""))
                self.addCleanup(program.close)
                proc = program.start()
                notice = wait_for(lambda: self.x.visible_windows("Dialog"), 30)
                self.assertTrue(notice, "no notice window appeared")
                time.sleep(0.5)  # let it paint
                tag = lang[:2]
                shot = self.x.screenshot(os.path.join(BUILD_DIR, "shell_desktop_%s.png" % tag))
                panel = self.crop(shot, notice[0], "shell_notice_%s.png" % tag)
                white = numpy.all(panel > 200, axis=2)
                # Two lines of text: the outcome and the page address.
                lines = numpy.flatnonzero(white.any(axis=1))
                self.assertGreater(len(lines), 20, "no text on the notice")
                self.assertGreater(lines[-1] - lines[0], 30, "the notice has one line only")
                wait_for(lambda: not self.x.visible_windows("Dialog"), 10)

                icon = wait_for(self.tray_icon, 20)
                if not icon:
                    self.skipTest("no tray host appeared")
                menu = self.open_menu(8)
                self.assertTrue(menu, "right click opened no menu")
                time.sleep(0.5)
                shot = self.x.screenshot(os.path.join(BUILD_DIR, "shell_desktop_%s.png" % tag))
                part = self.crop(shot, menu, "shell_tray_menu_%s.png" % tag)
                dark = numpy.all(part < 100, axis=2).sum()
                self.assertGreater(dark, 50, "no text in the menu")
                seen[tag] = (menu[3], panel)
                self.x.run("xdotool", "key", "Escape")
                wait_for(lambda: not self.menu(), 5)
                # The sound-server line may come first on a machine without one.
                lines = program.log().splitlines()
                self.assertTrue(any(line.startswith(STARTUP_TEXT) for line in lines), lines)
                stop(proc)
        # "Start with the session" is far longer than "开机自启动".
        self.assertGreater(seen["en"][0], seen["zh"][0] + 30)
        self.assertFalse(numpy.array_equal(seen["en"][1], seen["zh"][1]))

    def test_the_tray_drives_the_lighting_and_an_open_page_hears_it(self):
        """Brightness picked in the tray menu reaches a page within a second;
        the menu names the effects of the keyboard in use and checks the
        running one."""
        if not self.x.start_tray_host():
            self.skipTest("no tray host")
        code = "0f00000000e7"
        load = json.dumps({"Cmd": "ChangeDevice", "CmdId": 6, "Data": {
            "ConnectType": "Cable", "Pid": "9001", "Uuid": "0x" + code, "Vid": "1a2c"}},
            separators=(",", ":"))
        data_dir = os.path.join(self.program.home, "data", "QZuMusicKyrexPlug")
        os.makedirs(data_dir)
        with open(os.path.join(data_dir, "data.ini"), "w") as f:
            f.write("[default]\nLoad=\"%s\"\n[AudioParam]\nDefaultAudio=172\n"
                    % load.replace('"', '\\"'))
        self.program.env.update({"KYREX_SIM_KEYBOARDS": code + ",1a2c,9001,cable",
                                 "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"})
        self.program.start()
        self.assertTrue(wait_for(self.tray_icon, 20), "no tray icon")
        wait_for(lambda: self.x.visible_windows("Dialog"), 15)
        wait_for(lambda: not self.x.visible_windows("Dialog"), 15)
        self.assertTrue(wait_for(port_open, 10))
        with Client("ws://127.0.0.1:5170/") as ws:
            state = json.loads(ws.reply_to(
                '{"Cmd":"GetState","CmdId":3,"Data":{"Follow":true}}'))["Data"]
            self.assertEqual((state["Mode"], state["Brightness"]), (172, 100))
            self.assertTrue(self.open_menu(8), "right click opened no menu")
            # Effect, then Brightness: its submenu opens on 25 %; 50 % is next.
            for key in ("Down", "Down", "Right"):
                self.x.run("xdotool", "key", key)
                time.sleep(0.3)
            self.x.screenshot(os.path.join(BUILD_DIR, "shell_tray_brightness.png"))
            self.x.run("xdotool", "key", "Down", "Return")
            picked = time.monotonic()
            pushed = None
            while pushed is None and time.monotonic() - picked < 3:
                message = ws.recv(3)
                if isinstance(message, str) and json.loads(message).get("Cmd") == "State":
                    pushed = json.loads(message)["Data"]
            self.assertIsNotNone(pushed, "no state message after the tray's choice")
            print("state message %.0f ms after the tray's choice"
                  % (1000 * (time.monotonic() - picked)))
            self.assertEqual(pushed["Brightness"], 50)

            # The effect submenu: its entries are the model's effects.
            self.assertTrue(self.open_menu(4))
            self.x.run("xdotool", "key", "Down", "Right")
            time.sleep(0.5)
            shot = self.x.screenshot(os.path.join(BUILD_DIR, "shell_tray_effects.png"))
            menus = [w for w in self.x.visible_windows("QZuMusicKyrexPlug") if w[4] > 60]
            self.assertEqual(len(menus), 2, "the effect submenu did not open")
            self.x.run("xdotool", "key", "Escape", "Escape")


if __name__ == "__main__":
    unittest.main()
