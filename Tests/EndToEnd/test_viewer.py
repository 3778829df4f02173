"""A real browser viewer on another origin: cornerstone's WADO-URI loader
(@cornerstonejs/dicom-image-loader, pinned by viewer/package-lock.json) runs
in headless chromium on a page served from its own loopback port, loads every
frame of every image of the sample store and of pydicom's samples from the
host's /wado, and its decoded pixels must be pydicom's. Without the page's
origin in --allow-origin the browser must refuse the same load."""

import collections
import json
import os
import tempfile
import unittest
import urllib.parse

import numpy

import browsertools
import hosttools
import viewertools

LOAD = "window.viewer.Load(%s, %s, %s)"

# pydicom samples whose pixels pydicom itself cannot give, so that there is
# nothing to compare with.
NOT_COMPARED = {
    "MR_truncated.dcm": "its pixel data is shorter than rows x columns",
    "badVR.dcm": "pydicom 2.3 fails on its Number of Frames value",
}

# Where the loader falls short (DCMTK decodes the JPEG and RLE ones among
# these to pydicom's pixels). Objects it refuses, and why:
REFUSED = {
    "SC_rgb_jpeg.dcm": "a data set in implicit VR under an explicit-VR transfer syntax",
    "liver_expb_1frame.dcm": "1-bit pixels in a big-endian file",
    "rtdose_expb.dcm": "32-bit pixels in a big-endian file",
    "rtdose_expb_1frame.dcm": "32-bit pixels in a big-endian file",
    "rtdose_rle.dcm": "32-bit RLE",
    "rtdose_rle_1frame.dcm": "32-bit RLE",
    "SC_rgb_rle_32bit.dcm": "32-bit RLE",
    "SC_rgb_rle_32bit_2frame.dcm": "32-bit RLE",
}
# Objects it decodes to other pixels, and how:
MISDECODED = {
    "JPEG2000-embedded-sequence-delimiter.dcm":
        "a sequence delimiter inside a fragment: the frame comes out 512 x 512, not 1024 x 256",
    "SC_jpeg_no_color_transform.dcm": "RGB JPEG without a colour transform taken for YCbCr",
    "SC_rgb_jpeg_lossy_gdcm.dcm": "RGB JPEG without a colour transform taken for YCbCr",
    "SC_rgb_rle_16bit.dcm": "16-bit colour RLE: most samples wrong",
    "SC_rgb_rle_16bit_2frame.dcm": "16-bit colour RLE: most samples wrong",
    "SC_ybr_full_422_uncompressed.dcm": "uncompressed YBR_FULL_422 left subsampled, 2 bytes a pixel",
}
# Objects whose difference has a known cause: the largest difference allowed.
TOLERANCES = {
    # 12-bit JPEG goes through the loader's JavaScript decoder.
    "JPEG-lossy.dcm": 15,
    "JPGExtended.dcm": 15,
}
# Signed in the data set, unsigned in the codestream: the loader follows the
# codestream, pydicom the data set, so only the 16 bits must agree.
SAME_BITS = {"J2K_pixelrep_mismatch.dcm"}


def WadoUrl(host, sample):
    query = urllib.parse.urlencode({
        "requestType": "WADO", "studyUID": sample.studyUID, "seriesUID": sample.seriesUID,
        "objectUID": sample.sopUID, "contentType": "application/dicom"})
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
    @classmethod
    def setUpClass(cls):
        missing = viewertools.MissingBundle()
        if missing is not None:
            raise AssertionError(missing)
        chromium = browsertools.FindChromium()
        if chromium is None:
            raise AssertionError("no chromium to run: scripts/setup.sh installs Debian's "
                                 "chromium, or set KELVANE_CHROMIUM to a browser")
        cls.pages = viewertools.PageServer(viewertools.BundleDir()).__enter__()
        try:
            cls.browser = browsertools.Browser(chromium).__enter__()
            cls.browser.Navigate(cls.pages.origin + "/index.html")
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
        return self.browser.Evaluate(LOAD % (repr(WadoUrl(host, sample)), frames,
                                             json.dumps(headers or {})))


class CrossOriginViewer(ViewerTestCase):
    def test_every_frame_decodes_to_pydicoms_pixels(self):
        outcomes = collections.Counter()
        for name, images in ImageGroups():
            with tempfile.TemporaryDirectory(prefix="kelvane-e2e-viewer-") as store:
                if images is None:
                    hosttools.WriteGeneratedStore(store)
                    samples = {sop: sample for sop, sample in hosttools.ReadStore(store).items()
                               if sample.hasPixels}
                else:
                    samples = hosttools.CopySamples(store, images)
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
                            outcomes[self.CompareFrames(host, sample, fileName)] += 1
        print("objects loaded by the viewer: %s" % ", ".join(
            "%d %s" % (count, outcome) for outcome, count in sorted(outcomes.items())))

    def CompareFrames(self, host, sample, fileName):
        """Loads every frame of sample in the page and compares them with
        pydicom's; returns what came of it."""
        original = fileName.split("__")[-1]
        expected = viewertools.ExpectedFrames(sample.path)
        answer = self.Load(host, sample, len(expected))
        if original in REFUSED:
            self.assertIn("error", answer, "now decodes: take it out of REFUSED")
            # Fetched, then refused by the decoder: not a failed request.
            self.assertNotIn("request failed", answer["error"])
            return "refused as listed"
        self.assertNotIn("error", answer)
        self.assertEqual(len(answer["frames"]), len(expected))
        decoded = [viewertools.DecodedFrame(frame) for frame in answer["frames"]]
        if original in MISDECODED:
            self.assertFalse(all(Same(*pair) for pair in zip(decoded, expected)),
                             "now decodes right: take it out of MISDECODED")
            return "misdecoded as listed"
        tolerance = TOLERANCES.get(original, 0)
        for number, (mine, theirs) in enumerate(zip(decoded, expected), 1):
            self.assertEqual(mine.shape, theirs.shape, "frame %d" % number)
            if original in SAME_BITS:
                mine, theirs = mine.astype(numpy.int64) % 65536, theirs.astype(numpy.int64) % 65536
            difference = numpy.abs(mine.astype(numpy.float64) - theirs.astype(numpy.float64))
            self.assertLessEqual(difference.max(), tolerance, "frame %d differs at %d pixels"
                                 % (number, (difference > 0).sum()))
        if original in SAME_BITS:
            return "same bits"
        return "within a listed tolerance" if tolerance else "identical"


def Same(decoded, expected):
    return decoded.shape == expected.shape and numpy.array_equal(decoded, expected)


PAGE_ORIGIN = "page"  # stands for the page server's origin in the table below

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
                for origin in origins:
                    arguments += ["--allow-origin",
                                  self.pages.origin if origin == PAGE_ORIGIN else origin]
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
