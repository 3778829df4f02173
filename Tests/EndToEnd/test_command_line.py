"""The host's command line as a user meets it: the help text, one clear error
line and a failing exit for each start it cannot make, and the summary of
the store it has read."""

import os
import re
import socket
import subprocess
import tempfile
import unittest

import hosttools
from hosttools import PluginLine

OPTIONS = ("--store", "--plugin", "--port", "--bind", "--threads", "--header-timeout", "--idle-timeout",
           "--allow-origin", "--answer-memory", "--preview-memory", "--help")


# Values each option refuses before the host starts: the option, its refused
# values, and the start of the one error line that says why. An option's row
# goes here with its check.
REFUSED_VALUES = [
    ("--port", ("http", "65536", "-1", ""), r"The port must be a number from 0 to 65535"),
    ("--header-timeout", ("0", "3601", "-1", "ten", ""),
     r"The header timeout must be a number of seconds from 1 to 3600"),
    ("--idle-timeout", ("0", "3601", "-1", "ten", ""),
     r"The idle timeout must be a number of seconds from 1 to 3600"),
    ("--allow-origin", ("", "127.0.0.1:8000", "http://127.0.0.1:8000/", "http://host/page",
                        "http://", "://host", "http://a b"),
     r"The origin must be \* or scheme://host\[:port\]"),
    ("--answer-memory", ("", "0", "1023K", "12X", "-5M", "1.5G", "99999999999999999999G"),
     r"The answer memory must be a byte count"),
    ("--preview-memory", ("", "0", "1023K", "12X", "-5M", "1.5G", "99999999999999999999G"),
     r"The preview memory must be a byte count"),
]

# Whole command lines refused as such: a label, what replaces the usual
# "--store STORE --plugin PLUGIN --port 0" (None drops an option, a list adds
# arguments), the start of the error line.
REFUSED_LINES = [
    ("no arguments", None, r"The option --store is required"),
    ("no store", {"--store": None}, r"The option --store is required"),
    ("unknown option", ["--colour"], r'Unknown argument "--colour"'),
]


def FailingPlugin():
    return hosttools.ProgramPath("KELVANE_FAILING_PLUGIN")


def RunHost(arguments, cwd):
    return subprocess.run([hosttools.HostBinary()] + arguments, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=hosttools.START_TIMEOUT)


def HelpEntries(text):
    """{option: its description, continuation lines included} from the help."""
    entries = {}
    current = None
    for line in text.splitlines():
        match = re.match(r"^  (--[a-z][a-z-]*)\b(.*)$", line)
        if match is not None:
            current = match.group(1)
            entries[current] = match.group(2)
        elif current is not None and line.startswith("    "):
            entries[current] += " " + line.strip()
        else:
            current = None
    return entries


class Help(unittest.TestCase):
    def test_lists_every_option_with_its_default(self):
        completed = RunHost(["--help"], cwd=None)
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(completed.stderr, b"")
        text = completed.stdout.decode("utf-8")
        entries = HelpEntries(text)
        self.assertEqual(sorted(entries), sorted(OPTIONS))
        for option, description in entries.items():
            with self.subTest(option=option):
                self.assertRegex(description, r"default")
        self.assertIn("default: 8042", entries["--port"])
        self.assertIn("default: 127.0.0.1", entries["--bind"])
        self.assertIn("default: 30", entries["--header-timeout"])
        self.assertIn("default: 10", entries["--idle-timeout"])

    def test_help_wins_over_other_arguments(self):
        completed = RunHost(["--port", "nonsense", "--help"], cwd=None)
        self.assertEqual(completed.returncode, 0)
        self.assertIn(b"--store", completed.stdout)


class StartRefusals(unittest.TestCase):
    """Each start that cannot work: a failing exit, no Listening line, and one
    error line from the host that says why."""

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-cli-")
        self.addCleanup(self.temp.cleanup)
        self.store = os.path.join(self.temp.name, "store")
        os.mkdir(self.store)
        self.workDir = os.path.join(self.temp.name, "cwd")
        os.mkdir(self.workDir)

    def CheckRefused(self, arguments, *expectedWords):
        completed = RunHost(arguments, cwd=self.workDir)
        stderr = completed.stderr.decode("utf-8", "replace")
        self.assertNotEqual(completed.returncode, 0, stderr)
        self.assertNotIn(b"Listening on", completed.stdout)
        errors = [line for line in stderr.splitlines() if line.startswith("ERROR [host] ")]
        self.assertEqual(len(errors), 1, stderr)
        for word in expectedWords:
            self.assertIn(word, errors[0])
        self.assertEqual(os.listdir(self.workDir), [])
        return stderr

    def test_unusable_store_folders(self):
        regularFile = os.path.join(self.temp.name, "a-file")
        with open(regularFile, "w") as stream:
            stream.write("not a folder\n")
        for label, store in (("missing", os.path.join(self.temp.name, "missing")),
                             ("a regular file", regularFile)):
            with self.subTest(label):
                self.CheckRefused(["--store", store, "--plugin", hosttools.PluginLibrary(),
                                   "--port", "0"], store, "not a readable directory")

    def test_port_in_use(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            self.CheckRefused(["--store", self.store, "--plugin", hosttools.PluginLibrary(),
                               "--bind", "127.0.0.1", "--port", str(port)],
                              "port %d" % port, "in use")

    def CommandLine(self, changes):
        """The usual command line with an option set (a value), dropped (None),
        or arguments added (a list)."""
        options = {"--store": self.store, "--plugin": hosttools.PluginLibrary(), "--port": "0"}
        extra = []
        if isinstance(changes, list):
            extra = changes
        else:
            options.update(changes)
        arguments = []
        for option, value in options.items():
            if value is not None:
                arguments += [option, value]
        return arguments + extra

    def CheckParseRefusal(self, arguments, expected):
        completed = RunHost(arguments, cwd=self.workDir)
        stderr = completed.stderr.decode("utf-8", "replace")
        self.assertEqual(2, completed.returncode, stderr)
        self.assertNotIn(b"Listening on", completed.stdout)
        self.assertEqual(1, len(stderr.splitlines()), stderr)
        self.assertRegex(stderr, r"^ERROR \[host\] " + expected)
        self.assertEqual(os.listdir(self.workDir), [])

    def test_option_values_that_are_refused(self):
        for option, values, expected in REFUSED_VALUES:
            for value in values:
                with self.subTest(option=option, value=value):
                    self.CheckParseRefusal(self.CommandLine({option: value}), expected)

    def test_command_lines_that_are_refused(self):
        for label, changes, expected in REFUSED_LINES:
            with self.subTest(label):
                arguments = [] if changes is None else self.CommandLine(changes)
                self.CheckParseRefusal(arguments, expected)

    def test_plugins_that_cannot_be_loaded(self):
        notALibrary = os.path.join(self.temp.name, "notes.so")
        with open(notALibrary, "w") as stream:
            stream.write("not a shared library\n")
        missing = os.path.join(self.temp.name, "missing.so")
        for label, plugin in (("missing file", missing), ("not a library", notALibrary)):
            with self.subTest(label):
                self.CheckRefused(["--store", self.store, "--plugin", plugin, "--port", "0"],
                                  "Cannot load the plugin", plugin)

    def test_plugin_whose_initialization_fails(self):
        stderr = self.CheckRefused(["--store", self.store, "--plugin", FailingPlugin(),
                                    "--port", "0"],
                                   "failing-plugin", FailingPlugin(), "failed to initialize")
        self.assertIn("ERROR [failing-plugin] Refusing to start", stderr.splitlines())

    def test_failing_second_plugin_finalizes_the_first(self):
        stderr = self.CheckRefused(["--store", self.store, "--plugin", hosttools.PluginLibrary(),
                                    "--plugin", FailingPlugin(), "--port", "0"],
                                   "failed to initialize")
        lines = stderr.splitlines()
        self.assertIn(PluginLine("WARNING", "Finalizing WADO sample"), lines)
        self.assertLess(lines.index(PluginLine("WARNING", "Initializing WADO sample")),
                        lines.index(PluginLine("WARNING", "Finalizing WADO sample")))


class IndexSummary(unittest.TestCase):
    def test_summary_counts_instances_series_studies_and_skipped_files(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-cli-") as store:
            hosttools.WriteGeneratedStore(store)
            samples = hosttools.ReadStore(store)
            for name in ("readme.txt", "empty.dcm"):
                with open(os.path.join(store, name), "w") as stream:
                    stream.write("" if name == "empty.dcm" else "no DICOM here\n")
            expected = "INFO [host] Indexed %d instances, %d series, %d studies (2 files skipped)" % (
                len(samples), len({sample.seriesUID for sample in samples.values()}),
                len({sample.studyUID for sample in samples.values()}))
            with hosttools.Host(store) as host:
                host.WaitForLine(expected)
                for line in host.Lines():
                    if line.startswith("INFO [host] Indexing the store: "):
                        self.assertRegex(line, r": \d+ of \d+ files read \(\d+ files per second\)$")


if __name__ == "__main__":
    unittest.main()
