"""What one local client can make the program hold: queued commands, message
sizes, open sockets, idle sockets. Every limit is checked by its effect, and
the program must keep answering afterwards."""

import json
import time
import unittest

import websockets

from kyrex import Kyrex

BUSY = "命令队列已满 已拒绝该命令"


class LimitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Kyrex(env={"KYREX_WS_IDLE_MS": "1500"})
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()

    def test_a_flood_of_commands_is_refused_beyond_the_queue(self):
        sent = 600
        with self.app.connect() as ws:
            for i in range(1, sent + 1):
                ws.send('{"Cmd":"Prams","CmdId":%d}' % i)
            ws.send("ping")
            replies, pong = [], False
            while len(replies) < sent or not pong:
                text = ws.recv(10)
                if text == "{'Cmd':'pong'}":
                    pong = True
                else:
                    replies.append(json.loads(text))
        refused = [r for r in replies if r.get("Code") == 11]
        answered = [r for r in replies if r.get("Cmd") == "Prams" and "data" in r]
        self.assertTrue(refused, "nothing was refused")
        self.assertEqual(len(refused) + len(answered), sent)
        self.assertEqual({(r["Cmd"], r["message"]) for r in refused}, {("Prams", BUSY)})
        # Every command gets exactly one answer, and answered ones keep their order.
        ids = sorted([r["ComdId"] for r in refused] + [r["CmdId"] for r in answered])
        self.assertEqual(ids, list(range(1, sent + 1)))
        ordered = [r["CmdId"] for r in answered]
        self.assertEqual(ordered, sorted(ordered))
        self.assertEqual(sum("命令队列已满" in line for line in self.app.log_lines()), 1)

    def test_an_oversized_message_closes_its_socket(self):
        with self.app.connect() as big:
            try:
                big.send("x" * (1 << 20))
            except websockets.exceptions.ConnectionClosed:
                pass  # closed while the message was still going out
            self.assertTrue(big.wait_closed(10))
        with self.app.connect() as ws:
            self.assertEqual(ws.request("ping"), "{'Cmd':'pong'}")
            # A command of a few kilobytes is still fine.
            reply = ws.request('{"Cmd":"Prams","CmdId":5,"pad":"%s"}' % ("p" * 8000))
            self.assertEqual(json.loads(reply)["CmdId"], 5)

    def test_open_sockets_are_bounded_and_idle_ones_closed(self):
        clients = [self.app.connect() for _ in range(40)]
        try:
            newest = clients[-1]
            self.assertEqual(newest.request("ping"), "{'Cmd':'pong'}")
            # The oldest made room; the page (the newest) stays.
            self.assertTrue(clients[0].wait_closed(5))
            open_ones = [c for c in clients if c.ws.open]
            self.assertLessEqual(len(open_ones), 16)
            # Sockets that say nothing go after the idle time, the page stays
            # however quiet it is.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and any(c.ws.open for c in clients[:-1]):
                time.sleep(0.2)
            self.assertEqual([i for i, c in enumerate(clients[:-1]) if c.ws.open], [])
            self.assertTrue(newest.ws.open)
            self.assertEqual(newest.request("ping"), "{'Cmd':'pong'}")
        finally:
            for c in clients:
                c.close()


if __name__ == "__main__":
    unittest.main()
