"""The host's log when its sink takes nothing: stderr a pipe nobody reads,
or a file on a full disk.

Requests go on being answered; the lines that did not fit, or that the disk
refused, are dropped and counted, and the count is logged once the sink
takes lines again. A line longer than the longest the host writes is cut
with a visible mark.
"""

import collections
import http.client
import os
import re
import tempfile
import time
import unittest

import faulttools
import hosttools

DROPPED = re.compile(r"^WARNING \[host\] (\d+) log lines? dropped$")
# Lines a failing write lost, with the reason the system gave.
LOST = re.compile(r"^WARNING \[host\] (\d+) log lines? dropped: writing to stderr failed \((.+)\)$")
LONGEST_LINE = 4096  # with its newline
CUT_MARK = " [line cut]"
ANSWER_TIMEOUT = 10


def LongUid(seed, length):
    return ("1.2.%d." % seed + "9" * length)[:length]


class BlockedLog(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-log-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.host = hosttools.Host(cls.temp.name).Start()

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

    def Answer(self, target):
        connection = http.client.HTTPConnection("127.0.0.1", self.host.port,
                                                timeout=ANSWER_TIMEOUT)
        try:
            connection.request("GET", target)
            answer = connection.getresponse()
            answer.read()
            return answer.status
        finally:
            connection.close()

    def test_requests_are_answered_while_nobody_reads_the_log(self):
        mark = self.host.Mark()
        self.host.PauseLog()
        try:
            # Each logs about 3 KB: together several times the pipe and the
            # host's queue.
            for i in range(800):
                target = ("/wado?requestType=WADO&studyUID=%s&seriesUID=%s&objectUID=-"
                          % (LongUid(i, 1500), LongUid(i, 1500)))
                self.assertEqual(self.Answer(target), 400, "request %d" % i)
                if i % 100 == 0:
                    self.assertEqual(self.Answer("/studies"), 200)
                    self.assertEqual(self.Answer("/"), 200)
        finally:
            self.host.ResumeLog()

        # Once the pipe is read again, the gap is reported, and new lines come.
        lines = self.host.WaitFor(lambda lines: any(DROPPED.match(line) for line in lines),
                                  since=mark)
        counts = [int(DROPPED.match(line).group(1)) for line in lines if DROPPED.match(line)]
        self.assertEqual(len(counts), 1, counts)
        self.assertGreater(counts[0], 0)
        self.assertEqual(self.Answer("/wado?requestType=WADO&studyUID=after&seriesUID=-"
                                     "&objectUID=-"), 400)
        self.host.WaitForLine(hosttools.PluginLine("WARNING", "  StudyInstanceUID: after"),
                              since=mark)
        # Whole lines only: each written line is one the host made.
        for line in self.host.Lines(mark):
            self.assertRegex(line, r"^(INFO|WARNING|ERROR) \[")

    def test_a_long_line_is_cut_with_a_mark(self):
        mark = self.host.Mark()
        uid = LongUid(7, 6000)
        self.assertEqual(self.Answer("/wado?requestType=WADO&studyUID=%s&seriesUID=-&objectUID=-"
                                     % uid), 400)
        prefix = hosttools.PluginLine("WARNING", "  StudyInstanceUID: ")
        lines = self.host.WaitFor(lambda lines: any(line.startswith(prefix) for line in lines),
                                  since=mark)
        line = next(line for line in lines if line.startswith(prefix))
        self.assertLessEqual(len(line.encode("utf-8")) + 1, LONGEST_LINE)
        self.assertTrue(line.endswith(CUT_MARK), line[-40:])
        self.assertTrue(uid.startswith(line[len(prefix):-len(CUT_MARK)]))
        self.assertGreater(len(line), LONGEST_LINE - 100)
        # Short lines stay whole.
        self.assertIn(hosttools.PluginLine("WARNING", "  SeriesInstanceUID: -"), lines)


class FullDiskLog(unittest.TestCase):
    """stderr a file that can grow no further, as on a full disk: the host
    runs under a file size cap (RLIMIT_FSIZE, SIGXFSZ ignored), so its
    writes past the cap fail with EFBIG as they would with ENOSPC, and no
    mount is needed. The file is open for appending: once emptied, it takes
    lines again, as a disk does once space is freed."""

    LIMIT = 64 * 1024
    # Each logs the five lines of FillLines, 250 bytes: one and a half
    # times the cap together, so that whatever the writer had not yet tried
    # when the file is emptied still fits after it.
    REQUESTS = 400

    @staticmethod
    def FillLines(uid):
        return [hosttools.PluginLine("WARNING", "Processing a WADO request"),
                hosttools.PluginLine("WARNING", "  StudyInstanceUID: " + uid),
                hosttools.PluginLine("WARNING", "  SeriesInstanceUID: -"),
                hosttools.PluginLine("WARNING", "  SOPInstanceUID: -"),
                hosttools.PluginLine("ERROR", "Unable to find this instance in the Kelvane store")]

    def Refused(self, host, uid):
        self.assertEqual(host.Wado(uid, "-", "-").status, 400)

    def WaitForFile(self, path, condition):
        """Waits until condition(the file's bytes) holds; returns them."""
        deadline = time.monotonic() + hosttools.LOG_TIMEOUT
        while True:
            content = hosttools.ReadBytes(path)
            if condition(content):
                return content
            if time.monotonic() > deadline:
                self.fail("log file condition not met within %.0f s; it holds %d bytes, ending %r"
                          % (hosttools.LOG_TIMEOUT, len(content), content[-300:]))
            time.sleep(0.02)

    def test_lines_the_disk_refuses_are_counted_and_reported(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-fulllog-") as temp:
            store = os.path.join(temp, "store")
            os.mkdir(store)
            hosttools.WriteGeneratedStore(store)
            logPath = os.path.join(temp, "host.log")
            launcher = faulttools.LimitedHost(temp, self.LIMIT)
            previous = os.environ["KELVANE_HOST"]
            os.environ["KELVANE_HOST"] = launcher
            try:
                with open(logPath, "ab") as logFile:
                    host = hosttools.Host(store, logFile=logFile).Start()
            finally:
                os.environ["KELVANE_HOST"] = previous
            try:
                self.CheckFullDisk(host, logPath)
                # Under a sanitizer a report at exit shows only in this code.
                self.assertEqual(host.Stop(), 0)
            finally:
                host.Cleanup()

    def CheckFullDisk(self, host, logPath):
        def Holds(line):
            return lambda content: (line + "\n").encode() in content

        # Up to here the file took every line.
        self.Refused(host, "before")
        before = self.WaitForFile(logPath, Holds(self.FillLines("before")[-1]))
        self.assertLess(len(before), self.LIMIT // 4)

        uids = ["full-%04d" % i for i in range(self.REQUESTS)]
        for uid in uids:
            self.Refused(host, uid)
        full = self.WaitForFile(logPath, lambda content: len(content) >= self.LIMIT)
        self.assertEqual(len(full), self.LIMIT)
        # Room again: what the host writes from now on goes in.
        os.truncate(logPath, 0)
        self.Refused(host, "after")
        after = self.WaitForFile(logPath, Holds(self.FillLines("after")[-1]))

        # Every line was written whole or counted; at most one was cut by the
        # cap, and counted.
        made = collections.Counter(line for uid in uids + ["after"]
                                   for line in self.FillLines(uid))
        # What follows the last newline of the full file is the line the cap
        # cut (if it fell inside one), which the writer counts as lost and
        # ends with a newline of its own once the file takes lines again,
        # even where only its newline was missing.
        fullLines = full[len(before):].decode("utf-8", "replace").split("\n")
        piece = fullLines.pop()
        afterText = after.decode("utf-8", "replace")
        if piece:
            self.assertTrue(afterText.startswith("\n"), "the cut line %r was not ended first" % piece)
            afterText = afterText[1:]
        lines = fullLines + afterText.split("\n")
        self.assertEqual(lines[-1], "")
        written = collections.Counter(line for line in lines if line in made)
        reported = [int(LOST.match(line).group(1)) for line in lines if LOST.match(line)]
        others = [line for line in lines[:-1] if line not in made and not LOST.match(line)]
        self.assertEqual(others, [])
        self.assertEqual(written - made, collections.Counter())
        self.assertEqual(reported, [sum((made - written).values())])
        self.assertGreater(reported[0], 0)
        # The count comes before the lines written once the disk took them again.
        afterLines = after.decode("utf-8", "replace").split("\n")
        first = next(line for line in afterLines if line in made or LOST.match(line))
        self.assertRegex(first, LOST)
        self.assertIn(self.FillLines("after")[1], afterLines)


if __name__ == "__main__":
    unittest.main()
