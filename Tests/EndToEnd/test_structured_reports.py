"""Structured reports against the real host: text/plain holds every value
whole, text/html has no script and no link out of the answer, its values
escaped, and chromium shows a real report's content tree; both in UTF-8
from the report's character set. Hostile reports get 400 and one error
line (a report nested 10,000 deep is the unit tests' and the fuzz seeds':
the host's own indexing of its store reads every file). The real reports are
pydicom's; the others are written here."""

import html.parser
import os
import tempfile
import unittest
import urllib.parse

import browsertools
import hosttools
import srfixtures

SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
HOSTILE_TEXT = '<script>alert("x")</script> & <img src=x onerror=alert(1)>'
LONG_TEXT = " ".join("word%d" % i for i in range(3000)) + " end-of-long-text"
LATIN1_NAME = "M\u00fcller^Hans"
CYRILLIC_NAME = "\u0418\u0432\u0430\u043d\u043e\u0432^\u0418\u0432\u0430\u043d"
GREEK_TEXT = "\u0391\u03b8\u03ae\u03bd\u03b1"


class Links(html.parser.HTMLParser):
    """Every tag's name and every attribute that can load or lead somewhere."""

    def __init__(self):
        super().__init__()
        self.tags = []
        self.targets = []

    def handle_starttag(self, tag, attributes):
        self.tags.append(tag)
        for name, value in attributes:
            if name in ("href", "src", "action", "formaction", "background", "data") or name.startswith("on"):
                self.targets.append((tag, name, value))


def Parse(body):
    parser = Links()
    parser.feed(body)
    parser.close()
    return parser


class StructuredReports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-structured-reports-")
        store = cls.temp.name
        for name in ("reportsi.dcm", "test-SR.dcm"):
            with open(os.path.join(SAMPLES, name), "rb") as source, open(os.path.join(store, name), "wb") as copy:
                copy.write(source.read())
        hosttools.WriteGeneratedStore(store)
        texts = [srfixtures.TextItem("Finding", HOSTILE_TEXT), srfixtures.TextItem("Long finding", LONG_TEXT)]
        srfixtures.Write(os.path.join(store, "hostile-text.dcm"), srfixtures.Report("1.2.826.0.1.7740.1", texts))
        srfixtures.Write(os.path.join(store, "latin1.dcm"), srfixtures.Report(
            "1.2.826.0.1.7740.2", [srfixtures.TextItem("Finding", "caf\u00e9")], "ISO_IR 100", LATIN1_NAME))
        srfixtures.Write(os.path.join(store, "cyrillic.dcm"), srfixtures.Report(
            "1.2.826.0.1.7740.3", [srfixtures.TextItem("Finding", "x")], "ISO_IR 144", CYRILLIC_NAME))
        srfixtures.Write(os.path.join(store, "greek-utf8.dcm"), srfixtures.Report(
            "1.2.826.0.1.7740.4", [srfixtures.TextItem("Finding", GREEK_TEXT)], "ISO_IR 192"))
        srfixtures.Write(os.path.join(store, "key-objects.dcm"), srfixtures.Report(
            "1.2.826.0.1.7740.5", [srfixtures.ImageItem(srfixtures.CT_IMAGE, "1.2.826.0.1.7740.99")],
            sopClass=srfixtures.KEY_OBJECT_SELECTION, title="Of Interest"))
        srfixtures.Write(os.path.join(store, "loop.dcm"), srfixtures.LoopingReport("1.2.826.0.1.7740.6"))
        cls.byName = {os.path.basename(sample.path): sample for sample in hosttools.SamplesByPath(store)}
        cls.host = hosttools.Host(store).Start()

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def Ask(self, name, contentType=None, extra=()):
        sample = self.byName[name]
        query = [("requestType", "WADO"), ("studyUID", sample.studyUID), ("seriesUID", sample.seriesUID),
                 ("objectUID", sample.sopUID)]
        if contentType is not None:
            query.append(("contentType", contentType))
        query += list(extra)
        return self.host.PluginLinesOf(lambda: self.host.Get("/wado", query))

    def Errors(self, lines):
        return [line for line in lines if line.startswith("ERROR ")]

    def Text(self, name, contentType, extra=()):
        answer, lines = self.Ask(name, contentType, extra)
        self.assertEqual((answer.status, answer.contentType), (200, contentType + "; charset=utf-8"), name)
        self.assertEqual(self.Errors(lines), [])
        return answer.body.decode("utf-8")

    def AssertSafeHtml(self, body):
        parsed = Parse(body)
        self.assertNotIn("script", parsed.tags)
        self.assertNotIn("img", parsed.tags)
        for tag, attribute, value in parsed.targets:
            self.assertTrue(attribute == "href" and value.startswith("#"),
                            "%s %s=%r leads out of the answer" % (tag, attribute, value))

    def test_plain_text_holds_every_value_whole(self):
        body = self.Text("hostile-text.dcm", "text/plain")
        self.assertIn(HOSTILE_TEXT, body)
        self.assertIn(LONG_TEXT, body)
        self.assertIn("Test report", body)

    def test_html_escapes_every_value_and_links_nowhere(self):
        body = self.Text("hostile-text.dcm", "text/html")
        self.AssertSafeHtml(body)
        self.assertIn(LONG_TEXT, body)
        self.assertIn("&lt;script&gt;", body)

    def test_real_reports_in_both_types(self):
        for name in ("reportsi.dcm", "test-SR.dcm"):
            with self.subTest(file=name):
                self.AssertSafeHtml(self.Text(name, "text/html"))
                self.assertIn("CONTAINER", self.Text(name, "text/plain"))

    def test_a_key_object_selection_names_its_image_without_a_link(self):
        body = self.Text("key-objects.dcm", "text/html")
        self.AssertSafeHtml(body)
        self.assertIn("Of Interest", body)
        self.assertNotIn("1.2.826.0.1.7740.99", body)

    def test_the_character_set_becomes_utf8(self):
        cases = (("latin1.dcm", "M\u00fcller"), ("cyrillic.dcm", "\u0418\u0432\u0430\u043d\u043e\u0432"),
                 ("greek-utf8.dcm", GREEK_TEXT))
        for name, expected in cases:
            for contentType in ("text/plain", "text/html"):
                with self.subTest(file=name, contentType=contentType):
                    self.assertIn(expected, self.Text(name, contentType))

    def test_charset_is_ignored(self):
        body = self.Text("latin1.dcm", "text/plain", [("charset", "iso-8859-1")])
        self.assertIn("M\u00fcller", body)

    def test_hostile_reports_are_refused_with_one_line(self):
        cases = (
            ("loop.dcm", "its content tree refers back to itself by reference"),
        )
        for name, reason in cases:
            for contentType in ("text/plain", "text/html"):
                with self.subTest(file=name, contentType=contentType):
                    answer, lines = self.Ask(name, contentType)
                    self.assertEqual(answer.status, 400)
                    errors = self.Errors(lines)
                    self.assertEqual(len(errors), 1, errors)
                    prefix = "Cannot give this instance as %s: " % contentType
                    self.assertTrue(errors[0].startswith(hosttools.PluginLine("ERROR", prefix)), errors)
                    if reason is not None:
                        self.assertEqual(errors[0], hosttools.PluginLine("ERROR", prefix + reason))

    def test_types_a_report_cannot_give_are_refused(self):
        for contentType in ("application/pdf", "text/xml", "image/png"):
            with self.subTest(contentType=contentType):
                answer, lines = self.Ask("reportsi.dcm", contentType)
                self.assertEqual(answer.status, 400)
                self.assertEqual(len(self.Errors(lines)), 1)

    def test_an_image_gives_no_report(self):
        for contentType in ("text/plain", "text/html"):
            with self.subTest(contentType=contentType):
                answer, lines = self.Ask("study1-series1-1.dcm", contentType)
                self.assertEqual(answer.status, 400)
                self.assertEqual(self.Errors(lines), [hosttools.PluginLine(
                    "ERROR", "Cannot give this instance as %s: it is not a structured report" % contentType)])

    def test_the_default_stays_the_jpeg_path(self):
        answer, _ = self.Ask("reportsi.dcm")
        self.assertEqual(answer.status, 400)
        self.assertEqual(answer.body.decode("utf-8", "replace").strip(), hosttools.REFUSAL_BODY)


class ReportInChromium(unittest.TestCase):
    """The HTML of a real report, shown by chromium: its content tree's
    headings and texts are on the page, and no script ran."""

    @classmethod
    def setUpClass(cls):
        chromium = browsertools.RequireChromium()
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-report-browser-")
        with open(os.path.join(SAMPLES, "reportsi.dcm"), "rb") as source:
            with open(os.path.join(cls.temp.name, "reportsi.dcm"), "wb") as copy:
                copy.write(source.read())
        srfixtures.Write(os.path.join(cls.temp.name, "hostile-text.dcm"), srfixtures.Report(
            "1.2.826.0.1.7741.1", [srfixtures.TextItem("Finding", HOSTILE_TEXT)]))
        cls.samples = {os.path.basename(s.path): s for s in hosttools.SamplesByPath(cls.temp.name)}
        cls.host = hosttools.Host(cls.temp.name).Start()
        cls.browser = browsertools.StartClassBrowser(chromium, cls.host, cls.temp)

    @classmethod
    def tearDownClass(cls):
        cls.browser.Stop()
        hosttools.StopClassHost(cls.host, cls.temp)

    def Show(self, name):
        sample = self.samples[name]
        query = [("requestType", "WADO"), ("studyUID", sample.studyUID), ("seriesUID", sample.seriesUID),
                 ("objectUID", sample.sopUID), ("contentType", "text/html")]
        self.browser.Navigate("http://127.0.0.1:%d/wado?%s" % (self.host.port, urllib.parse.urlencode(query)))
        return self.browser.Evaluate(
            "({text: document.body.innerText, scripts: document.scripts.length, "
            "ran: typeof window.alerted !== 'undefined', title: document.title})")

    def test_a_real_report_shows_its_content_tree(self):
        shown = self.Show("reportsi.dcm")
        self.assertEqual(shown["scripts"], 0)
        for text in ("Section Heading", "Report Text", "Enter text", "Document Title"):
            self.assertIn(text, shown["text"])

    def test_a_hostile_value_shows_as_text(self):
        shown = self.Show("hostile-text.dcm")
        self.assertEqual(shown["scripts"], 0)
        self.assertIn(HOSTILE_TEXT, shown["text"])


if __name__ == "__main__":
    unittest.main()
