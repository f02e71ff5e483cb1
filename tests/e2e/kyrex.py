"""Shared harness of the black-box tests: runs the real program and talks to it.

    with Kyrex() as app:            # temporary XDG_DATA_HOME and XDG_RUNTIME_DIR
        app.start()                 # waits until 127.0.0.1:5170 accepts
        with app.connect() as ws:   # WebSocket client (no Origin unless given)
            ws.send('{"Cmd":"Prams","CmdId":1}')
            reply = ws.recv()       # str for text, bytes for binary messages
        app.log_lines()             # Log.txt, decoded, one entry per CR LF line
    # the program is killed on leaving the block, the folders removed

The binary comes from KYREX_BINARY. Tests must run where port 5170 is private
(a network namespace of their own, as scripts/test.sh arranges).
"""

import asyncio
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import websockets

HOST = "127.0.0.1"
PORT = 5170
APP_NAME = "QZuMusicKyrexPlug"
LOG_STAMP = re.compile(rb"   \d{4} \d\d \d\d \d\d:\d\d:\d\d:\d{3}\r\n")


def binary_path():
    path = os.environ.get("KYREX_BINARY")
    if not path:
        raise RuntimeError("KYREX_BINARY must name the program to test")
    return path


def read_reports(path, since=0):
    """(code, kind, bytes) of every complete line after line `since` of a
    simulated keyboards' report log; nothing before the first report."""
    try:
        with open(path) as f:
            lines = f.read().split("\n")[:-1]
    except FileNotFoundError:
        return []
    return [(code, kind, bytes.fromhex(data))
            for code, kind, data in (line.split(" ") for line in lines[since:])]


def report_count(path):
    """How many reports a simulated keyboards' report log holds."""
    try:
        with open(path) as f:
            return f.read().count("\n")
    except FileNotFoundError:
        return 0


def port_open(host=HOST, port=PORT, timeout=0.2):
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return True
    except OSError:
        return False


class _Loop:
    """One asyncio loop on a thread of its own, shared by every client."""

    _instance = None

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        thread.start()

    @classmethod
    def get(cls):
        if cls._instance is None:
            cls._instance = _Loop()
        return cls._instance

    def run(self, coro, timeout):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout)


class Client:
    """A blocking WebSocket client on top of python3-websockets."""

    def __init__(self, url, origin=None, headers=None, timeout=5):
        self._loop = _Loop.get()
        kwargs = {"open_timeout": timeout, "close_timeout": 1, "max_size": None,
                  "ping_interval": None}
        if origin is not None:
            kwargs["origin"] = origin
        if headers:
            kwargs["extra_headers"] = headers
        async def _open():
            return await websockets.connect(url, **kwargs)
        self.ws = self._loop.run(_open(), timeout + 1)

    def send(self, message):
        async def _send():
            await self.ws.send(message)
        self._loop.run(_send(), 5)

    def recv(self, timeout=3):
        """Next message (str or bytes); raises TimeoutError when none comes."""
        async def _recv():
            return await asyncio.wait_for(self.ws.recv(), timeout)
        try:
            return self._loop.run(_recv(), timeout + 1)
        except asyncio.TimeoutError as exc:
            raise TimeoutError("no message within %.1f s" % timeout) from exc

    def recv_nothing(self, timeout=0.5):
        """True when no message arrives within `timeout`."""
        try:
            self.recv(timeout)
        except TimeoutError:
            return True
        except websockets.ConnectionClosed:
            return True
        return False

    def request(self, text, timeout=3):
        self.send(text)
        return self.recv(timeout)

    def command(self, text, timeout=8):
        """Sends a command; returns its reply text, passing over the frame
        uploads (binary messages) that arrive meanwhile."""
        self.send(text)
        deadline = time.monotonic() + timeout
        while True:
            message = self.recv(max(0.1, deadline - time.monotonic()))
            if isinstance(message, str):
                return message

    def reply_to(self, text, timeout=15):
        """Sends a command with a CmdId; returns the reply carrying that id,
        passing over frames, pushed states and replies to its own earlier
        commands."""
        cmd_id = json.loads(text)["CmdId"]
        self.send(text)
        deadline = time.monotonic() + timeout
        while True:
            message = self.recv(max(0.1, deadline - time.monotonic()))
            if isinstance(message, str):
                reply = json.loads(message)
                if reply.get("ComdId", reply.get("CmdId")) == cmd_id:
                    return message

    def wait_closed(self, timeout=5):
        """True when the connection ends within `timeout` with no further message."""
        try:
            message = self.recv(timeout)
        except websockets.ConnectionClosed:
            return True
        except TimeoutError:
            return False
        raise AssertionError("unexpected message before close: %r" % (message,))

    def close(self):
        try:
            async def _close():
                await self.ws.close()
            self._loop.run(_close(), 3)
        except Exception:
            pass

    def drop(self):
        """Ends the connection at once, the way a closed tab's does, with no
        wait for the close handshake."""
        self._loop.loop.call_soon_threadsafe(self.ws.transport.close)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Kyrex:
    """The program under test with private data and runtime folders."""

    def __init__(self, env=None, keep_dirs=None):
        self._own_dirs = keep_dirs is None
        if keep_dirs is None:
            self.data_home = tempfile.mkdtemp(prefix="kyrex-data-")
            self.runtime_dir = tempfile.mkdtemp(prefix="kyrex-run-")
        else:
            self.data_home, self.runtime_dir = keep_dirs
        os.chmod(self.runtime_dir, 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "XDG_DATA_HOME": self.data_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "QT_QPA_PLATFORM": "offscreen",
            "KYREX_SIM_KEYBOARDS": "",
            "KYREX_AUTOCLOSE_BOXES": "200",
            "LC_ALL": "C.UTF-8",
        })
        self.env.update(env or {})
        self.proc = None
        self.prefix = []  # e.g. a namespace wrapper the program runs under
        self.args = []    # the program's own arguments, e.g. ["--demo"]
        self.stdout_path = os.path.join(self.data_home, "stdout.txt")

    # Files ---------------------------------------------------------------
    @property
    def data_dir(self):
        return os.path.join(self.data_home, APP_NAME)

    @property
    def log_path(self):
        return os.path.join(self.data_dir, "Log.txt")

    @property
    def ini_path(self):
        return os.path.join(self.data_dir, "data.ini")

    @property
    def lock_path(self):
        return os.path.join(self.runtime_dir, APP_NAME + "_Instance")

    def read_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def log_lines(self):
        """Messages of Log.txt, time stamps checked and stripped."""
        data = self.read_log()
        entries = LOG_STAMP.split(data)
        if entries and entries[-1] == b"":
            entries.pop()
        else:
            raise AssertionError("log does not end with a time stamp and CR LF: %r" % data[-80:])
        return [e.decode("utf-8") for e in entries]

    def write_ini(self, text):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(self.ini_path, "w", encoding="utf-8") as f:
            f.write(text)

    def read_ini(self):
        try:
            with open(self.ini_path, "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    # Process -------------------------------------------------------------
    def launch(self):
        out = open(self.stdout_path, "ab")
        self.proc = subprocess.Popen(self.prefix + [binary_path()] + self.args, env=self.env, stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        return self.proc

    def start(self, timeout=20):
        """Starts the program and waits until its port accepts connections."""
        self.launch()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("program ended at start with code %s: %s"
                                     % (self.proc.returncode, self.output()))
            if port_open():
                return self
            time.sleep(0.05)
        raise AssertionError("port %d not open after %d s" % (PORT, timeout))

    def wait(self, timeout=10):
        """Exit code, or raises subprocess.TimeoutExpired."""
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(10)

    def output(self):
        try:
            with open(self.stdout_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def connect(self, origin=None, headers=None, path="/"):
        return Client("ws://%s:%d%s" % (HOST, PORT, path), origin=origin, headers=headers)

    def cleanup(self):
        self.stop()
        if self._own_dirs:
            shutil.rmtree(self.data_home, ignore_errors=True)
            shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


class RunningApp(unittest.TestCase):
    """Test case with one program for the whole class; INI text, when given,
    is written to data.ini before the start."""

    INI = None

    @classmethod
    def setUpClass(cls):
        cls.app = Kyrex()
        if cls.INI is not None:
            cls.app.write_ini(cls.INI)
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()


def http_exchange(request, timeout=5):
    """Sends raw request bytes to the port and returns everything it answers."""
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        s.sendall(request)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


def http_get(path, host="127.0.0.1:5170", method="GET"):
    """(status, headers dict with lower-case names, body) of one request."""
    answer = http_exchange(("%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                            % (method, path, host)).encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body
