"""Start-up: the per-user instance lock, a lock left by a killed copy, a taken port."""

import os
import signal
import stat
import subprocess
import sys
import unittest

from kyrex import Kyrex, port_open

REFUSAL = "进程 QZuMusicKyrexPlug.exe 已运行 不支持多开进程"

# A stand-in for another copy: holds the instance lock, not the port.
HOLDER = r"""
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(5)
print("ready", flush=True)
time.sleep(60)
"""

PORT_HOLDER = r"""
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 5170)); s.listen(5)
print("ready", flush=True)
time.sleep(60)
"""


def spawn(script, *args):
    proc = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE)
    assert proc.stdout.readline().strip() == b"ready"
    return proc


def finish(proc):
    proc.kill()
    proc.wait()
    proc.stdout.close()


class SingleInstanceTest(unittest.TestCase):
    def test_second_start_is_refused_with_code_1(self):
        with Kyrex() as app:
            holder = spawn(HOLDER, app.lock_path)
            try:
                app.launch()
                self.assertEqual(app.wait(15), 1)
            finally:
                finish(holder)
            # The run's first line names the version, the refusal follows.
            self.assertEqual(app.log_lines()[1:], [REFUSAL])
            self.assertTrue(app.log_lines()[0].startswith("QZuMusicKyrexPlug "))
            self.assertFalse(port_open())

    def test_lock_lives_in_the_runtime_folder_and_survives_a_kill(self):
        with Kyrex() as first:
            first.start()
            mode = os.stat(first.lock_path).st_mode
            self.assertTrue(stat.S_ISSOCK(mode))
            first.proc.send_signal(signal.SIGKILL)
            first.proc.wait(10)
            # Same user folders: the lock left behind must not count.
            second = Kyrex(keep_dirs=(first.data_home, first.runtime_dir))
            try:
                second.start()
                with second.connect() as ws:
                    self.assertEqual(ws.request("ping"), "{'Cmd':'pong'}")
                self.assertNotIn(REFUSAL, second.log_lines())
            finally:
                second.stop()


class PortTakenTest(unittest.TestCase):
    def test_port_that_cannot_be_freed_ends_the_program_with_code_0(self):
        # In a PID namespace of its own the program sees the socket on 5170
        # but not the process holding it, so it can neither end nor use it.
        prefix = next((c for c in (["unshare", "--pid", "--kill-child", "--mount-proc"],
                                   ["unshare", "-r", "--pid", "--kill-child", "--mount-proc"])
                       if subprocess.run(c + ["true"], capture_output=True).returncode == 0),
                      None)
        if prefix is None:
            self.skipTest("no PID namespaces here")
        holder = spawn(PORT_HOLDER)
        try:
            with Kyrex() as app:
                app.prefix = prefix
                app.launch()
                self.assertEqual(app.wait(60), 0)
                self.assertIn(" 启动端口:5170建立失败! 被其他应用占用,无法启动", app.log_lines())
                self.assertIsNone(holder.poll())
        finally:
            finish(holder)

if __name__ == "__main__":
    unittest.main()
