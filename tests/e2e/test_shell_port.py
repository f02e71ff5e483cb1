"""Port reclaim at start-up, seen from outside: a stale owner of the port is
ended and the program listens; other programs are left alone; an owner that
cannot be ended leads to the give-up text."""

# The helpers below are shared with test_shell_desktop.py.
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("KYREX_BINARY", "")
BUILD_DIR = os.environ.get("KYREX_BUILD_DIR", tempfile.gettempdir())
PYTHON = "/usr/bin/python3"


def wait_for(predicate, timeout, step=0.05):
    """Polls predicate until it returns something true; that value or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value or None
        time.sleep(step)


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def stop(proc, sig=signal.SIGTERM):
    """Ends a process this test started, by its id, and reaps it."""
    if proc is None:
        return
    if proc.poll() is None:
        try:
            proc.send_signal(sig)
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)
    for pipe in (proc.stdout, proc.stderr):
        if pipe:
            pipe.close()


class Program:
    """The program with its own data, config and runtime folders."""

    def __init__(self, extra_env=None, prefix=()):
        self.home = tempfile.mkdtemp(prefix="kyrex-shell-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            "KYREX_AUTOCLOSE_BOXES": "500",
        })
        self.env.update(extra_env or {})
        self.prefix = list(prefix)
        self.proc = None

    def start(self, *args):
        self.proc = subprocess.Popen(self.prefix + [BINARY, *args], env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return self.proc

    def log(self):
        path = os.path.join(self.home, "data", "QZuMusicKyrexPlug", "Log.txt")
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.home, ignore_errors=True)



GIVE_UP = " 插件启动成功 端口:5170建立失败! 被其他应用占用,无法启动"

LISTENER = """
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen()
print('ready', flush=True)
kept = []
while True:
    kept.append(s.accept()[0])
"""

CLIENT = """
import socket, time
c = socket.create_connection(('127.0.0.1', 5170))
print('ready', flush=True)
time.sleep(120)
"""


def helper(code, *args):
    proc = subprocess.Popen([PYTHON, "-c", code, *args], stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "ready":
        raise RuntimeError("helper did not start")
    return proc


class PortReclaim(unittest.TestCase):
    def setUp(self):
        self.helpers = []
        self.program = Program(extra_env={"QT_QPA_PLATFORM": "offscreen"})
        self.addCleanup(self.program.close)

    def tearDown(self):
        for proc in self.helpers:
            stop(proc)

    def start_helper(self, code, *args):
        proc = helper(code, *args)
        self.helpers.append(proc)
        return proc

    def test_stale_listener_is_ended_others_are_left_alone(self):
        stale = self.start_helper(LISTENER, "5170")
        client = self.start_helper(CLIENT)
        neighbour = self.start_helper(LISTENER, "51701")
        self.program.start()
        self.assertIsNotNone(wait_for(lambda: stale.poll() is not None, 20),
                             "the listener on 5170 was not ended")
        time.sleep(1)
        self.assertIsNone(client.poll(), "the client connected to 5170 was ended")
        self.assertIsNone(neighbour.poll(), "the listener on 51701 was ended")
        self.assertIn("杀死进程成功 Succeed : ", self.program.log())
        self.assertIsNone(self.program.proc.poll())

    def test_program_listens_after_the_reclaim(self):
        stale = self.start_helper(LISTENER, "5170")
        self.program.start()
        self.assertIsNotNone(wait_for(lambda: stale.poll() is not None, 20))
        self.assertTrue(wait_for(lambda: port_open(5170), 30),
                        "nothing listens on 5170 after start-up")

    def test_owner_that_cannot_be_ended_gives_up_with_notice_text(self):
        # The program in a PID namespace of its own sees the socket in
        # /proc/net but not the process that holds it.
        prefix = None
        for candidate in (["unshare", "--pid", "--kill-child", "--mount-proc"],
                          ["unshare", "-r", "--pid", "--kill-child", "--mount-proc"]):
            if shutil.which("unshare") and subprocess.run(
                    candidate + ["true"], capture_output=True).returncode == 0:
                prefix = candidate
                break
        if prefix is None:
            self.skipTest("no PID namespaces here")
        owner = self.start_helper(LISTENER, "5170")
        self.program.prefix = prefix
        self.program.start()
        self.assertTrue(wait_for(lambda: GIVE_UP in self.program.log(), 90),
                        self.program.log()[-2000:])
        log = self.program.log()
        self.assertGreaterEqual(log.count("杀死进程失败 fail Pid: 0  : RunText:"), 20)
        self.assertIsNone(owner.poll())


if __name__ == "__main__":
    unittest.main()
