"""The host against a plugin that breaks the interface: each wrong call is
refused with one error line that says what was wrong, and the host goes on
serving."""

import os
import subprocess
import tempfile
import unittest

import hosttools

PLUGIN = "misbehaving-plugin"


def MisbehavingPlugin():
    return hosttools.ProgramPath("KELVANE_MISBEHAVING_PLUGIN")


def Refusal(reason, service):
    return "ERROR [host] Refused a call of the plugin %s (service %d): %s" % (PLUGIN, service, reason)


# what= of the plugin, the host's line for it. Each call would succeed, crash
# the host or corrupt its memory but for the guard its line names.
REFUSED_CALLS = [
    ("log-null", Refusal("no parameters", 1)),
    ("route-null-expression", Refusal("no path expression or no callback", 1000)),
    ("route-null-callback", Refusal("no path expression or no callback", 1000)),
    ("answer-null-mime", Refusal("no MIME type", 2000)),
    ("answer-bad-mime", Refusal("a MIME type with control characters", 2000)),
    ("answer-null-bytes", Refusal("no bytes for an answer of 5 bytes", 2000)),
    ("answer-null-handle", Refusal("not the handle of a request being answered", 2000)),
    ("file-null-target", Refusal("no target buffer or no instance identifier", 3000)),
    ("file-null-instance", Refusal("no target buffer or no instance identifier", 3000)),
    ("read-null-target", Refusal("no target buffer or no URI", 3001)),
    ("read-null-uri", Refusal("no target buffer or no URI", 3001)),
    ("unknown-service", Refusal("a service this host does not offer", 9999)),
    ("null-context", "ERROR [host] Refused a plugin's call of service 1 without the context the host gave it"),
    ("copied-context", "ERROR [host] Refused a plugin's call of service 1 with a context the host never gave"),
]

BAD_FREE = "ERROR [host] Refused to free a block the host never gave a plugin, or already got back"


class MisbehavingPlugin_(unittest.TestCase):
    """One host for every wrong call, with the WADO plugin beside it. One
    worker runs the plugins' callbacks, so each runs on the same stack as the
    one before it."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-guards-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        plugins = [hosttools.PluginLibrary(), MisbehavingPlugin()]
        cls.host = hosttools.Host(cls.temp.name, plugins=plugins,
                                  extraArguments=["--answer-memory", "64M", "--threads", "1"]).Start()
        cls.entry = hosttools.WalkStore(cls.host)[0]

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def Misbehave(self, what):
        return self.host.Get("/misbehave", [("what", what), ("instance", self.entry.instanceId)])

    def CheckServing(self):
        self.assertIsNone(self.host.process.poll(), "the host has ended")
        self.assertEqual(200, self.host.Get("/studies").status)
        self.assertEqual(200, self.host.Get(hosttools.WadoTarget(self.entry)).status)

    def CheckLogged(self, mark, line, count=1):
        # The log is written apart from the answers: every line waited for.
        self.host.WaitFor(lambda lines: lines.count(line) >= count, since=mark)
        self.CheckServing()
        errors = [l for l in self.host.Lines(mark) if l.startswith("ERROR [host] ")]
        self.assertEqual([line] * count, errors)

    def test_each_wrong_call_is_refused_and_logged(self):
        for what, line in REFUSED_CALLS:
            with self.subTest(what):
                mark = self.host.Mark()
                answer = self.Misbehave(what)
                self.assertEqual((200, b"result -1"), (answer.status, answer.body))
                self.CheckLogged(mark, line)

    def test_a_route_registered_against_the_rules_is_not_served(self):
        for what in ("route-null-expression", "route-null-callback"):
            self.Misbehave(what)
        self.assertEqual(404, self.host.Get("/never").status)

    def test_a_free_of_a_block_not_the_hosts_is_refused(self):
        # A static block, a pointer inside a host's block, a block freed twice.
        for what in ("free-static", "free-inside", "free-twice"):
            with self.subTest(what):
                mark = self.host.Mark()
                answer = self.Misbehave(what)
                self.assertEqual((200, b"freed"), (answer.status, answer.body))
                self.CheckLogged(mark, BAD_FREE)

    def test_a_second_answer_is_refused_and_the_first_is_sent(self):
        mark = self.host.Mark()
        answer = self.Misbehave("answer-twice")
        self.assertEqual((200, b"first"), (answer.status, answer.body))
        self.host.WaitForLine("WARNING [%s] The second answer gave -1" % PLUGIN, since=mark)
        self.CheckLogged(mark, Refusal("a second answer to one request", 2000))

    def test_a_handle_kept_from_an_earlier_request_is_refused(self):
        # Its answer had the address the answer of the next callback has.
        self.assertEqual(b"kept", self.Misbehave("keep-handle").body)
        mark = self.host.Mark()
        answer = self.Misbehave("stale-handle")
        self.assertEqual((200, b"result -1"), (answer.status, answer.body))
        self.CheckLogged(mark, Refusal("not the handle of a request being answered", 2000))

    def test_an_answer_larger_than_the_answer_memory_is_never_read(self):
        # The plugin claims 4 GiB over a block of 64 bytes.
        mark = self.host.Mark()
        answer = self.Misbehave("huge-answer")
        self.assertEqual(503, answer.status)
        self.host.WaitFor(lambda lines: any(
            l.startswith("WARNING [host] Refusing a plugin answer of 4294967295 bytes with 503")
            for l in lines), since=mark)
        self.CheckServing()


class CallsAfterTheEnd(unittest.TestCase):
    """The plugin calls the host as it is unloaded: the host refuses."""

    UNLOADED = "ERROR [%s] Called the host while unloaded" % PLUGIN

    def test_a_call_after_finalization_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-guards-") as store:
            host = hosttools.Host(store, plugins=[hosttools.PluginLibrary(), MisbehavingPlugin()]).Start()
            try:
                self.assertEqual(b"armed", host.Get("/misbehave", [("what", "call-at-unload")]).body)
                self.assertEqual(0, host.Stop())
                lines = host.Lines()
            finally:
                host.Cleanup()
        self.assertIn(Refusal("made after it was finalized", 3), lines)
        self.assertNotIn(self.UNLOADED, lines)
        self.assertLess(lines.index("INFO [%s] Finalizing" % PLUGIN),
                        lines.index(Refusal("made after it was finalized", 3)))

    def test_a_call_after_a_failed_initialization_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-guards-") as store:
            completed = subprocess.run(
                [hosttools.HostBinary(), "--store", store, "--plugin", MisbehavingPlugin(), "--port", "0"],
                cwd=store, stdin=subprocess.DEVNULL, capture_output=True, timeout=hosttools.START_TIMEOUT,
                env=dict(os.environ, MISBEHAVING_PLUGIN_INITIALIZE="fail"))
        lines = completed.stderr.decode("utf-8", "replace").splitlines()
        self.assertEqual(1, completed.returncode, lines)
        self.assertIn(Refusal("made after its initialization failed", 3), lines)
        self.assertNotIn(self.UNLOADED, lines)
        self.assertTrue(any("failed to initialize" in line for line in lines), lines)


if __name__ == "__main__":
    unittest.main()
