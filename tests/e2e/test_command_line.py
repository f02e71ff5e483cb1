"""The command line as a user tries it while a copy of the program runs:
--help and --version print and end at once, an unknown option prints the usage
and ends with 2, and none of them touches the running copy, the port or a file
of the user's."""

import os
import subprocess
import tempfile
import unittest

from kyrex import Kyrex, binary_path, port_open

VERSION_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                            "CMakeLists.txt")


def project_version():
    with open(VERSION_FILE) as f:
        for line in f:
            if line.startswith("project(") and " VERSION " in line:
                return line.split(" VERSION ")[1].split()[0]
    raise AssertionError("no project version in CMakeLists.txt")


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, names in os.walk(folder) for f in names)


class CommandLine(unittest.TestCase):
    def run_alone(self, *args, runtime_dir=None):
        """The program with empty data, config and cache folders, as a user
        would start it in a terminal (in the running copy's session when
        `runtime_dir` is given); returns the finished process and the files it
        left in those folders."""
        with tempfile.TemporaryDirectory(prefix="kyrex-cli-") as home:
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data",
                       XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache",
                       XDG_RUNTIME_DIR=runtime_dir or home)
            env.pop("QT_QPA_PLATFORM", None)
            proc = subprocess.run([binary_path(), *args], env=env, capture_output=True,
                                  text=True, timeout=10)
            return proc, files_under(home)

    def test_printing_options_and_refusals_leave_a_running_copy_alone(self):
        usage = "Usage: %s" % os.path.basename(binary_path())
        cases = [
            # args, exit code, text on stdout, text on stderr
            (["--version"], 0, "QZuMusicKyrexPlug %s\n" % project_version(), ""),
            (["-v"], 0, "QZuMusicKyrexPlug %s\n" % project_version(), ""),
            (["--help"], 0, usage, ""),
            (["-h", "--demo"], 0, usage, ""),
            (["--verison"], 2, "", "Unknown option 'verison'."),
            (["-x", "zupc-Kyrex://open"], 2, "", "Unknown option 'x'."),
            (["--demo", "--no-such"], 2, "", "Unknown option 'no-such'."),
        ]
        with Kyrex() as app:
            app.start()
            pid = app.proc.pid
            for args, code, out, err in cases:
                with self.subTest(args=args):
                    before = sorted(os.listdir(app.runtime_dir))
                    proc, left = self.run_alone(*args, runtime_dir=app.runtime_dir)
                    self.assertEqual(proc.returncode, code, proc.stderr)
                    if code == 0:
                        self.assertTrue(proc.stdout.startswith(out), proc.stdout)
                        self.assertEqual(proc.stderr, "")
                    else:
                        self.assertEqual(proc.stdout, "")
                        self.assertIn(err, proc.stderr)
                        self.assertIn(usage, proc.stderr)
                    self.assertEqual(left, [])
                    self.assertEqual(sorted(os.listdir(app.runtime_dir)), before)
                    self.assertIsNone(app.proc.poll(), "the running copy ended")
                    self.assertTrue(port_open())
            self.assertEqual(app.proc.pid, pid)
            self.assertEqual(app.proc.poll(), None)

    def test_help_names_every_option(self):
        proc, _ = self.run_alone("--help")
        for option in ("--help", "--version", "--demo", "--enable-autostart",
                       "--disable-autostart"):
            self.assertIn(option, proc.stdout)

    def test_version_is_the_first_line_of_a_runs_log(self):
        with Kyrex() as app:
            app.start()
            self.assertEqual(app.log_lines()[0], "QZuMusicKyrexPlug " + project_version())


if __name__ == "__main__":
    unittest.main()
