"""The page's own queries: keyboards plugged in, models, a model's layout."""

import json
import os
import unittest

from kyrex import Kyrex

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


if __name__ == "__main__":
    unittest.main()
