"""What one local client can make the program hold: queued commands, message
sizes, open sockets, idle sockets. Every limit is checked by its effect, and
the program must keep answering afterwards."""

import base64
import json
import os
import socket
import struct
import time
import unittest

import websockets

from kyrex import HOST, PORT, Kyrex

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

    def test_a_page_gets_replies_to_its_own_commands_only(self):
        # A page floods the queue, sees the refusal and leaves (or stays open
        # and is taken over); the next page numbers its commands from 1 too.
        for first_leaves in (True, False):
            with self.subTest(first_leaves=first_leaves):
                first = self.app.connect()
                for i in range(1, 1001):
                    first.send('{"Cmd":"Prams","CmdId":%d}' % (100000 + i))
                while json.loads(first.recv(10)).get("Code") != 11:
                    pass
                if first_leaves:
                    first.drop()
                with self.app.connect() as second:
                    second.send('{"Cmd":"Prams","CmdId":1}')
                    replies = [json.loads(second.recv(10))]
                    while replies[-1].get("CmdId", replies[-1].get("ComdId")) != 1:
                        replies.append(json.loads(second.recv(10)))
                    self.assertEqual(replies[:-1], [])
                    # The old page's commands no longer fill the queue.
                    self.assertEqual(replies[-1].get("Cmd"), "Prams")
                    self.assertIn("data", replies[-1])
                    if not first_leaves:
                        # Nothing of the old page's waiting commands is
                        # answered anywhere.
                        self.assertTrue(second.recv_nothing(1.0))
                first.close()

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

    def test_a_trickling_client_is_heard_and_an_idle_one_gets_a_close_frame(self):
        with raw_websocket() as trickler:
            # Not the page: the newest socket is the page, which stays.
            newest = self.app.connect()
            try:
                self.assertEqual(newest.request("ping"), "{'Cmd':'pong'}")
                # A message that comes a byte at a time is no idle socket,
                # however long it takes.
                frame = masked_text_frame("x" * 1000)
                started = time.monotonic()
                sent = 0
                while time.monotonic() - started < 4:
                    trickler.sendall(frame[sent:sent + 1])
                    sent += 1
                    time.sleep(0.3)
                self.assertEqual(received_close_code(trickler, 0.2), None)
                # Once it falls silent it is closed after the idle time, with a
                # Close frame saying it goes away.
                self.assertEqual(received_close_code(trickler, 10), 1001)
                self.assertEqual(newest.request("ping"), "{'Cmd':'pong'}")
            finally:
                newest.close()


def raw_websocket():
    sock = socket.create_connection((HOST, PORT), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET / HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n" % (HOST, PORT, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise AssertionError("closed during the handshake: %r" % head)
        head += chunk
    assert head.startswith(b"HTTP/1.1 101"), head
    return sock


def masked_text_frame(text):
    payload = text.encode()
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return b"\x81\xfe" + struct.pack(">H", len(payload)) + mask + masked


def received_close_code(sock, timeout):
    """The code of the Close frame the server sends within `timeout`; None when
    the socket stays open and silent, 0 when it ends without a Close frame."""
    sock.settimeout(timeout)
    data = b""
    try:
        while len(data) < 4:
            chunk = sock.recv(64)
            if not chunk:
                return 0
            data += chunk
    except socket.timeout:
        return None if not data else 0
    except ConnectionResetError:
        return 0
    if data[0] != 0x88:
        raise AssertionError("not a Close frame: %r" % data)
    return struct.unpack(">H", data[2:4])[0]


if __name__ == "__main__":
    unittest.main()
