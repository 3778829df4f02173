"""Rendered answers against the real host: the status and size of every
rendering parameter's values, valid and invalid; each answer's pixels
against an oracle computed apart from the plugin (renderoracle.py) on real
files written by others (pydicom's samples, GDCM's example) and on
generated ones (renderfixtures.py); real clients' requests; PNG, GIF and
animated GIF; the same bytes for the same request; and, at the object's own
window, the host's own preview."""

import collections
import os
import shutil
import tempfile
import unittest

import numpy
import pydicom

import hosttools
import renderfixtures
import renderoracle
from renderoracle import Decode, AnswerPixels, Expected

PYDICOM_ROOT = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
GDCM_EXAMPLE = "/usr/share/doc/libgdcm3.0/examples/00191113.dcm"

# Real files: signed 16-bit CT without a window, MR with one, RGB in RLE,
# baseline JPEG in YBR, 12-bit JPEG, lossy JPEG 2000, a two-frame RGB RLE
# object, and the same MR in RLE, JPEG-LS and JPEG 2000 (each of these
# encodings holds the same object, so each gets a store of its own).
PYDICOM_FILES = ("CT_small.dcm", "MR_small.dcm", "SC_rgb_rle.dcm", "SC_rgb_jpeg_dcmtk.dcm",
                 "JPEG-lossy.dcm", "693_J2KI.dcm", "SC_rgb_rle_2frame.dcm", "MR_small_RLE.dcm",
                 "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm",
                 "MR_small_bigendian.dcm", "SC_rgb_jpeg_gdcm.dcm")
# From the generated store: CT with a window, MONOCHROME1, the report without pixels.
GENERATED_CT = "study1-series1-1.dcm"
GENERATED_MONOCHROME1 = "study2-series2-1.dcm"
GENERATED_RGB = "study2-series1-2.dcm"
GENERATED_REPORT = "study2-series3-1.dcm"

# Tolerances (mean, max) in grey levels; see renderoracle for the reasons.
EXACT = (1.0, renderoracle.MAX_LEVELS_EXACT)
# Sources in a lossy code: two decoders of the same code may round apart.
LOSSY_SOURCE = (1.0, 6)
SCALED = (renderoracle.MAX_MEAN_LEVELS_SCALED, None)
LOSSY = (renderoracle.MAX_MEAN_LEVELS_LOSSY, None)

# -- the table of parameters: (case, file, parameters, status, (width, height), type) --------
# CT_small.dcm is 128 x 128, wide-ct.dcm 512 x 384, multiframe.dcm 12 frames.
OK = 200
BAD = 400
SIZE_CASES = (
    ("imageQuality=100 alone", "CT_small.dcm", {"imageQuality": "100"}, OK, (128, 128), "image/jpg"),
    ("frameNumber=1 on a single frame", "CT_small.dcm", {"frameNumber": "1"}, OK, (128, 128), "image/jpg"),
    ("rows and columns", "CT_small.dcm", {"rows": "64", "columns": "64"}, OK, (64, 64), "image/jpg"),
    ("rows alone", "wide-ct.dcm", {"rows": "96"}, OK, (128, 96), "image/jpg"),
    ("columns alone", "wide-ct.dcm", {"columns": "128"}, OK, (128, 96), "image/jpg"),
    ("a box taller than the aspect", "wide-ct.dcm", {"rows": "300", "columns": "256"}, OK,
     (256, 192), "image/jpg"),
    ("never enlarged", "CT_small.dcm", {"rows": "512", "columns": "512"}, OK, (128, 128), "image/jpg"),
    ("the largest side", "CT_small.dcm", {"rows": "8192", "columns": "8192"}, OK, (128, 128), "image/jpg"),
    ("a region", "wide-ct.dcm", {"region": "0.25,0.25,0.75,0.75"}, OK, (256, 192), "image/jpg"),
    ("a region in exponents", "wide-ct.dcm", {"region": "0,0,5e-1,1.0E0"}, OK, (256, 384), "image/jpg"),
    ("a region, then the size", "wide-ct.dcm", {"region": "0,0,0.5,1", "rows": "192"}, OK,
     (128, 192), "image/jpg"),
    ("no enlargement past the region", "wide-ct.dcm", {"region": "0,0,0.25,0.25", "rows": "512"}, OK,
     (128, 96), "image/jpg"),
    ("a window", "CT_small.dcm", {"windowCenter": "40", "windowWidth": "400"}, OK, (128, 128), "image/jpg"),
    ("a window of width 1", "CT_small.dcm", {"windowCenter": "0", "windowWidth": "1"}, OK,
     (128, 128), "image/jpg"),
    ("decimal window values", "CT_small.dcm", {"windowCenter": "-600.5", "windowWidth": "1.5e3"}, OK,
     (128, 128), "image/jpg"),
    ("image/jpeg", "CT_small.dcm", {"contentType": "image/jpeg", "rows": "64"}, OK, (64, 64), "image/jpeg"),
    ("image/jpg", "CT_small.dcm", {"contentType": "image/jpg", "rows": "64"}, OK, (64, 64), "image/jpg"),
    ("image/png", "CT_small.dcm", {"contentType": "image/png"}, OK, (128, 128), "image/png"),
    ("image/gif", "CT_small.dcm", {"contentType": "image/gif"}, OK, (128, 128), "image/gif"),
    ("a list: the first type given", "CT_small.dcm", {"contentType": "image/webp, image/png"}, OK,
     (128, 128), "image/png"),
    ("a list with spaces", "CT_small.dcm", {"contentType": "image/jp2 ,  image/gif"}, OK,
     (128, 128), "image/gif"),
    ("a list that ends in DICOM", "CT_small.dcm", {"contentType": "video/mpeg,application/dicom"}, OK,
     None, "application/dicom"),
    ("imageQuality bounds", "CT_small.dcm", {"imageQuality": "1"}, OK, (128, 128), "image/jpg"),
    ("annotation patient", "CT_small.dcm", {"annotation": "patient"}, OK, (128, 128), "image/jpg"),
    ("annotation both", "CT_small.dcm", {"annotation": "patient,technique"}, OK, (128, 128), "image/jpg"),
    ("frame 12 of 12", "multiframe.dcm", {"frameNumber": "12"}, OK, (64, 64), "image/jpg"),
    ("pixels twice as tall", "aspect.dcm", {"contentType": "image/png"}, OK, (64, 64), "image/png"),
    ("pixels twice as tall, in a box", "aspect.dcm", {"rows": "32"}, OK, (32, 32), "image/jpg"),
    # Refusals: each names its parameter in one error line.
    ("frameNumber 0", "CT_small.dcm", {"frameNumber": "0"}, BAD, "frameNumber", None),
    ("frameNumber negative", "CT_small.dcm", {"frameNumber": "-1"}, BAD, "frameNumber", None),
    ("frameNumber decimal", "CT_small.dcm", {"frameNumber": "1.5"}, BAD, "frameNumber", None),
    ("frameNumber text", "CT_small.dcm", {"frameNumber": "first"}, BAD, "frameNumber", None),
    ("frameNumber empty", "CT_small.dcm", {"frameNumber": ""}, BAD, "frameNumber", None),
    ("frameNumber 2 of a single frame", "CT_small.dcm", {"frameNumber": "2"}, BAD, "frameNumber", None),
    ("frameNumber past the frames", "multiframe.dcm", {"frameNumber": "13"}, BAD, "frameNumber", None),
    ("frameNumber huge", "multiframe.dcm", {"frameNumber": "99999999999999999999"}, BAD,
     "frameNumber", None),
    ("rows 0", "CT_small.dcm", {"rows": "0"}, BAD, "rows", None),
    ("rows negative", "CT_small.dcm", {"rows": "-64"}, BAD, "rows", None),
    ("rows decimal", "CT_small.dcm", {"rows": "64.5"}, BAD, "rows", None),
    ("rows past the bound", "CT_small.dcm", {"rows": "8193"}, BAD, "rows", None),
    ("columns text", "CT_small.dcm", {"columns": "wide"}, BAD, "columns", None),
    ("columns past the bound", "CT_small.dcm", {"columns": "100000"}, BAD, "columns", None),
    ("region of three", "CT_small.dcm", {"region": "0,0,1"}, BAD, "region", None),
    ("region of five", "CT_small.dcm", {"region": "0,0,1,1,1"}, BAD, "region", None),
    ("region empty in x", "CT_small.dcm", {"region": "0.5,0,0.5,1"}, BAD, "region", None),
    ("region reversed", "CT_small.dcm", {"region": "0,0.8,1,0.2"}, BAD, "region", None),
    ("region below 0", "CT_small.dcm", {"region": "-0.1,0,1,1"}, BAD, "region", None),
    ("region past 1", "CT_small.dcm", {"region": "0,0,1.5,1"}, BAD, "region", None),
    ("region not numbers", "CT_small.dcm", {"region": "a,b,c,d"}, BAD, "region", None),
    ("region in hex", "CT_small.dcm", {"region": "0x0,0,1,1"}, BAD, "region", None),
    ("region nan", "CT_small.dcm", {"region": "nan,0,1,1"}, BAD, "region", None),
    ("region with semicolons", "CT_small.dcm", {"region": "0;0;1;1"}, BAD, "region", None),
    ("windowCenter alone", "CT_small.dcm", {"windowCenter": "40"}, BAD, "window", None),
    ("windowWidth alone", "CT_small.dcm", {"windowWidth": "400"}, BAD, "window", None),
    ("windowWidth 0", "CT_small.dcm", {"windowCenter": "40", "windowWidth": "0"}, BAD, "windowWidth", None),
    ("windowWidth below 1", "CT_small.dcm", {"windowCenter": "40", "windowWidth": "0.5"}, BAD,
     "windowWidth", None),
    ("windowWidth negative", "CT_small.dcm", {"windowCenter": "40", "windowWidth": "-400"}, BAD,
     "windowWidth", None),
    ("windowCenter text", "CT_small.dcm", {"windowCenter": "soft", "windowWidth": "400"}, BAD,
     "windowCenter", None),
    ("imageQuality 0", "CT_small.dcm", {"imageQuality": "0"}, BAD, "imageQuality", None),
    ("imageQuality 101", "CT_small.dcm", {"imageQuality": "101"}, BAD, "imageQuality", None),
    ("imageQuality decimal", "CT_small.dcm", {"imageQuality": "50.5"}, BAD, "imageQuality", None),
    ("imageQuality empty", "CT_small.dcm", {"imageQuality": ""}, BAD, "imageQuality", None),
    ("annotation empty", "CT_small.dcm", {"annotation": ""}, BAD, "annotation", None),
    ("annotation unknown", "CT_small.dcm", {"annotation": "everything"}, BAD, "annotation", None),
    ("annotation with an unknown token", "CT_small.dcm", {"annotation": "patient,dose"}, BAD,
     "annotation", None),
    ("image/webp", "CT_small.dcm", {"contentType": "image/webp"}, BAD, "content type", None),
    ("image/png with a parameter", "CT_small.dcm", {"contentType": "image/png;q=1"}, BAD,
     "content type", None),
    ("a wildcard", "CT_small.dcm", {"contentType": "image/*"}, BAD, "content type", None),
    ("a list of nothing given", "CT_small.dcm", {"contentType": "image/jp2,video/mpeg"}, BAD,
     "content type", None),
    ("PNG of an object without pixels", GENERATED_REPORT, {"contentType": "image/png"}, BAD, None, None),
    ("a size of an object without pixels", GENERATED_REPORT, {"rows": "64"}, BAD, None, None),
)

# -- the oracle's cases: (case, file, parameters, oracle arguments, tolerance, and the oracle
# arguments of a wrong image that the answer must be far from, or None) ---------------------
PNG = {"contentType": "image/png"}
ORACLE_CASES = (
    ("signed 16-bit CT at its own range", "CT_small.dcm", PNG, {}, EXACT,
     {"window": (40.0, 400.0)}),
    ("MR at its own window", "MR_small.dcm", PNG, {}, EXACT, {"window": (1600.0, 600.0)}),
    ("generated CT at its own window", GENERATED_CT, PNG, {}, EXACT, None),
    ("MONOCHROME1 shown low-white", GENERATED_MONOCHROME1, PNG, {}, EXACT, None),
    ("RGB", GENERATED_RGB, PNG, {}, EXACT, None),
    ("RGB in RLE", "SC_rgb_rle.dcm", PNG, {}, EXACT, None),
    ("RGB in lossless JPEG", "SC_rgb_jpeg_gdcm.dcm", PNG, {}, EXACT, None),
    ("YBR baseline JPEG", "SC_rgb_jpeg_dcmtk.dcm", PNG, {}, LOSSY_SOURCE, None),
    ("12-bit JPEG", "JPEG-lossy.dcm", PNG, {}, LOSSY_SOURCE, None),
    ("lossy JPEG 2000 CT", "693_J2KI.dcm", PNG, {}, LOSSY_SOURCE, {"window": (400.0, 2000.0)}),
    ("MR in RLE", "MR_small_RLE.dcm", PNG, {}, EXACT, None),
    ("MR in JPEG-LS", "MR_small_jpeg_ls_lossless.dcm", PNG, {}, EXACT, None),
    ("MR in lossless JPEG 2000", "MR_small_jp2klossless.dcm", PNG, {}, EXACT, None),
    ("MR big-endian", "MR_small_bigendian.dcm", PNG, {}, EXACT, None),
    ("palette colour", "palette.dcm", PNG, {}, EXACT, None),
    ("an overlay burned in", "overlay.dcm", PNG, {}, EXACT, None),
    ("a VOI LUT and no window", "voilut.dcm", PNG, {}, (1.0, 2), {"window": (2048.0, 4096.0)}),
    ("lung window", "CT_small.dcm", dict(PNG, windowCenter="-600", windowWidth="1500"),
     {"window": (-600.0, 1500.0)}, EXACT, {}),
    ("lung window on the second window's CT", "wide-ct.dcm",
     dict(PNG, windowCenter="-600", windowWidth="1500"), {"window": (-600.0, 1500.0)}, EXACT, {}),
    ("a region", "wide-ct.dcm", dict(PNG, region="0.25,0.25,0.75,0.75"),
     {"region": (0.25, 0.25, 0.75, 0.75)}, EXACT, {"region": (0.0, 0.0, 0.5, 0.5)}),
    ("a region, then the size", "wide-ct.dcm", dict(PNG, region="0.5,0,1,1", columns="128"),
     {"region": (0.5, 0.0, 1.0, 1.0)}, SCALED, {"region": (0.0, 0.0, 0.5, 1.0)}),
    ("a colour region, then the size", GENERATED_RGB, dict(PNG, region="0,0.5,0.5,1", rows="48"),
     {"region": (0.0, 0.5, 0.5, 1.0)}, SCALED, {}),
    ("frame 7 of a multi-frame MR", "multiframe.dcm", dict(PNG, frameNumber="7"),
     {"frameNumber": 7}, EXACT, {"frameNumber": 1}),
    ("frame 12 of a multi-frame MR", "multiframe.dcm", dict(PNG, frameNumber="12"),
     {"frameNumber": 12}, EXACT, {"frameNumber": 1}),
    ("frame 3 of GDCM's lossless JPEG XA", "00191113.dcm", dict(PNG, frameNumber="3"),
     {"frameNumber": 3}, EXACT, None),
    ("frame 2 of a two-frame RGB", "SC_rgb_rle_2frame.dcm", dict(PNG, frameNumber="2"),
     {"frameNumber": 2}, EXACT, {"frameNumber": 1}),
    ("non-square pixels, stretched", "aspect.dcm", PNG, {}, SCALED, None),
    # Real clients.
    ("Weasis thumbnail", "wide-ct.dcm",
     {"contentType": "image/jpeg", "imageQuality": "75", "rows": "256", "columns": "256"}, {},
     SCALED, {"window": (-600.0, 1500.0)}),
    ("EMR thumbnail", "693_J2KI.dcm", {"rows": "128", "columns": "128", "imageQuality": "50"}, {},
     SCALED, None),
    ("a frame of a multi-frame object, as JPEG", "multiframe.dcm", {"frameNumber": "5"},
     {"frameNumber": 5}, LOSSY, {"frameNumber": 1}),
    ("a lung window, as JPEG", "CT_small.dcm", {"windowCenter": "-600", "windowWidth": "1500"},
     {"window": (-600.0, 1500.0)}, LOSSY, {}),
    ("one frame as GIF", "multiframe.dcm", {"contentType": "image/gif", "frameNumber": "9"},
     {"frameNumber": 9}, LOSSY, {"frameNumber": 1}),
    ("a colour GIF", "SC_rgb_rle.dcm", {"contentType": "image/gif"}, {}, LOSSY, None),
)

# Requests whose answers must be the same bytes each time.
REPEATED = (
    ("CT_small.dcm", {"rows": "64", "imageQuality": "75"}),
    ("MR_small.dcm", PNG),
    ("multiframe.dcm", {"contentType": "image/gif"}),
    ("wide-ct.dcm", {"annotation": "patient,technique", "contentType": "image/png"}),
    ("SC_rgb_jpeg_dcmtk.dcm", {"contentType": "image/gif", "region": "0,0,0.5,0.5"}),
)

# Objects whose window the host's preview takes too (their first window, or
# their range): the renderer's frame 1 shows what the preview shows.
PREVIEW_FILES = ("CT_small.dcm", "MR_small.dcm", "693_J2KI.dcm", "JPEG-lossy.dcm", GENERATED_CT,
                 GENERATED_MONOCHROME1, GENERATED_RGB, "SC_rgb_jpeg_dcmtk.dcm", "multiframe.dcm",
                 "00191113.dcm", "overlay.dcm", "palette.dcm", "wide-ct.dcm")
PREVIEW_LEVELS = 2


def _Sources(directory):
    """[(file name, path)] of every object the tests ask for."""
    sources = [(name, os.path.join(PYDICOM_ROOT, name)) for name in PYDICOM_FILES]
    if os.path.isfile(GDCM_EXAMPLE):
        sources.append((os.path.basename(GDCM_EXAMPLE), GDCM_EXAMPLE))
    generated = os.path.join(directory, "generated")
    os.makedirs(generated)
    hosttools.WriteGeneratedStore(generated)
    sources += [(name, os.path.join(generated, name)) for name in sorted(os.listdir(generated))]
    fixtures = os.path.join(directory, "fixtures")
    os.makedirs(fixtures)
    sources += sorted(renderfixtures.WriteAll(fixtures).items())
    return sources


def _Groups(sources):
    """The sources in groups without a repeated SOPInstanceUID."""
    groups = []
    seen = collections.Counter()
    for name, path in sources:
        sample = hosttools.ReadSample(path)
        if sample is None:
            continue
        index = seen[sample.sopUID]
        seen[sample.sopUID] += 1
        if index == len(groups):
            groups.append([])
        groups[index].append((name, sample))
    return groups


class RenderedStores(unittest.TestCase):
    """One host per group of sources; self.Ask(name, parameters) asks the
    host that holds the file."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-rendered-")
        cls.hosts = []
        cls.byName = {}  # file name -> (host, sample, path of the copy)
        try:
            for number, group in enumerate(_Groups(_Sources(cls.temp.name))):
                store = os.path.join(cls.temp.name, "store%d" % number)
                os.makedirs(store)
                copies = {}
                for name, sample in group:
                    target = os.path.join(store, name)
                    shutil.copyfile(sample.path, target)
                    copies[name] = sample._replace(path=target)
                host = hosttools.Host(store).Start()
                cls.hosts.append(host)
                for name, sample in copies.items():
                    cls.byName[name] = (host, sample)
        except BaseException:
            cls._StopAll()
            raise

    @classmethod
    def _StopAll(cls):
        codes = []
        for host in cls.hosts:
            try:
                codes.append(host.Stop())
            finally:
                host.Cleanup()
        cls.temp.cleanup()
        return codes

    @classmethod
    def tearDownClass(cls):
        codes = cls._StopAll()
        if any(code != 0 for code in codes):
            raise hosttools.HostError("a host exited with codes %s after SIGTERM" % codes)

    def Query(self, sample, parameters):
        query = [("requestType", "WADO"), ("studyUID", sample.studyUID),
                 ("seriesUID", sample.seriesUID), ("objectUID", sample.sopUID)]
        return query + sorted(parameters.items())

    def Ask(self, name, parameters):
        host, sample = self.byName[name]
        return host.Get("/wado", self.Query(sample, parameters))

    def AskWithLog(self, name, parameters):
        host, sample = self.byName[name]
        return host.PluginLinesOf(lambda: host.Get("/wado", self.Query(sample, parameters)))

    def Path(self, name):
        return self.byName[name][1].path

    def Rendered(self, name, parameters, contentType=None):
        answer = self.Ask(name, parameters)
        self.assertEqual(answer.status, 200, "%s %r" % (name, parameters))
        if contentType is not None:
            self.assertEqual(answer.contentType, contentType)
        return answer, Decode(answer.body)


class RenderedAnswers(RenderedStores):
    def test_status_and_size_of_each_parameter_value(self):
        for case, name, parameters, status, expectation, contentType in SIZE_CASES:
            with self.subTest(case=case, parameters=parameters):
                answer, lines = self.AskWithLog(name, parameters)
                self.assertEqual(answer.status, status, "\n".join(lines))
                if status == BAD:
                    self.assertEqual(answer.body.decode("utf-8").splitlines(),
                                     [hosttools.REFUSAL_BODY])
                    errors = [line for line in lines if line.startswith("ERROR ")]
                    self.assertEqual(len(errors), 1, "\n".join(lines))
                    if expectation == "content type":
                        self.assertIn("Unsupported WADO content type: " +
                                      parameters["contentType"], errors[0])
                    elif expectation is not None:
                        self.assertIn(expectation, errors[0])
                    continue
                self.assertEqual(answer.contentType, contentType)
                if contentType == "application/dicom":
                    self.assertTrue(answer.body == hosttools.ReadBytes(self.Path(name)))
                    continue
                image = Decode(answer.body)
                self.assertEqual(image.format, contentType.split("/")[1].upper().replace("JPG", "JPEG"))
                self.assertEqual(image.size, expectation)

    def test_each_answer_shows_what_the_oracle_computes(self):
        for case, name, parameters, oracle, tolerance, wrong in ORACLE_CASES:
            with self.subTest(case=case):
                if name not in self.byName:
                    self.skipTest("%s is not installed" % name)
                answer, image = self.Rendered(name, parameters)
                expected = Expected(self.Path(name), **oracle)
                box = (int(parameters.get("rows", 0)) or None, int(parameters.get("columns", 0)) or None)
                self.assertTrue(renderoracle.SizeMatches(image.size, expected.AnswerSize(*box)),
                                "%s, expected %s" % (image.size, expected.AnswerSize(*box)))
                if image.format == "PNG":
                    self.assertIn(image.mode, ("L", "RGB"), "not 8 bits a sample")
                pixels = AnswerPixels(image)
                mean, largest = renderoracle.Difference(pixels, expected)
                self.assertLessEqual(mean, tolerance[0], "mean difference")
                if tolerance[1] is not None:
                    self.assertLessEqual(largest, tolerance[1], "largest difference")
                if expected.grey and image.format != "GIF":
                    self.assertTrue(renderoracle.IsGreyBelowBanner(pixels, lossy=image.format == "JPEG"),
                                    "grey shown in colour")
                if image.size[0] >= 200 and image.size[1] >= 30:
                    self.assertGreater(renderoracle.RedInBanner(pixels), 50, "no red banner")
                if wrong is not None:
                    other = Expected(self.Path(name), **wrong)
                    far, _ = renderoracle.Difference(pixels, other)
                    self.assertGreater(far, renderoracle.MIN_MEAN_LEVELS_DIFFERENT,
                                       "the answer is as close to %r" % (wrong,))

    def test_jpeg_quality_is_the_one_asked_for(self):
        sizes = [len(self.Rendered("wide-ct.dcm", {"imageQuality": quality})[0].body)
                 for quality in ("100", "75", "50", "10")]
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        self.assertGreater(sizes[0], 2 * sizes[-1])

    def test_an_animated_gif_of_every_frame_at_the_frame_time(self):
        for name, frames, delay in (("multiframe.dcm", renderfixtures.MULTI_FRAME_COUNT,
                                     renderfixtures.MULTI_FRAME_TIME_MS),
                                    ("untimed.dcm", 3, 100)):
            with self.subTest(file=name):
                answer, gif = self.Rendered(name, {"contentType": "image/gif"}, "image/gif")
                self.assertEqual(gif.format, "GIF")
                self.assertEqual(getattr(gif, "n_frames", 1), frames)
                shown = []
                for index in range(frames):
                    gif.seek(index)
                    self.assertEqual(gif.info.get("duration"), delay, "frame %d" % (index + 1))
                    pixels = AnswerPixels(gif)
                    shown.append(pixels)
                    expected = Expected(self.Path(name), frameNumber=index + 1)
                    mean, _ = renderoracle.Difference(pixels, expected)
                    self.assertLessEqual(mean, renderoracle.MAX_MEAN_LEVELS_LOSSY,
                                         "frame %d" % (index + 1))
                    self.assertGreater(renderoracle.RedInBanner(pixels), 0, "frame %d" % (index + 1))
                self.assertGreater(numpy.abs(shown[0].astype(int) - shown[-1].astype(int)).mean(), 5)
        # With frameNumber, one frame only.
        _, single = self.Rendered("multiframe.dcm", {"contentType": "image/gif", "frameNumber": "3"})
        self.assertEqual(getattr(single, "n_frames", 1), 1)

    def test_the_same_request_gives_the_same_bytes(self):
        for name, parameters in REPEATED:
            with self.subTest(file=name, parameters=parameters):
                first = self.Ask(name, parameters)
                second = self.Ask(name, parameters)
                self.assertEqual(first.status, 200)
                self.assertTrue(first.body == second.body, "the bytes changed")

    def test_annotation_draws_on_a_strip_under_the_banner_only(self):
        plain = AnswerPixels(self.Rendered("wide-ct.dcm", PNG)[1])
        for annotation in ("patient", "technique", "patient,technique"):
            with self.subTest(annotation=annotation):
                annotated = AnswerPixels(self.Rendered("wide-ct.dcm",
                                                       dict(PNG, annotation=annotation))[1])
                self.assertEqual(annotated.shape, plain.shape)
                bottom = renderoracle.ANNOTATION_BOTTOM
                self.assertTrue(numpy.array_equal(annotated[bottom:], plain[bottom:]),
                                "drawn outside the strip")
                changed = numpy.abs(annotated.astype(int) - plain.astype(int)).sum(axis=2) > 0
                rows, columns = numpy.nonzero(changed)
                self.assertGreater(len(rows), 100, "no annotation under the banner")
                self.assertGreaterEqual(rows.min(), renderoracle.BANNER_BOTTOM - 2, "over the banner")
                # Opaque: inside the strip the image's texture no longer shows,
                # only the strip's ground and its text.
                box = (slice(rows.min(), rows.max() + 1), slice(columns.min(), columns.max() + 1))
                colours = lambda pixels: len(numpy.unique(pixels[box].reshape(-1, 3), axis=0))
                self.assertLessEqual(colours(annotated), 8)
                self.assertGreater(colours(plain), 20)
        both = self.Rendered("wide-ct.dcm", dict(PNG, annotation="patient,technique"))[0].body
        one = self.Rendered("wide-ct.dcm", dict(PNG, annotation="patient"))[0].body
        self.assertFalse(both == one, "technique lines changed nothing")

    def test_dicom_answers_ignore_the_rendering_parameters(self):
        for parameters in ({"rows": "64"}, {"frameNumber": "2", "imageQuality": "10"},
                           {"annotation": "patient", "region": "0,0,0.5,0.5"}):
            with self.subTest(parameters=parameters):
                answer = self.Ask("multiframe.dcm", dict(parameters, contentType="application/dicom"))
                self.assertEqual((answer.status, answer.contentType), (200, "application/dicom"))
                self.assertTrue(answer.body == hosttools.ReadBytes(self.Path("multiframe.dcm")))

    def test_frame_1_at_the_objects_own_window_is_the_hosts_preview(self):
        for name in PREVIEW_FILES:
            if name not in self.byName:
                continue
            with self.subTest(file=name):
                host, sample = self.byName[name]
                instanceId = next(entry.instanceId for entry in hosttools.WalkStore(host)
                                  if entry.sopUID == sample.sopUID)
                preview = host.Get("/instances/%s/preview" % instanceId)
                self.assertEqual(preview.status, 200)
                reference = AnswerPixels(Decode(preview.body))
                png = AnswerPixels(self.Rendered(name, dict(PNG, frameNumber="1"), "image/png")[1])
                self.assertEqual(png.shape, reference.shape)
                top = renderoracle.BANNER_BOTTOM
                difference = numpy.abs(png[top:].astype(int) - reference[top:].astype(int))
                self.assertLessEqual(int(difference.max()), PREVIEW_LEVELS)
                # JPEG: compared in luma, since the encoder may subsample chroma.
                jpeg = self.Rendered(name, {"imageQuality": "100", "frameNumber": "1"}, "image/jpg")[1]
                self.assertEqual(jpeg.size, (reference.shape[1], reference.shape[0]))
                luma = numpy.asarray(jpeg.convert("L"), dtype=int)
                referenceLuma = numpy.asarray(Decode(preview.body).convert("L"), dtype=int)
                self.assertLessEqual(numpy.abs(luma[top:] - referenceLuma[top:]).mean(), 3.0)


if __name__ == "__main__":
    unittest.main()
