"""WADO queries that the plugin refuses, and the log lines of each request."""

import tempfile
import unittest
import urllib.parse

import hosttools
from hosttools import PluginLine

PROCESSING = PluginLine("WARNING", "Processing a WADO request")
INVALID = PluginLine("ERROR", "Invalid WADO request")
NOT_FOUND = PluginLine("ERROR", "Unable to find this instance in the Kelvane store")


def Unsupported(contentType):
    return PluginLine("ERROR", "Unsupported WADO content type: " + contentType)


def InvalidParameter(name, value, expected):
    return PluginLine("ERROR", "Invalid WADO parameter %s: %s (expected %s)" % (name, value, expected))


def UidLines(study, series, instance):
    return [PluginLine("WARNING", "  StudyInstanceUID: " + study),
            PluginLine("WARNING", "  SeriesInstanceUID: " + series),
            PluginLine("WARNING", "  SOPInstanceUID: " + instance)]


class StoreFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-refusals-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        samples = hosttools.SamplesByPath(cls.temp.name)
        byFile = {sample.path.rsplit("/", 1)[-1]: sample for sample in samples}
        cls.target = byFile["study1-series1-1.dcm"]
        cls.sameStudyOtherSeries = byFile["study1-series2-1.dcm"]
        cls.otherStudy = byFile["study2-series1-1.dcm"]
        cls.host = hosttools.Host(cls.temp.name).Start()

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

    def Query(self, **changes):
        """The query naming the target object as application/dicom, with
        changes: a value replaces an argument, None removes it."""
        arguments = {"requestType": "WADO", "studyUID": self.target.studyUID,
                     "seriesUID": self.target.seriesUID, "objectUID": self.target.sopUID,
                     "contentType": "application/dicom"}
        for key, value in changes.items():
            if value is None:
                arguments.pop(key, None)
            else:
                arguments[key] = value
        return list(arguments.items())


class Refusals(StoreFixture):
    def Cases(self):
        t = self.target
        valid = UidLines(t.studyUID, t.seriesUID, t.sopUID)
        unknown = "2.25.1"
        # (label, query, plugin lines after "Processing a WADO request")
        return [
            ("no argument at all", [], [INVALID]),
            ("requestType missing", self.Query(requestType=None), [INVALID]),
            ("studyUID missing", self.Query(studyUID=None), [INVALID]),
            ("seriesUID missing", self.Query(seriesUID=None), [INVALID]),
            ("objectUID missing", self.Query(objectUID=None), [INVALID]),
            ("requestType in lower case", self.Query(requestType="wado"), [INVALID]),
            ("requestType with a trailing blank", self.Query(requestType="WADO "), [INVALID]),
            ("requestType empty", self.Query(requestType=""), [INVALID]),
            ("key in another letter case",
             [(("StudyUID" if key == "studyUID" else key), value) for key, value in self.Query()],
             [INVALID]),
            ("unknown study", self.Query(studyUID=unknown),
             UidLines(unknown, t.seriesUID, t.sopUID) + [NOT_FOUND]),
            ("unknown series", self.Query(seriesUID=unknown),
             UidLines(t.studyUID, unknown, t.sopUID) + [NOT_FOUND]),
            ("unknown object", self.Query(objectUID=unknown),
             UidLines(t.studyUID, t.seriesUID, unknown) + [NOT_FOUND]),
            ("series of another study", self.Query(seriesUID=self.otherStudy.seriesUID),
             UidLines(t.studyUID, self.otherStudy.seriesUID, t.sopUID) + [NOT_FOUND]),
            ("object of another series", self.Query(objectUID=self.sameStudyOtherSeries.sopUID),
             UidLines(t.studyUID, t.seriesUID, self.sameStudyOtherSeries.sopUID) + [NOT_FOUND]),
            ("empty study UID", self.Query(studyUID=""),
             UidLines("", t.seriesUID, t.sopUID) + [NOT_FOUND]),
            ("study UID with a trailing blank", self.Query(studyUID=t.studyUID + " "),
             UidLines(t.studyUID + " ", t.seriesUID, t.sopUID) + [NOT_FOUND]),
            ("object UID with a leading blank", self.Query(objectUID=" " + t.sopUID),
             UidLines(t.studyUID, t.seriesUID, " " + t.sopUID) + [NOT_FOUND]),
            ("content type image/JPEG", self.Query(contentType="image/JPEG"),
             valid + [Unsupported("image/JPEG")]),
            ("empty content type", self.Query(contentType=""), valid + [Unsupported("")]),
            ("content type in upper case", self.Query(contentType="APPLICATION/DICOM"),
             valid + [Unsupported("APPLICATION/DICOM")]),
            ("unknown object with an unsupported content type",
             self.Query(objectUID=unknown, contentType="text/html"),
             UidLines(t.studyUID, t.seriesUID, unknown) + [NOT_FOUND]),
            ("a list of nothing the plugin gives", self.Query(contentType="image/jp2, */*"),
             valid + [Unsupported("image/jp2, */*")]),
            ("frame 0", self.Query(contentType=None) + [("frameNumber", "0")],
             valid + [InvalidParameter("frameNumber", "0", "an integer from 1 to 4294967295")]),
            ("rows past the bound", self.Query(contentType="image/png") + [("rows", "8193")],
             valid + [InvalidParameter("rows", "8193", "an integer from 1 to 8192")]),
            ("a window centre alone", self.Query(contentType="image/jpeg") + [("windowCenter", "40")],
             valid + [InvalidParameter("windowWidth", "missing", "together with windowCenter")]),
            ("unknown object with an invalid parameter",
             self.Query(objectUID=unknown, contentType=None) + [("imageQuality", "0")],
             UidLines(t.studyUID, t.seriesUID, unknown) + [NOT_FOUND]),
        ]

    def test_refusals(self):
        for label, query, expected in self.Cases():
            with self.subTest(label):
                response, lines = self.host.PluginLinesOf(lambda: self.host.Get("/wado", query))
                self.assertEqual(response.status, 400)
                self.assertEqual(response.body.decode("utf-8").splitlines(), [hosttools.REFUSAL_BODY])
                self.assertEqual(lines, [PROCESSING] + expected)


class AcceptedQueries(StoreFixture):
    def test_accepted_variants(self):
        t = self.target
        cases = [
            ("plain query", self.Query()),
            ("arguments in another order", list(reversed(self.Query()))),
            ("an argument that is not read", self.Query() + [("frameNumber", "1")]),
            ("a repeated key keeps its last value",
             [("studyUID", "2.25.1")] + self.Query()),
        ]
        for label, query in cases:
            with self.subTest(label):
                response, lines = self.host.PluginLinesOf(lambda: self.host.Get("/wado", query))
                self.assertEqual(response.status, 200)
                self.assertEqual(response.contentType, "application/dicom")
                self.assertEqual(response.body, hosttools.ReadBytes(t.path))
                self.assertEqual(lines, [PROCESSING] + UidLines(t.studyUID, t.seriesUID, t.sopUID))


class ControlCharacters(StoreFixture):
    """A query value must not be able to forge or split a log line."""

    def test_control_characters_in_logged_values(self):
        prefixes = {"studyUID": "  StudyInstanceUID: ", "seriesUID": "  SeriesInstanceUID: ",
                    "objectUID": "  SOPInstanceUID: ", "contentType": "Unsupported WADO content type: "}
        cases = [
            ("studyUID", "abc%0AERROR%20forged"),
            ("studyUID", "abc%0D%0AERROR%20forged"),
            ("seriesUID", "abc%0DERROR%20forged"),
            ("objectUID", "abc%1B%5B2KERROR%20forged"),
            ("contentType", "abc%0AERROR%20forged"),
        ]
        for key, escapedValue in cases:
            with self.subTest(key=key, value=escapedValue):
                query = urllib.parse.urlencode(self.Query(**{key: None}),
                                               quote_via=urllib.parse.quote)
                query += "&%s=%s" % (key, escapedValue)
                mark = self.host.Mark()
                response, lines = self.host.PluginLinesOf(lambda: self.host.Get("/wado", query))
                self.assertEqual(response.status, 400)
                everything = self.host.Lines(since=mark)
                self.assertFalse([line for line in everything if line.startswith("ERROR forged")])
                logged = [line for line in lines if prefixes[key] in line]
                self.assertEqual(len(logged), 1, "\n".join(lines))
                self.assertIn(prefixes[key] + "abc", logged[0])
                for line in everything:
                    self.assertFalse(any(ord(c) < 0x20 or ord(c) == 0x7F for c in line), repr(line))
                if key == "contentType":
                    self.assertTrue(lines[-1].startswith(Unsupported("abc")), lines[-1])
                else:
                    self.assertEqual(lines[-1], NOT_FOUND)


if __name__ == "__main__":
    unittest.main()
