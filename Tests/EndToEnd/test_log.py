"""The host's log when its sink takes nothing: stderr a pipe nobody reads.

Requests go on being answered; the lines that did not fit are dropped and
counted, and the count is logged once the pipe is read again. A line longer
than the longest the host writes is cut with a visible mark.
"""

import http.client
import re
import tempfile
import unittest

import hosttools

DROPPED = re.compile(r"^WARNING \[host\] (\d+) log lines? dropped$")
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


if __name__ == "__main__":
    unittest.main()
