"""The page protocol on the wire: replies byte for byte, control words, clients."""

import json
import unittest

import websockets

from kyrex import Kyrex, RunningApp, http_exchange, http_get, port_open

E212 = "WebSocketServer_Parse 212 json 消息解析异常"
E218 = "WebSocketServer_Parse 218 Comd 消息解析异常"


def std(cmd, code, comd_id, message):
    """Expected standard reply text, keys in wire order."""
    return json.dumps({"Cmd": cmd, "Code": code, "ComdId": comd_id, "message": message},
                      ensure_ascii=False, separators=(",", ":"))


class ProtocolTest(RunningApp):
    """One program for the whole class: the pending id and name carry over."""

    def setUp(self):
        self.ws = self.app.connect()
        # Leave no command pending from an earlier test.
        self.ws.request('{"Cmd":""}')

    def tearDown(self):
        self.ws.close()

    def run_table(self, table):
        for sent, expected in table:
            with self.subTest(sent=sent):
                self.ws.send(sent)
                if expected is None:
                    self.assertTrue(self.ws.recv_nothing(0.4), "no reply expected")
                else:
                    self.assertEqual(self.ws.recv(), expected)

    def test_parse_errors_and_pending_ids(self):
        self.run_table([
            ("not json", std("NULL", 10, 999, E212)),
            ("{}", std("NULL", 10, 999, E212)),
            ("[1,2]", std("NULL", 10, 999, E212)),
            ('"text"', std("NULL", 10, 999, E212)),
            ('{"Cmd":""}', std("NULL", 10, 999, E218)),
            ('{"CmdId":3}', std("NULL", 10, 999, E218)),
            ('{"Cmd":5,"CmdId":3}', std("NULL", 10, 999, E218)),
            # Names are case-sensitive; an unknown one stays pending.
            ('{"Cmd":"changedevice","CmdId":11}', None),
            ("{}", std("changedevice", 10, 11, E212)),
            ('{"Cmd":"Nope","CmdId":12}', None),
            ('{"Cmd":""}', std("Nope", 10, 12, E218)),
            ("{}", std("NULL", 10, 999, E212)),
        ])

    def test_command_ids(self):
        row104 = "WebSocketServer_Parse row:104 未发现设备"
        self.run_table([
            ('{"Cmd":"ChangeEffect","CmdId":7,"Data":{"Mode":169}}',
             std("ChangeEffect", 9, 7, row104)),
            ('{"Cmd":"ChangeEffect","CmdId":"5"}', std("ChangeEffect", 9, 999, row104)),
            ('{"Cmd":"ChangeEffect","CmdId":2.5}', std("ChangeEffect", 9, 999, row104)),
            ('{"Cmd":"ChangeEffect","CmdId":4.0}', std("ChangeEffect", 9, 4, row104)),
            ('{"Cmd":"ChangeEffect","CmdId":-6}', std("ChangeEffect", 9, -6, row104)),
        ])

    def test_commands_without_keyboard_or_audio(self):
        no_model = "未初始化 hid 对象 无法获取 律动效果模式"
        self.run_table([
            # ChangeParam checks the audio device first, ChangeEffect the keyboard.
            ('{"Cmd":"ChangeParam","CmdId":8,"Data":{"Mode":428,"Db":3}}',
             std("ChangeParam", 8, 8, "WebSocketServer_Parse row:138 未发现音频设备")),
            ('{"Cmd":"GetSupportedEffects","CmdId":9}', std("GetSupportedEffects", 2, 9, no_model)),
            ('{"Cmd":"GetSupportedEffects","CmdId":"9"}',
             std("GetSupportedEffects", 2, 999, no_model)),
            ('{"Cmd":"Prams","CmdId":4}',
             '{"Cmd":"Prams","CmdId":4,"data":{"Code":0,"Mode":180,"message":null}}'),
            # Prams leaves its name pending, and its id cleared.
            ("x", std("Prams", 10, 999, E212)),
            ('{"Cmd":"Prams"}',
             '{"Cmd":"Prams","CmdId":0,"data":{"Code":0,"Mode":180,"message":null}}'),
        ])

    def test_change_device_checks(self):
        uuid_bad = "解析参数异常未发现Uuid  12 != Code.size() || 000000000000 == Code"
        no_layout = "未配置该设备型号 if(!FILEEXITST(iniPath))"

        def cd(data, cmd_id=21):
            body = {"Cmd": "ChangeDevice", "CmdId": cmd_id}
            if data is not None:
                body["Data"] = data
            return json.dumps(body)

        self.run_table([
            (cd(None), std("ChangeDevice", 1, 21, "解析参数异常 Object[Data].isNull()")),
            (cd("x"), std("ChangeDevice", 1, 21, "解析参数异常未发现Uuid  DataObj[Uuid].isNull()")),
            (cd({"Uuid": None}),
             std("ChangeDevice", 1, 21, "解析参数异常未发现Uuid  DataObj[Uuid].isNull()")),
            (cd({"Uuid": "0X0f00000000e7"}), std("ChangeDevice", 1, 21, uuid_bad)),
            (cd({"Uuid": "0x000000000000"}), std("ChangeDevice", 1, 21, uuid_bad)),
            (cd({"Uuid": "0x0f0000"}), std("ChangeDevice", 1, 21, uuid_bad)),
            (cd({"Uuid": 12}), std("ChangeDevice", 1, 21, uuid_bad)),
            # Every "0x" goes, with or without the prefix: the code passes its
            # length check and fails on the model (no such layout).
            (cd({"Uuid": "0xabcdefabcdef"}), std("ChangeDevice", 2, 21, no_layout)),
            (cd({"Uuid": "abcdefabcdef"}), std("ChangeDevice", 2, 21, no_layout)),
            (cd({"Uuid": "ab0xcdefabcdef"}), std("ChangeDevice", 2, 21, no_layout)),
        ])

    def test_change_device_field_checks_on_a_known_model(self):
        # Needs the layout of the example model; earlier checks are above.
        self.ws.send('{"Cmd":"ChangeDevice","CmdId":1,"Data":{"Uuid":"0x0f00000000e7"}}')
        reply = json.loads(self.ws.recv())
        if reply["Code"] == 2:
            self.skipTest("this build carries no layout for 0f00000000e7")
        self.assertEqual(reply["message"], "解析参数异常 DataObj[ConnectType].isNull()")
        self.run_table([
            ('{"Cmd":"ChangeDevice","CmdId":2,"Data":{"Uuid":"0x0f00000000e7",'
             '"ConnectType":"Cable","Vid":"0x1a2c"}}',
             std("ChangeDevice", 1, 2, "解析参数异常 DataObj[Vid].isNull() || DataObj[Pid].isNull()")),
        ])
        # A vendor or product that is not a hexadecimal text of a non-zero
        # value would match every device: refused like a missing one.
        not_hex = "解析参数异常 DataObj[Vid] || DataObj[Pid] 不是有效的十六进制数"
        for vid, pid in [(6700, "9001"), ("", "9001"), ("1a2c", "xyz"), ("0", "9001"),
                         ("1a2c", "0x0"), ("0x", "9001"), ("1a2c", "10000"), ("1a 2c", "9001"),
                         ("1a2c", True), ("-1", "9001")]:
            data = {"Uuid": "0x0f00000000e7", "ConnectType": "Cable", "Vid": vid, "Pid": pid}
            with self.subTest(vid=vid, pid=pid):
                self.ws.send(json.dumps({"Cmd": "ChangeDevice", "CmdId": 3, "Data": data}))
                self.assertEqual(self.ws.recv(), std("ChangeDevice", 1, 3, not_hex))
                self.assertTrue(self.ws.recv_nothing(0.2), "one reply only")

    def test_change_device_request_is_stored_before_checks(self):
        self.ws.request('{"Cmd":"ChangeDevice","Data":{"Uuid":"0xabcdefabcdef"}}')
        # The id that was looked up but absent is stored as null.
        self.assertIn('LoadTemp="{\\"Cmd\\":\\"ChangeDevice\\",\\"CmdId\\":null,'
                      '\\"Data\\":{\\"Uuid\\":\\"0xabcdefabcdef\\"}}"\n',
                      self.app.read_ini())
        self.assertIn("[default]\n", self.app.read_ini())
        # Only the fields the command defines are kept, and only as short texts.
        self.ws.request(json.dumps({"Cmd": "ChangeDevice", "CmdId": 4, "Junk": "j" * 5000,
                                    "Data": {"Uuid": "0xabcdefabcdef", "Vid": "1a2c",
                                             "Pid": "p" * 5000, "ConnectType": ["Cable"],
                                             "Extra": {"deep": 1}}}))
        self.assertIn('LoadTemp="{\\"Cmd\\":\\"ChangeDevice\\",\\"CmdId\\":4,'
                      '\\"Data\\":{\\"Uuid\\":\\"0xabcdefabcdef\\",\\"Vid\\":\\"1a2c\\"}}"\n',
                      self.app.read_ini())
        self.assertLess(len(self.app.read_ini()), 1000)

    def test_ping_binary_and_order(self):
        self.assertEqual(self.ws.request("ping"), "{'Cmd':'pong'}")
        self.assertEqual(self.ws.request('{"Cmd":"Prams","note":"ping me"}'), "{'Cmd':'pong'}")
        self.ws.send(b"\x00\x01binary")
        self.assertTrue(self.ws.recv_nothing(0.3))
        # Three commands in one burst are handled one per tick, oldest first.
        for i in (1, 2, 3):
            self.ws.send('{"Cmd":"GetSupportedEffects","CmdId":%d}' % i)
        ids = [json.loads(self.ws.recv())["ComdId"] for _ in range(3)]
        self.assertEqual(ids, [1, 2, 3])

    def test_replies_go_to_the_sender_while_it_is_the_newest_client(self):
        with self.app.connect() as newer:
            # The older page was taken over: it gets no answer, and the newer
            # one none to a command it did not send.
            self.ws.send('{"Cmd":"Prams","CmdId":31}')
            self.assertTrue(newer.recv_nothing(0.5))
            self.assertTrue(self.ws.recv_nothing(0.3))
            # Pong goes to whoever asked.
            self.assertEqual(self.ws.request("ping"), "{'Cmd':'pong'}")
            self.assertTrue(newer.recv_nothing(0.2))
            # The older page leaving does not take replies from the newer one.
            self.ws.close()
            self.assertEqual(newer.request('{"Cmd":"Prams","CmdId":32}')[:28],
                             '{"Cmd":"Prams","CmdId":32,"d')
        self.ws = self.app.connect()

    def test_start_is_logged(self):
        lines = self.app.log_lines()
        # The run's first line names the version. No sound server runs for
        # this program: that is logged once, before the start.
        self.assertRegex(lines[0], r"^QZuMusicKyrexPlug \d+(\.\d+)+$")
        sound = [line for line in lines if line.startswith("pa_")]
        self.assertLessEqual(len(sound), 1, sound)
        self.assertEqual(lines[1 + len(sound)], " 插件启动成功 服务端口:5170 已打开")


class ControlWordTest(unittest.TestCase):
    def test_quit_words_end_the_program_without_reply(self):
        for text in ('{"Cmd":"ChangeEffect","Data":{"Colour":"exit"}}', "please close", "quit"):
            with self.subTest(text=text), Kyrex() as app:
                app.start()
                ws = app.connect()
                ws.send(text)
                self.assertTrue(ws.wait_closed(5))
                self.assertEqual(app.wait(5), 0)


class PeerCheckTest(RunningApp):
    INI = "[WebSocket]\nAllowedOrigins=\"https://kb.example.com,http://lan:81\"\n"

    def test_origins(self):
        for origin, allowed in [(None, True), ("http://localhost:8080", True),
                                ("http://127.0.0.1", True), ("https://kb.example.com", True),
                                ("http://lan:81", True), ("https://evil.example", False),
                                ("null", False), ("http://localhost.evil.example", False)]:
            with self.subTest(origin=origin):
                if allowed:
                    with self.app.connect(origin=origin) as ws:
                        self.assertEqual(ws.request("ping"), "{'Cmd':'pong'}")
                else:
                    with self.assertRaises(websockets.InvalidStatusCode) as ctx:
                        self.app.connect(origin=origin)
                    self.assertEqual(ctx.exception.status_code, 403)
        refusals = [l for l in self.app.log_lines() if "Origin" in l]
        self.assertEqual(refusals, ["WebSocket 拒绝连接 Origin: https://evil.example",
                                    "WebSocket 拒绝连接 Origin: null",
                                    "WebSocket 拒绝连接 Origin: http://localhost.evil.example"])

    def test_refused_page_gets_no_session(self):
        with self.app.connect() as page:
            with self.assertRaises(websockets.InvalidStatusCode):
                self.app.connect(origin="https://evil.example")
            # Replies still go to the accepted page.
            self.assertEqual(page.request('{"Cmd":"Prams","CmdId":3}')[:26],
                             '{"Cmd":"Prams","CmdId":3,"')


class HttpTest(RunningApp):

    def test_foreign_host_is_refused(self):
        for host in ("evil.example:5170", "127.0.0.1", "localhost:80"):
            with self.subTest(host=host):
                status, _, body = http_get("/", host=host)
                self.assertEqual(status, 421)
                self.assertNotIn(b"<", body)

    def test_page_and_socket_share_the_port(self):
        with self.app.connect() as ws:
            status, headers, body = http_get("/", host="localhost:5170")
            if status == 200:
                self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
            else:
                self.assertEqual(status, 404)  # no page in this build yet
            self.assertEqual(http_get("/no-such-file.js")[0], 404)
            self.assertEqual(http_get("/", method="POST")[0], 405)
            self.assertEqual(ws.request("ping"), "{'Cmd':'pong'}")

    def test_bad_heads_do_not_hold_the_server(self):
        import socket
        slow = socket.create_connection(("127.0.0.1", 5170))
        slow.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:5170\r\n")
        huge = http_exchange(b"GET / HTTP/1.1\r\nX: " + b"a" * 40000)
        self.assertTrue(huge.startswith(b"HTTP/1.1 431 "), huge[:60])
        with self.app.connect() as ws:
            self.assertEqual(ws.request("ping"), "{'Cmd':'pong'}")
        # The unfinished head is dropped after its time-out.
        slow.settimeout(15)
        self.assertEqual(slow.recv(100), b"")
        slow.close()
        self.assertTrue(port_open())


if __name__ == "__main__":
    unittest.main()
