"""The page's own queries: keyboards plugged in, models, a model's layout."""

import json
import os
import re
import unittest

from kyrex import Kyrex
from test_end_to_end import LAYOUTS
from pulse import write_music

SIM = "0f00000000e7,1a2c,9001,cable;0a0000011087,1a2c,9002,wireless"
CHANGE_DEVICE = ('{"Cmd":"ChangeDevice","CmdId":6,"Data":{"Uuid":"0x0f00000000e7",'
                 '"ConnectType":"Cable","Vid":"1a2c","Pid":"9001"}}')


class PageCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Kyrex()
        cls.report_log = os.path.join(cls.app.data_home, "reports.txt")
        cls.app.env.update({"KYREX_SIM_KEYBOARDS": SIM, "KYREX_SIM_REPORT_LOG": cls.report_log})
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()

    def reports(self):
        try:
            with open(self.report_log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_list_layout_and_select(self):
        with self.app.connect() as ws:
            before = self.reports()
            listed = json.loads(ws.request('{"Cmd":"ListDevices","CmdId":3}'))
            # Listing judges interfaces by their report lengths only.
            self.assertEqual(self.reports(), before)
            self.assertEqual(list(listed), ["Cmd", "CmdId", "Code", "Data", "Message"])
            self.assertEqual(listed["CmdId"], 3)
            self.assertEqual(listed["Data"]["Devices"], [
                {"ConnectType": "Cable", "Current": False, "Name": "Simulated Keyboard",
                 "Pid": "9001", "Uuid": None, "Vid": "1a2c"},
                {"ConnectType": "Wireless", "Current": False, "Name": "Simulated Receiver",
                 "Pid": "9002", "Uuid": None, "Vid": "1a2c"},
            ])
            models = listed["Data"]["Models"]
            self.assertEqual(len(models), 9)
            self.assertEqual(models, sorted(models))
            self.assertIn("0x0f00000000e7", models)

            layout = json.loads(ws.request(
                '{"Cmd":"GetLayout","CmdId":4,"Data":{"Uuid":"0x0f00000000e7"}}'))
            data = layout["Data"]
            self.assertEqual((data["Rows"], len(data["Columns"])), (6, 15))
            self.assertEqual(data["Columns"][0], [23, 20, 17, 14, 11, 8])
            self.assertEqual(data["Columns"][1], [41, -1, 35, 32, 29, -1])
            self.assertEqual(data["Effects"], [169, 170, 171, 172, 173, 180, 428])
            self.assertEqual(data["Blocks"], [])
            full_size = json.loads(ws.request(
                '{"Cmd":"GetLayout","CmdId":4,"Data":{"Uuid":"0x0a0000011104"}}'))["Data"]
            self.assertEqual(full_size["Blocks"], [14, 17])

            self.assertEqual(ws.request(CHANGE_DEVICE),
                             '{"Cmd":"ChangeDevice","Code":0,"ComdId":6,"message":null}')
            listed = json.loads(ws.request('{"Cmd":"ListDevices"}'))
            self.assertEqual(listed["CmdId"], 9999)
            cable = listed["Data"]["Devices"][0]
            self.assertEqual((cable["Current"], cable["Uuid"]), (True, "0x0f00000000e7"))

    def test_layout_errors(self):
        cases = [
            ('{"Cmd":"GetLayout","CmdId":5}', 1, "GetLayout Uuid 参数异常"),
            ('{"Cmd":"GetLayout","CmdId":5,"Data":{"Uuid":"0x../../etc/x"}}', 1,
             "GetLayout Uuid 参数异常"),
            ('{"Cmd":"GetLayout","CmdId":5,"Data":{"Uuid":"0x000000000000"}}', 1,
             "GetLayout Uuid 参数异常"),
            ('{"Cmd":"GetLayout","CmdId":5,"Data":{"Uuid":"0x0F00000000E7"}}', 1,
             "GetLayout Uuid 参数异常"),
            ('{"Cmd":"GetLayout","CmdId":5,"Data":{"Uuid":"0x123456789abc"}}', 2,
             "未配置该设备型号"),
        ]
        with self.app.connect() as ws:
            for text, code, message in cases:
                expected = ('{"Cmd":"GetLayout","Code":%d,"ComdId":5,"message":"%s"}'
                            % (code, message))
                self.assertEqual(ws.request(text), expected, text)

    def test_layout_with_a_huge_row_count_answers_at_once(self):
        """A user's layout that claims two billion rows is read as far as the
        program reads any layout, not row by row for hours."""
        with open(os.path.join(LAYOUTS, "0f00000000e7.ini"), encoding="utf-8-sig") as f:
            text = f.read()
        self.assertIn("[Key_Columns]\nIndex_numble=6\n", text)
        text = text.replace("[Key_Columns]\nIndex_numble=6\n",
                            "[Key_Columns]\nIndex_numble=2000000000\n")
        folder = os.path.join(self.app.data_dir, "Audion_Configs")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "0f00000000aa.ini")
        with open(path, "w", encoding="utf-8-sig") as f:
            f.write(text)
        self.addCleanup(os.remove, path)  # the other cases count the shipped models
        with self.app.connect() as ws:
            layout = json.loads(ws.request(command("GetLayout", 4, {"Uuid": "0x0f00000000aa"}),
                                           timeout=10))
        self.assertEqual(layout["Code"], 0)
        self.assertEqual(len(layout["Data"]["Columns"]), 15)
        self.assertEqual(layout["Data"]["Rows"], len(layout["Data"]["KeyRows"]))
        self.assertLessEqual(layout["Data"]["Rows"], 256)


class HugeEffectList(unittest.TestCase):
    def test_a_user_layout_listing_a_quarter_million_effects(self):
        """Read only as far as any count of a layout: the keyboard is chosen,
        and pings are answered meanwhile, instead of the program freezing for
        seconds over the list."""
        with open(os.path.join(LAYOUTS, "0f00000000e7.ini"), encoding="utf-8-sig") as f:
            text = f.read()
        shipped = "AudionTyp=169|170|171|172|173|180|428\n"
        self.assertIn(shipped, text)
        text = text.replace(shipped, "AudionTyp=%s\n" % "|".join(
            ["169", "170", "171", "172", "173", "180", "428"] * 36000))
        with Kyrex(env={"KYREX_SIM_KEYBOARDS": SIM}) as app:
            folder = os.path.join(app.data_dir, "Audion_Configs")
            os.makedirs(folder)
            with open(os.path.join(folder, "0f00000000e7.ini"), "w", encoding="utf-8-sig") as f:
                f.write(text)
            app.start()
            with app.connect() as ws:
                ws.send(CHANGE_DEVICE)
                for _ in range(5):
                    ws.send("ping")
                answers = [ws.recv(5) for _ in range(6)]
                self.assertEqual(answers.count("{'Cmd':'pong'}"), 5, answers)
                chosen = [json.loads(a) for a in answers if a != "{'Cmd':'pong'}"]
                self.assertEqual(chosen[0]["Code"], 0, chosen)
                effects = json.loads(ws.request(command("GetSupportedEffects", 7), timeout=5))
                self.assertEqual(effects["Data"]["Back"][:7], [169, 170, 171, 172, 173, 180, 428])
                self.assertLessEqual(len(effects["Data"]["Back"]), 256)


def rss_anon_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^RssAnon:\s+(\d+) kB", f.read(), re.M).group(1))


def command(name, cmd_id, data=None):
    text = {"Cmd": name, "CmdId": cmd_id}
    if data is not None:
        text["Data"] = data
    return json.dumps(text)


def is_frame(line):
    """A lighting report: a cabled frame or a receiver colour report."""
    _, kind, data = line.split()
    return data[2:14] == "08000001007a" or data[:4] == "1388"


class FirstRunCommands(unittest.TestCase):
    """What the page needs beyond the protocol: each keyboard's model found by
    asking it, which effects exist, the brightness, and honest answers."""

    def setUp(self):
        self.app = Kyrex()
        self.addCleanup(self.app.cleanup)
        self.report_log = os.path.join(self.app.data_home, "reports.txt")
        music = os.path.join(self.app.data_home, "music.wav")
        write_music(music, 3)
        self.app.env.update({"KYREX_SIM_KEYBOARDS": SIM, "KYREX_SIM_REPORT_LOG": self.report_log,
                             "KYREX_AUDIO_SOURCE": "file:" + music})
        self.app.start()

    def reports(self):
        try:
            with open(self.report_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_models_are_asked_once_and_nothing_is_lit(self):
        with self.app.connect() as ws:
            listed = json.loads(ws.request(command("ListDevices", 3, {"Identify": True}),
                                           timeout=30))
            codes = [(d["ConnectType"], d["Uuid"]) for d in listed["Data"]["Devices"]]
            self.assertEqual(codes, [("Cable", "0x0f00000000e7"), ("Wireless", "0x0a0000011087")])
            asked = self.reports()
            self.assertTrue(asked)
            self.assertFalse([line for line in asked if is_frame(line)], "something was lit")
            # Asked once: listing again, with or without asking, sends nothing more.
            again = json.loads(ws.request(command("ListDevices", 4, {"Identify": True}),
                                          timeout=30))
            self.assertEqual(again["Data"]["Devices"], listed["Data"]["Devices"])
            self.assertEqual(self.reports(), asked)

    def test_receiver_that_told_its_model_is_not_taken_for_another(self):
        with self.app.connect() as ws:
            ws.request(command("ListDevices", 3, {"Identify": True}), timeout=30)
            self.assertEqual(json.loads(ws.command(CHANGE_DEVICE))["Code"], 0)
            # The receiver is a 0a0000011087; another model with a layout
            # must not be accepted for it.
            wrong = command("ChangeDevice", 7, {"Uuid": "0x0a0000011104", "ConnectType": "Wireless",
                                                "Vid": "1a2c", "Pid": "9002"})
            self.assertEqual(json.loads(ws.command(wrong, timeout=30))["Code"], 9)
            right = wrong.replace("0a0000011104", "0a0000011087")
            self.assertEqual(json.loads(ws.command(right, timeout=30))["Code"], 0)

    def test_effects_not_built_are_listed_and_refused(self):
        with self.app.connect() as ws:
            built = json.loads(ws.request(command("ListDevices", 3)))["Data"]["Built"]
            self.assertIn(172, built)
            self.assertEqual(json.loads(ws.command(CHANGE_DEVICE))["Code"], 0)
            layout = json.loads(ws.request(command("GetLayout", 4, {"Uuid": "0x0f00000000e7"})))
            for mode in layout["Data"]["Effects"]:
                with self.subTest(mode=mode):
                    reply = json.loads(ws.command(command("ChangeEffect", 5, {"Mode": mode}),
                                                  timeout=20))
                    expected = 0 if mode == 180 or mode in built else 10
                    self.assertEqual(reply["Code"], expected)

    def test_effects_answer_with_absurd_group_counts_in_a_user_layout(self):
        """A user's layout whose ring sections claim a hundred million groups:
        each effect that reads them still starts, and the program stays small."""
        with open(os.path.join(LAYOUTS, "0f00000000e7.ini"), encoding="utf-8-sig") as f:
            text = f.read()
        for section in ("Blooming_passion", "Dazzling_rock"):
            text, n = re.subn(r"(\[%s\][^\[]*?Index_numble=)\d+" % section, r"\g<1>99999999",
                              text)
            self.assertEqual(n, 1, section)
        folder = os.path.join(self.app.data_dir, "Audion_Configs")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "0f00000000e7.ini"), "w", encoding="utf-8-sig") as f:
            f.write(text)
        with self.app.connect() as ws:
            self.assertEqual(json.loads(ws.command(CHANGE_DEVICE))["Code"], 0)
            for cmd_id, mode in ((7, 173), (8, 169)):
                with self.subTest(mode=mode):
                    reply = ws.command(command("ChangeEffect", cmd_id, {"Mode": mode}), timeout=15)
                    self.assertEqual(json.loads(reply)["Code"], 0)
                    self.assertLess(rss_anon_kb(self.app.proc.pid), 100 * 1024)

    def test_brightness_is_set_checked_and_kept(self):
        with self.app.connect() as ws:
            status = json.loads(ws.request(command("GetStatus", 3)))["Data"]
            self.assertEqual(status["Brightness"], 100)
            self.assertEqual(status["Capturing"], False)
            for bad in ({}, {"Brightness": "50"}, {"Brightness": -1}, {"Brightness": 101}):
                with self.subTest(data=bad):
                    self.assertEqual(json.loads(ws.request(command("SetBrightness", 4, bad)))["Code"],
                                     1)
            reply = json.loads(ws.request(command("SetBrightness", 5, {"Brightness": 50})))
            self.assertEqual((reply["Code"], reply["Data"]), (0, {"Brightness": 50}))
        self.assertIn("Brightness=50", self.app.read_ini())
        self.app.stop()
        self.app.start()
        with self.app.connect() as ws:
            status = json.loads(ws.request(command("GetStatus", 6)))["Data"]
            self.assertEqual(status["Brightness"], 50)


if __name__ == "__main__":
    unittest.main()
