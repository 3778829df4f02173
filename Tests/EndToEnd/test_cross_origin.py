"""Pages of another origin reading the host (--allow-origin): which answers
carry the CORS headers, errors included, and the preflight a browser sends
before a GET with Range or Authorization. Off unless asked for."""

import tempfile
import unittest

import hosttools

PAGE = "http://127.0.0.1:8111"
OTHER = "http://127.0.0.1:8222"


VIEWER_HEADERS = {"range", "authorization", "x-requested-with", "cache-control", "pragma",
                  "if-modified-since", "if-none-match", "accept", "accept-language",
                  "content-language", "content-type"}
# The conditionals the host acts on.
CONDITIONAL_HEADERS = {"if-none-match", "if-match", "if-unmodified-since", "if-range"}

# What OHIF sends with every /wado GET; its quotes take it out of the
# browser's safelist, so the browser asks for "accept" first.
OHIF_ACCEPT = 'multipart/related; type="application/octet-stream"; transfer-syntax="*"'


def Preflight(origin, method="GET", headers="range, authorization"):
    return {"Origin": origin, "Access-Control-Request-Method": method,
            "Access-Control-Request-Headers": headers}


class CrossOriginBase(unittest.TestCase):
    ARGUMENTS = []

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-cors-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.sample = hosttools.SamplesByPath(cls.temp.name)[0]
        cls.host = hosttools.Host(cls.temp.name, extraArguments=cls.ARGUMENTS).Start()

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def Targets(self):
        """(label, target, status): a plugin answer, a plugin refusal, a REST
        document and an unknown path."""
        s = self.sample
        return [
            ("wado", hosttools.WadoTarget(s), 200),
            ("refused", hosttools.WadoTarget(s._replace(sopUID=s.sopUID + ".9")), 400),
            ("rest", "/studies", 200),
            ("unknown", "/no-such-path", 404),
        ]


class AllowedOrigin(CrossOriginBase):
    ARGUMENTS = ["--allow-origin", PAGE, "--allow-origin", "http://localhost:8111"]

    def test_listed_origin_reads_every_answer_errors_included(self):
        for label, target, status in self.Targets():
            with self.subTest(label):
                answer = self.host.Request("GET", target, {"Origin": PAGE})
                self.assertEqual(status, answer.status)
                self.assertEqual(PAGE, answer.headers.get("Access-Control-Allow-Origin"))
                self.assertIn("Origin", answer.headers.get_all("Vary"))
                exposed = [h.strip() for h in
                           answer.headers.get("Access-Control-Expose-Headers", "").split(",")]
                self.assertEqual({"Content-Length", "Content-Range", "ETag"}, set(exposed))

    def test_other_origins_and_requests_without_origin_get_no_grant(self):
        target = hosttools.WadoTarget(self.sample)
        for label, headers in (("other origin", {"Origin": OTHER}), ("no origin", {}),
                               ("listed origin with a path", {"Origin": PAGE + "/"})):
            with self.subTest(label):
                answer = self.host.Request("GET", target, headers)
                self.assertEqual(200, answer.status)
                self.assertIsNone(answer.headers.get("Access-Control-Allow-Origin"))
                # The answer still depends on Origin, for caches.
                self.assertIn("Origin", answer.headers.get_all("Vary"))

    def test_preflight_for_get_and_head(self):
        target = hosttools.WadoTarget(self.sample)
        for method in ("GET", "HEAD"):
            with self.subTest(method):
                answer = self.host.Request("OPTIONS", target, Preflight(PAGE, method))
                self.assertEqual(204, answer.status)
                self.assertEqual(b"", answer.body)
                self.assertEqual(PAGE, answer.headers.get("Access-Control-Allow-Origin"))
                self.assertEqual(1, len(answer.headers.get_all("Access-Control-Allow-Origin")))
                allowed = {h.strip().lower() for h in
                           answer.headers.get("Access-Control-Allow-Headers", "").split(",")}
                # Those a viewer or its HTTP library may add, and Range.
                self.assertTrue(VIEWER_HEADERS <= allowed, allowed)
                self.assertTrue(CONDITIONAL_HEADERS <= allowed, allowed)
                self.assertIn(method, answer.headers.get("Access-Control-Allow-Methods", ""))
                self.assertGreater(int(answer.headers.get("Access-Control-Max-Age", "0")), 0)

    def test_ohifs_preflight_and_get(self):
        # The preflight exactly as chromium sends it for OHIF's GET.
        target = hosttools.WadoTarget(self.sample) + "&transferSyntax=*"
        preflight = self.host.Request("OPTIONS", target, {
            "Origin": PAGE, "Access-Control-Request-Method": "GET",
            "Access-Control-Request-Headers": "accept"})
        self.assertEqual(204, preflight.status)
        self.assertEqual(PAGE, preflight.headers.get("Access-Control-Allow-Origin"))
        allowed = {h.strip().lower() for h in
                   preflight.headers.get("Access-Control-Allow-Headers", "").split(",")}
        self.assertIn("accept", allowed)
        answer = self.host.Request("GET", target, {"Origin": PAGE, "Accept": OHIF_ACCEPT})
        self.assertEqual(200, answer.status)
        self.assertEqual(PAGE, answer.headers.get("Access-Control-Allow-Origin"))
        self.assertEqual(hosttools.ReadBytes(self.sample.path), answer.body)

    def test_preflights_not_granted(self):
        target = hosttools.WadoTarget(self.sample)
        cases = [
            ("other origin", Preflight(OTHER)),
            ("a method other than GET or HEAD", Preflight(PAGE, "DELETE")),
            ("no requested method", {"Origin": PAGE}),
        ]
        for label, headers in cases:
            with self.subTest(label):
                answer = self.host.Request("OPTIONS", target, headers)
                self.assertEqual(405, answer.status)
                self.assertIsNone(answer.headers.get("Access-Control-Allow-Methods"))

    def test_range_answer_is_readable_from_the_page(self):
        answer = self.host.Request("GET", hosttools.WadoTarget(self.sample),
                                   {"Origin": PAGE, "Range": "bytes=0-131"})
        self.assertEqual(206, answer.status)
        self.assertEqual(PAGE, answer.headers.get("Access-Control-Allow-Origin"))
        self.assertEqual(hosttools.ReadBytes(self.sample.path)[:132], answer.body)


class AnyOrigin(CrossOriginBase):
    ARGUMENTS = ["--allow-origin", "*"]

    def test_any_origin_is_granted(self):
        for origin in (PAGE, OTHER, "null"):
            with self.subTest(origin):
                answer = self.host.Request("GET", "/studies", {"Origin": origin})
                self.assertEqual(origin, answer.headers.get("Access-Control-Allow-Origin"))
                preflight = self.host.Request("OPTIONS", "/studies", Preflight(origin))
                self.assertEqual(204, preflight.status)


class OriginInOtherCase(CrossOriginBase):
    # Scheme and host of an origin are case-insensitive; browsers send them
    # in lower case.
    ARGUMENTS = ["--allow-origin", "HTTP://LocalHost:8111", "--allow-origin", "http://[::1]:8333"]

    def test_scheme_and_host_match_whatever_their_case(self):
        cases = (("the browser's spelling", "http://localhost:8111", True),
                 ("in upper case", "HTTP://LOCALHOST:8111", True),
                 ("another port", "http://localhost:8112", False),
                 ("another host", "http://localhost2:8111", False),
                 ("a bracketed IPv6 host", "http://[::1]:8333", True),
                 ("a bracketed IPv6 host, another port", "http://[::1]:8334", False))
        for label, origin, granted in cases:
            with self.subTest(label):
                answer = self.host.Request("GET", "/studies", {"Origin": origin})
                self.assertEqual(origin if granted else None,
                                 answer.headers.get("Access-Control-Allow-Origin"))
                preflight = self.host.Request("OPTIONS", "/studies", Preflight(origin))
                self.assertEqual(204 if granted else 405, preflight.status)


class OffByDefault(CrossOriginBase):
    def test_no_cors_headers_and_no_preflight(self):
        for label, target, status in self.Targets():
            with self.subTest(label):
                answer = self.host.Request("GET", target, {"Origin": PAGE})
                self.assertEqual(status, answer.status)
                for header in ("Access-Control-Allow-Origin", "Access-Control-Expose-Headers", "Vary"):
                    self.assertIsNone(answer.headers.get(header), header)
        preflight = self.host.Request("OPTIONS", "/studies", Preflight(PAGE))
        self.assertEqual(405, preflight.status)
        self.assertIsNone(preflight.headers.get("Access-Control-Allow-Origin"))


if __name__ == "__main__":
    unittest.main()
