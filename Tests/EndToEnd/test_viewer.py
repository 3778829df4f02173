"""Real browser viewers on another origin, in headless chromium on a page
served from its own loopback port, with the page's origin in --allow-origin:
cornerstone's WADO-URI loader (@cornerstonejs/dicom-image-loader, on both
of its metadata paths) and dwv (its App API), both pinned by
viewer/package-lock.json. Each loads every frame of every image of the
sample store and of pydicom's samples from the host's /wado, and its decoded
pixels must be pydicom's, but for the objects listed below with what the
viewer does to them; each listed refusal or misdecode comes out the same
when the page loads the same file from its own static server, so it is the
viewer's own. dwv also shows the JPEG form, asked for as image/jpeg. Without
the page's origin in --allow-origin the browser must refuse the same load."""

import collections
import io
import json
import os
import sys
import tempfile
import unittest
import urllib.parse

import numpy
from PIL import Image

import browsertools
import hosttools
import viewertools

LOAD = "window.viewer.Load(%s, %s, %s)"
DWV_LOAD = "window.dwvViewer.Load(%s, {}, %d)"
DWV_SHOW = "window.dwvViewer.Show(%s)"

# pydicom samples whose pixels pydicom itself cannot give, so that there is
# nothing to compare with.
NOT_COMPARED = {
    "MR_truncated.dcm": "its pixel data is shorter than rows x columns",
    "badVR.dcm": "pydicom 2.3 fails on its Number of Frames value",
}

# What each viewer does to the objects it does not decode to pydicom's
# pixels (DCMTK decodes the JPEG and RLE ones among these to pydicom's
# pixels). A viewer's outcomes: the objects it refuses, those it decodes to
# other pixels, the largest difference allowed where the difference has a
# known cause, and the objects of which only the low 16 bits must agree.
Outcomes = collections.namedtuple("Outcomes", "refused misdecoded tolerances sameBits")

# Signed in the data set, unsigned in the codestream: the loader follows the
# codestream, pydicom the data set.
PIXEL_REPRESENTATION_MISMATCH = {"J2K_pixelrep_mismatch.dcm"}

# cornerstone's WADO-URI loader with its own metadata provider
# (useLegacyMetadataProvider), which reads what 3.33.5 read.
# A data set in implicit VR under an explicit-VR transfer syntax (JPEG
# Baseline), which pydicom and the host read.
UNEXPECTED_IMPLICIT_VR = "a data set in implicit VR under an explicit-VR transfer syntax"
CORNERSTONE_LEGACY = Outcomes(
    refused={
        "SC_rgb_jpeg.dcm": UNEXPECTED_IMPLICIT_VR + ": dicom-parser cannot read it",
        "liver_expb_1frame.dcm": "1-bit pixels in a big-endian file",
        "rtdose_expb.dcm": "32-bit pixels in a big-endian file",
        "rtdose_expb_1frame.dcm": "32-bit pixels in a big-endian file",
        "rtdose_rle.dcm": "32-bit RLE",
        "rtdose_rle_1frame.dcm": "32-bit RLE",
        "SC_rgb_rle_32bit.dcm": "32-bit RLE",
        "SC_rgb_rle_32bit_2frame.dcm": "32-bit RLE",
    },
    misdecoded={
        "JPEG2000-embedded-sequence-delimiter.dcm":
            "a sequence delimiter inside a fragment: the frame comes out 512 x 512, not 1024 x 256",
        "SC_jpeg_no_color_transform.dcm": "RGB JPEG without a colour transform taken for YCbCr",
        "SC_rgb_jpeg_lossy_gdcm.dcm": "RGB JPEG without a colour transform taken for YCbCr",
        "SC_rgb_rle_16bit.dcm": "16-bit colour RLE: most samples wrong",
        "SC_rgb_rle_16bit_2frame.dcm": "16-bit colour RLE: most samples wrong",
        "SC_ybr_full_422_uncompressed.dcm": "uncompressed YBR_FULL_422 left subsampled, 2 bytes a pixel",
    },
    # 12-bit JPEG goes through the loader's JavaScript decoder.
    tolerances={"JPEG-lossy.dcm": 15, "JPGExtended.dcm": 15},
    sameBits=PIXEL_REPRESENTATION_MISMATCH,
)

# The same loader on its default metadata path (@cornerstonejs/metadata's
# providers): what the legacy path gets wrong, and more.
NO_NATURALIZED_PIXELS = "the default metadata path finds no pixel data in it"
CORNERSTONE_DEFAULT = CORNERSTONE_LEGACY._replace(
    refused=dict(CORNERSTONE_LEGACY.refused, **{
        "image_dfl.dcm": "deflated: " + NO_NATURALIZED_PIXELS,
        "SC_rgb_jpeg.dcm": UNEXPECTED_IMPLICIT_VR + ": " + NO_NATURALIZED_PIXELS,
        "rtdose_rle.dcm": "32-bit RLE: " + NO_NATURALIZED_PIXELS,
        "rtdose_rle_1frame.dcm": "32-bit RLE: " + NO_NATURALIZED_PIXELS,
    }),
    misdecoded=dict(CORNERSTONE_LEGACY.misdecoded, **{
        "liver_1frame.dcm": "1-bit pixels left packed, 8 to a byte",
        "MR_small_padded.dcm": "the pixel data's trailing padding taken for pixels",
        "SC_rgb_small_odd.dcm": "the pixel data's padding byte taken for a sample",
    }),
)

# dwv 0.36, through its App API. Its decoders never report back on these
# ("no answer within 8000 ms"), which are given 8 s; every other load has a
# minute, so that a busy machine's slow decode is not taken for silence.
DWV_SILENT = "its decoder never reports back"
DWV_SILENT_MS = 8000
DWV_LOAD_MS = 60000
RGB_JPEG_AS_YCBCR = "RGB JPEG without a colour transform taken for YCbCr"
DWV = Outcomes(
    refused={
        "image_dfl.dcm": "deflated: an unsupported transfer syntax to dwv",
        "SC_rgb_jpeg.dcm": UNEXPECTED_IMPLICIT_VR + ": 'Invalid typed array length'",
        "MR_small_jpeg_ls_lossless.dcm": "JPEG-LS: an unsupported transfer syntax to dwv",
        "liver_1frame.dcm": "1-bit pixels taken for a segmentation whose series is not loaded",
        "liver_expb_1frame.dcm": "1-bit pixels taken for a segmentation whose series is not loaded",
        "SC_ybr_full_422_uncompressed.dcm": "uncompressed YBR_FULL_422: 'Underestimated buffer size'",
        "SC_rgb_rle_32bit.dcm": "32-bit RLE: a null dereference in its RLE decoder",
        "rtdose_rle_1frame.dcm": "32-bit RLE: a null dereference in its RLE decoder",
        "SC_rgb_rle_32bit_2frame.dcm": "32-bit RLE, two frames: " + DWV_SILENT,
        "rtdose_rle.dcm": "32-bit RLE, 15 frames: " + DWV_SILENT,
        "GDCMJ2K_TextGBR.dcm": "JPEG 2000 in YBR_RCT: " + DWV_SILENT,
        "JPEG2000-embedded-sequence-delimiter.dcm":
            "a JPEG 2000 SIZ marker overwritten by a sequence delimiter tag: " + DWV_SILENT,
    },
    misdecoded={
        "693_J2KI.dcm": "lossy JPEG 2000: up to 843 levels from OpenJPEG's decode",
        "MR_small_jp2klossless.dcm": "lossless JPEG 2000: 1005 samples one level off",
        "J2K_pixelrep_mismatch.dcm": "signed in the data set, unsigned in the codestream: "
                                     "dwv follows the codestream",
        "SC_jpeg_no_color_transform.dcm": RGB_JPEG_AS_YCBCR,
        "SC_jpeg_no_color_transform_2.dcm": RGB_JPEG_AS_YCBCR,
        "SC_rgb_jpeg_app14_dcmd.dcm": RGB_JPEG_AS_YCBCR,
        "SC_rgb_jpeg_lossy_gdcm.dcm": RGB_JPEG_AS_YCBCR,
        "SC_rgb_dcmtk_+eb+cr.dcm": "RGB JPEG without a colour transform: a quarter of the samples wrong",
        "SC_rgb_dcmtk_+eb+cy+n1.dcm": "YCbCr JPEG without chroma subsampling: a tenth of the samples up to 75 off",
        "SC_rgb_dcmtk_+eb+cy+np.dcm": "YCbCr JPEG without chroma subsampling: a tenth of the samples up to 75 off",
        "SC_rgb_small_odd.dcm": "3 x 3 RGB with a padding byte read as one grey sample a pixel",
    },
    tolerances={
        # 12-bit JPEG, as in cornerstone.
        "JPEG-lossy.dcm": 15, "JPGExtended.dcm": 15,
        # Two IDCTs of 8-bit JPEG, or two irreversible wavelets, rounding apart.
        "SC_rgb_dcmtk_+eb+cy+n2.dcm": 2, "SC_rgb_dcmtk_+eb+cy+s2.dcm": 2,
        "SC_rgb_dcmtk_+eb+cy+s4.dcm": 2, "SC_rgb_jpeg_dcmtk.dcm": 2,
        "SC_rgb_small_odd_jpeg.dcm": 2, "JPEG2000.dcm": 1,
    },
    sameBits=set(),
)
# Objects whose load stops dwv's page: it answers nothing more, from /wado or
# from a static server (32-bit RT dose grids).
DWV_STOPS_THE_PAGE = {
    "rtdose.dcm": "32-bit dose grid, 15 frames",
    "rtdose_1frame.dcm": "32-bit dose grid",
    "rtdose_expb.dcm": "32-bit dose grid, 15 frames, big-endian",
    "rtdose_expb_1frame.dcm": "32-bit dose grid, big-endian",
}
# How long a page that stopped is given to answer.
STOPPED_PAGE_SECONDS = 10


def WadoUrl(host, sample, contentType="application/dicom"):
    query = urllib.parse.urlencode({
        "requestType": "WADO", "studyUID": sample.studyUID, "seriesUID": sample.seriesUID,
        "objectUID": sample.sopUID, "contentType": contentType})
    return "http://127.0.0.1:%d/wado?%s" % (host.port, query)


def ImageGroups():
    """(name, samples) stores to serve one after the other: the generated
    store, then pydicom's images in groups without a repeated object."""
    yield "generated", None
    for number, group in enumerate(hosttools.PydicomSampleGroups()):
        images = [(relative, sample) for relative, sample in group
                  if sample.hasPixels and os.path.basename(relative) not in NOT_COMPARED]
        if images:
            yield "pydicom-%d" % number, images


class ViewerTestCase(unittest.TestCase):
    PAGE = "/index.html"

    @classmethod
    def setUpClass(cls):
        missing = viewertools.MissingBundle()
        if missing is not None:
            raise AssertionError(missing)
        chromium = browsertools.RequireChromium()
        cls.pages = viewertools.PageServer(viewertools.BundleDir()).__enter__()
        try:
            cls.browser = browsertools.Browser(chromium).__enter__()
            cls.browser.Navigate(cls.pages.origin + cls.PAGE)
            if cls.browser.Evaluate("window.viewer.ready") is not True:
                raise AssertionError("the viewer page did not start")
        except BaseException:
            cls.pages.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.Stop()
        cls.pages.__exit__(None, None, None)

    def Load(self, host, sample, frames=1, headers=None):
        return self.LoadUrl(WadoUrl(host, sample), frames, headers)

    def LoadUrl(self, url, frames=1, headers=None, original=None):
        return self.browser.Evaluate(LOAD % (repr(url), frames, json.dumps(headers or {})))


class SampleComparison:
    """Loads every image of every store through /wado in a viewer and
    compares its pixels with pydicom's; a test class gives the viewer's
    OUTCOMES, LoadUrl and Decoded, and the objects that STOP_THE_PAGE."""

    STOPS_THE_PAGE = {}

    def test_every_frame_decodes_to_pydicoms_pixels(self):
        outcomes = collections.Counter()
        listed = []
        for name, images in ImageGroups():
            with tempfile.TemporaryDirectory(prefix="kelvane-e2e-viewer-") as store:
                if images is None:
                    hosttools.WriteGeneratedStore(store)
                    samples = {sop: sample for sop, sample in hosttools.ReadStore(store).items()
                               if sample.hasPixels}
                else:
                    samples = hosttools.CopySamples(store, images)
                self.pages.ServeStore(store)
                with hosttools.Host(store, extraArguments=["--allow-origin",
                                                           self.pages.origin]) as host:
                    served = {entry.sopUID for entry in hosttools.WalkStore(host)}
                    for sample in samples.values():
                        fileName = os.path.basename(sample.path)
                        with self.subTest(store=name, file=fileName):
                            if sample.sopUID not in served:
                                # Not indexed, so not served: the host must say why.
                                self.assertTrue(hosttools.NamedInHostWarning(host.Lines(),
                                                                             fileName))
                                continue
                            if fileName.split("__")[-1] in self.STOPS_THE_PAGE:
                                outcomes["not loaded: stops the page"] += 1
                                continue
                            outcome = self.CompareFrames(host, sample, fileName)
                            outcomes[outcome] += 1
                            if outcome.endswith("as listed"):
                                listed.append((fileName.split("__")[-1], outcome))
        sys.stderr.write("\n%s: objects loaded: %s\n" % (type(self).__name__, ", ".join(
            "%d %s" % (count, outcome) for outcome, count in sorted(outcomes.items()))))
        for original, outcome in sorted(listed):
            reasons = self.OUTCOMES.refused if outcome.startswith("refused") else self.OUTCOMES.misdecoded
            sys.stderr.write("  %-45s %s: %s\n" % (original, outcome, reasons[original]))

    def CompareFrames(self, host, sample, fileName):
        """Loads every frame of sample in the page and compares them with
        pydicom's; returns what came of it."""
        original = fileName.split("__")[-1]
        expected = viewertools.ExpectedFrames(sample.path)
        url = WadoUrl(host, sample)
        answer = self.LoadUrl(url, len(expected), original=original)
        # The same file from the page's own static server: what the viewer
        # does to it whoever serves it.
        staticUrl = self.pages.origin + "/store/" + fileName
        static = lambda: self.LoadUrl(staticUrl, len(expected), original=original)
        if original in self.OUTCOMES.refused:
            self.assertIn("error", answer, "now decodes: take it out of the refused objects")
            # Fetched, then refused by the decoder: not a failed request.
            self.assertNotIn("request failed", answer["error"])
            again = static()
            self.assertIn("error", again, "decoded from a static server")
            self.assertEqual(again["error"].replace(staticUrl, "URL"),
                             answer["error"].replace(url, "URL"),
                             "refused otherwise from a static server")
            return "refused as listed"
        self.assertNotIn("error", answer)
        decoded = self.Decoded(answer)
        if "YBR" in answer.get("photometric", ""):
            # Kept in the file's colour space, as dwv does with uncompressed YBR.
            expected = viewertools.ExpectedFrames(sample.path, rgb=False)
        self.assertEqual(len(decoded), len(expected))
        if original in self.OUTCOMES.misdecoded:
            self.assertFalse(all(Same(*pair) for pair in zip(decoded, expected)),
                             "now decodes right: take it out of the misdecoded objects")
            again = self.Decoded(static())
            self.assertTrue(all(Same(*pair) for pair in zip(again, decoded)),
                            "decoded otherwise from a static server")
            return "misdecoded as listed"
        tolerance = self.OUTCOMES.tolerances.get(original, 0)
        sameBits = original in self.OUTCOMES.sameBits
        for number, (mine, theirs) in enumerate(zip(decoded, expected), 1):
            self.assertEqual(mine.shape, theirs.shape, "frame %d" % number)
            if sameBits:
                mine, theirs = mine.astype(numpy.int64) % 65536, theirs.astype(numpy.int64) % 65536
            difference = numpy.abs(mine.astype(numpy.float64) - theirs.astype(numpy.float64))
            self.assertLessEqual(difference.max(), tolerance, "frame %d differs at %d pixels"
                                 % (number, (difference > 0).sum()))
        if sameBits:
            return "same bits"
        return "within a listed tolerance" if tolerance else "identical"


class CrossOriginViewer(SampleComparison, ViewerTestCase):
    """cornerstone on its default metadata path."""
    OUTCOMES = CORNERSTONE_DEFAULT

    def Decoded(self, answer):
        return [viewertools.DecodedFrame(frame) for frame in answer["frames"]]


class CornerstoneLegacyMetadata(CrossOriginViewer):
    """cornerstone with its own metadata provider."""
    PAGE = "/index.html?metadata=legacy"
    OUTCOMES = CORNERSTONE_LEGACY


class DwvViewer(SampleComparison, ViewerTestCase):
    OUTCOMES = DWV
    STOPS_THE_PAGE = DWV_STOPS_THE_PAGE

    def LoadUrl(self, url, frames=1, headers=None, original=None):
        silent = DWV_SILENT in self.OUTCOMES.refused.get(original, "")
        milliseconds = DWV_SILENT_MS if silent else DWV_LOAD_MS
        load = lambda: self.browser.Evaluate(DWV_LOAD % (repr(url), milliseconds),
                                             timeout=milliseconds / 1000 + 30)
        answer = load()
        if "error" in answer:
            # A decoder that never reports back may spin on in its worker
            # (JPEG2000-embedded-sequence-delimiter.dcm does), and takes a
            # core from every load after it: a fresh page ends its workers.
            self.FreshPage()
        # Now and then dwv never answers on an object that it decodes at the
        # next try (seen on SC_rgb_rle_16bit_2frame.dcm, on a busy machine).
        if not silent and answer.get("error", "").startswith("no answer within"):
            sys.stderr.write("\n%s: dwv did not answer; loading it once more\n" % original)
            answer = load()
            if "error" in answer:
                self.FreshPage()
        return answer

    def FreshPage(self):
        self.browser.Navigate(self.pages.origin + self.PAGE)
        if self.browser.Evaluate("window.viewer.ready") is not True:
            raise AssertionError("the viewer page did not start again")

    def Decoded(self, answer):
        return viewertools.DwvFrames(answer)

    def test_shows_the_jpeg_asked_for_as_image_jpeg(self):
        """dwv picks its loader by the URL's content type: image/jpeg is the
        one that reaches its image loader."""
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-viewer-") as store:
            hosttools.WriteGeneratedStore(store)
            with hosttools.Host(store, extraArguments=["--allow-origin",
                                                       self.pages.origin]) as host:
                for sample in hosttools.SamplesByPath(store):
                    if not sample.hasPixels:
                        continue
                    with self.subTest(file=os.path.basename(sample.path)):
                        url = WadoUrl(host, sample, "image/jpeg")
                        jpeg = host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID,
                                         "image/jpeg")
                        self.assertEqual((jpeg.status, jpeg.contentType), (200, "image/jpeg"))
                        expected = numpy.asarray(Image.open(io.BytesIO(jpeg.body)).convert("RGB"))
                        answer = self.LoadUrl(url)
                        self.assertNotIn("error", answer)
                        decoded = self.Decoded(answer)
                        self.assertEqual(len(decoded), 1)
                        mine = decoded[0][..., :3] if decoded[0].ndim == 3 else decoded[0]
                        self.assertEqual(mine.shape, expected.shape)
                        # Two JPEG decoders: the browser's and libjpeg may round apart.
                        difference = numpy.abs(mine.astype(int) - expected.astype(int))
                        self.assertLessEqual(difference.max(), JPEG_DECODER_TOLERANCE)
                        shown = self.browser.Evaluate(DWV_SHOW % repr(url))
                        self.assertNotIn("error", shown)
                        self.assertEqual((shown["columns"], shown["rows"]),
                                         (expected.shape[1], expected.shape[0]))
                        self.assertTrue(shown["varied"], "dwv drew a blank canvas")


class DwvStoppedPages(unittest.TestCase):
    """Each object that stops dwv's page stops it from /wado and from a
    static server alike: a fresh browser for every load."""

    def test_the_same_objects_stop_the_page_whoever_serves_them(self):
        missing = viewertools.MissingBundle()
        if missing is not None:
            raise AssertionError(missing)
        chromium = browsertools.FindChromium()
        self.assertIsNotNone(chromium, "no chromium to run")
        samples = {os.path.basename(relative): sample for relative, sample
                   in hosttools.PydicomSamples() if os.path.basename(relative) in DWV_STOPS_THE_PAGE}
        self.assertEqual(set(samples), set(DWV_STOPS_THE_PAGE))
        with viewertools.PageServer(viewertools.BundleDir()) as pages:
            for name, sample in sorted(samples.items()):
                with self.subTest(file=name), \
                        tempfile.TemporaryDirectory(prefix="kelvane-e2e-viewer-") as store:
                    copy = hosttools.CopySamples(store, [(name, sample)])[sample.sopUID]
                    pages.ServeStore(store)
                    with hosttools.Host(store, extraArguments=["--allow-origin",
                                                               pages.origin]) as host:
                        for url in (WadoUrl(host, copy), pages.origin + "/store/" + name):
                            with browsertools.Browser(chromium) as browser:
                                browser.Navigate(pages.origin + "/index.html")
                                with self.assertRaises(browsertools.BrowserTimeout, msg=url):
                                    browser.Evaluate(DWV_LOAD % (repr(url), DWV_LOAD_MS),
                                                     timeout=STOPPED_PAGE_SECONDS)


# Two conforming JPEG decoders may differ by a level or two after their
# inverse transforms and colour conversion.
JPEG_DECODER_TOLERANCE = 4


def Same(decoded, expected):
    return decoded.shape == expected.shape and numpy.array_equal(decoded, expected)


PAGE_ORIGIN = "page"  # stands for the page server's origin in the table below
PAGE_ORIGIN_UPPER = "PAGE"  # the same, in upper case

# (case, --allow-origin values, request headers, whether the page may read it).
# An Authorization header makes the browser send a preflight OPTIONS first;
# "Range: bytes=0-" is answered 206 with the whole file, which the loader takes.
ORIGIN_CASES = (
    ("no --allow-origin", [], {}, False),
    ("only another origin allowed", ["http://127.0.0.1:1"], {}, False),
    ("the page's origin allowed", [PAGE_ORIGIN], {}, True),
    ("any origin allowed", ["*"], {}, True),
    ("preflight, the page's origin allowed", [PAGE_ORIGIN], {"Authorization": "Bearer x"}, True),
    ("a range, the page's origin allowed", [PAGE_ORIGIN], {"Range": "bytes=0-"}, True),
    ("preflight, no --allow-origin", [], {"Authorization": "Bearer x"}, False),
    # Sent by some viewer set-ups; the host reads nothing from it.
    ("preflight for X-Requested-With, the page's origin allowed", [PAGE_ORIGIN],
     {"X-Requested-With": "XMLHttpRequest"}, True),
    # OHIF's Accept: its quotes make the browser preflight it.
    ("preflight for OHIF's Accept, the page's origin allowed", [PAGE_ORIGIN],
     {"Accept": 'multipart/related; type="application/octet-stream"; transfer-syntax="*"'}, True),
    # Scheme and host of an origin are case-insensitive.
    ("the page's origin allowed in upper case", [PAGE_ORIGIN_UPPER], {}, True),
)


class AllowedOrigins(ViewerTestCase):
    def test_the_browser_reads_answers_only_for_allowed_origins(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-viewer-") as store:
            hosttools.WriteGeneratedStore(store)
            sample = next(sample for sample in hosttools.ReadStore(store).values()
                          if sample.hasPixels)
            expected = viewertools.ExpectedFrames(sample.path)
            for case, origins, headers, readable in ORIGIN_CASES:
                arguments = []
                named = {PAGE_ORIGIN: self.pages.origin, PAGE_ORIGIN_UPPER: self.pages.origin.upper()}
                for origin in origins:
                    arguments += ["--allow-origin", named.get(origin, origin)]
                with self.subTest(case=case), \
                        hosttools.Host(store, extraArguments=arguments) as host:
                    answer = self.Load(host, sample, len(expected), headers)
                    if not readable:
                        # What a browser gives a page for an answer it may not read.
                        self.assertEqual(answer, {"error": "request failed with status 0"})
                        continue
                    self.assertNotIn("error", answer)
                    decoded = [viewertools.DecodedFrame(frame) for frame in answer["frames"]]
                    self.assertEqual(len(decoded), len(expected))
                    for mine, theirs in zip(decoded, expected):
                        self.assertTrue(Same(mine, theirs))
