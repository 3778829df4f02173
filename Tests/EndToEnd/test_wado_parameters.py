"""Every request parameter of WADO-URI against the real host: the ones the
plugin reads, the ones it ignores (the answer is the same byte for byte as
without them) and the values it refuses, with the status a client sees.
README's conformance table says the same. What the rendering parameters
draw is checked with the renderer's own tests."""

import io
import os
import shutil
import tempfile
import unittest

import numpy
import pydicom
from PIL import Image

import hosttools

# Parameters that change nothing: (parameter, a value a client may send).
IGNORED = (
    ("charset", "UTF-8"),
    ("presentationUID", "1.2.3.4"),
    ("presentationSeriesUID", "1.2.3.5"),
    ("transferSyntax", "1.2.840.10008.1.2.4.50"),
)

# The rendering parameters, at valid and invalid values: the stored object
# comes as it is whatever they say.
RENDERING = (
    ("annotation", "patient,technique"),
    ("rows", "32"),
    ("columns", "32"),
    ("region", "0.25,0.25,0.75,0.75"),
    ("windowCenter", "40"),
    ("windowWidth", "400"),
    ("frameNumber", "2"),
    ("imageQuality", "50"),
    ("annotation", "none"),
    ("rows", "0"),
    ("region", "1,1,0,0"),
    ("frameNumber", "-1"),
    ("imageQuality", "101"),
)

# Content types the plugin does not serve for this image; each is refused with 400
# (application/pdf and text/xml are given by encapsulated documents alone,
# text/html and text/plain by structured reports alone).
REFUSED_CONTENT_TYPES = (
    "image/jp2", "image/JPEG", "application/pdf", "text/html",
    "text/plain", "text/xml", "video/mpeg", "application/dicom+xml", "multipart/related",
    "*/*", "image/*", "image/jpeg;q=0.9", "image/png;q=1", "image/jp2, text/html", " image/png", "",
)

# Lists answered, for the generated image, as the first type it gives: (list, that type).
CONTENT_TYPE_LISTS = (
    ("image/jpeg,application/dicom", "image/jpeg"),
    ("application/dicom, image/jpeg", "application/dicom"),
    ("image/jp2, image/jpg", "image/jpg"),
    ("text/rtf ,*/*, application/dicom", "application/dicom"),
)

# Lists whose types are given by objects of different kinds, on pydicom's
# samples: (file, list, other parameters, the type alone answered the same).
OBJECT_LISTS = (
    ("CT_small.dcm", "text/html,application/dicom", (), "application/dicom"),
    ("CT_small.dcm", "text/plain, image/png", (("rows", "64"),), "image/png"),
    ("CT_small.dcm", "text/html,application/dicom", (("transferSyntax", "1.2.840.10008.1.2"),), "application/dicom"),
    ("reportsi.dcm", "image/png,text/html", (), "text/html"),
)

# Values of the rendering parameters refused with 400 before anything is drawn.
REFUSED_PARAMETERS = (
    ("frameNumber", "0"), ("frameNumber", "1.5"), ("rows", "8193"), ("columns", "-1"),
    ("region", "0,0,1"), ("region", "0.5,0,0.5,1"), ("windowCenter", "40"), ("windowWidth", "400"),
    ("imageQuality", "0"), ("imageQuality", "101"), ("annotation", ""), ("annotation", "dose"),
)

# A multi-frame object whose two frames differ: its JPEG is its first frame.
MULTI_FRAME = "SC_rgb_rle_2frame.dcm"


def Pixels(body):
    return numpy.asarray(Image.open(io.BytesIO(body)).convert("RGB"), dtype=numpy.float64)


class WadoParameters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-parameters-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        root = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
        for name in (MULTI_FRAME, "CT_small.dcm", "reportsi.dcm"):
            shutil.copyfile(os.path.join(root, name), os.path.join(cls.temp.name, name))
        cls.samples = hosttools.SamplesByPath(cls.temp.name)
        cls.host = hosttools.Host(cls.temp.name).Start()

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def Sample(self, name):
        return next(sample for sample in self.samples if os.path.basename(sample.path) == name)

    def Ask(self, sample, contentType=None, extra=(), requestType="WADO", leave=None):
        query = [("requestType", requestType), ("studyUID", sample.studyUID),
                 ("seriesUID", sample.seriesUID), ("objectUID", sample.sopUID)]
        if contentType is not None:
            query.append(("contentType", contentType))
        query = [pair for pair in query if pair[0] != leave] + list(extra)
        return self.host.Get("/wado", query)

    def test_ignored_parameters_leave_every_answer_as_it_is(self):
        for name in ("study1-series1-1.dcm", MULTI_FRAME):
            sample = self.Sample(name)
            for contentType in (None, "image/jpg", "image/jpeg", "application/dicom"):
                plain = self.Ask(sample, contentType)
                self.assertEqual(plain.status, 200)
                ignored = IGNORED + (RENDERING if contentType == "application/dicom" else ())
                # (anonymize=yes asks for a de-identified copy or image: test_anonymize.)
                # With the stored object, transferSyntax asks for a transcoded one (test_transcoding).
                if contentType == "application/dicom":
                    ignored = tuple(pair for pair in ignored if pair[0] != "transferSyntax")
                for parameter, value in ignored:
                    with self.subTest(file=name, contentType=contentType, parameter=parameter, value=value):
                        answer = self.Ask(sample, contentType, [(parameter, value)])
                        self.assertEqual((answer.status, answer.contentType),
                                         (200, plain.contentType))
                        self.assertTrue(answer.body == plain.body, "the answer changed")

    def test_a_list_is_answered_as_its_first_type_given(self):
        sample = self.Sample("study1-series1-1.dcm")
        for contentType, chosen in CONTENT_TYPE_LISTS:
            with self.subTest(contentType=contentType):
                alone = self.Ask(sample, chosen)
                answer = self.Ask(sample, contentType)
                self.assertEqual((answer.status, answer.contentType), (200, chosen))
                self.assertTrue(answer.body == alone.body, "other bytes than for %s alone" % chosen)

    def test_a_list_is_answered_as_the_first_type_the_object_gives(self):
        for name, contentType, extra, chosen in OBJECT_LISTS:
            with self.subTest(file=name, contentType=contentType, extra=extra):
                sample = self.Sample(name)
                alone = self.Ask(sample, chosen, extra)
                self.assertEqual(alone.status, 200)
                answer = self.Ask(sample, contentType, extra)
                self.assertEqual((answer.status, answer.contentType), (200, alone.contentType))
                self.assertTrue(answer.body == alone.body, "other bytes than for %s alone" % chosen)
        sample = self.Sample("CT_small.dcm")
        png = Image.open(io.BytesIO(self.Ask(sample, "text/plain, image/png", [("rows", "64")]).body))
        self.assertEqual((png.format, png.size[1]), ("PNG", 64))
        dicom = pydicom.dcmread(io.BytesIO(self.Ask(sample, "text/html,application/dicom",
                                                    [("transferSyntax", "1.2.840.10008.1.2")]).body))
        self.assertEqual(dicom.file_meta.TransferSyntaxUID, "1.2.840.10008.1.2")

    def test_a_list_the_object_gives_none_of_is_refused_with_one_line(self):
        sample = self.Sample("CT_small.dcm")
        answer, lines = self.host.PluginLinesOf(lambda: self.Ask(sample, "text/html,application/pdf"))
        self.assertEqual(answer.status, 400)
        self.assertEqual([line for line in lines if line.startswith("ERROR ")], [hosttools.PluginLine(
            "ERROR", "Cannot give this instance as any of text/html,application/pdf: "
                     "it can give none of these types")])

    def test_the_jpeg_of_a_multi_frame_object_without_a_frame_is_its_first_frame(self):
        sample = self.Sample(MULTI_FRAME)
        frames = pydicom.dcmread(sample.path).pixel_array.astype(numpy.float64)
        self.assertEqual(frames.shape[0], 2)
        jpeg = Pixels(self.Ask(sample, "image/jpeg").body)
        # Away from the banner's rows.
        distances = [numpy.abs(jpeg[30:] - frame[30:]).mean() for frame in frames]
        self.assertLess(distances[0], 3.0)
        self.assertGreater(distances[1], 20.0)

    def test_the_jpeg_of_a_multi_frame_object_is_the_frame_asked_for(self):
        sample = self.Sample(MULTI_FRAME)
        frames = pydicom.dcmread(sample.path).pixel_array.astype(numpy.float64)
        for frameNumber, shown in (("1", 0), ("2", 1)):
            with self.subTest(frameNumber=frameNumber):
                answer = self.Ask(sample, "image/jpeg", [("frameNumber", frameNumber)])
                self.assertEqual((answer.status, answer.contentType), (200, "image/jpeg"))
                jpeg = Pixels(answer.body)
                distances = [numpy.abs(jpeg[30:] - frame[30:]).mean() for frame in frames]
                self.assertLess(distances[shown], 3.0)
                self.assertGreater(distances[1 - shown], 20.0)

    def test_refusals_and_their_status(self):
        sample = self.Sample("study1-series1-1.dcm")
        cases = [("content type %r" % contentType, self.Ask(sample, contentType))
                 for contentType in REFUSED_CONTENT_TYPES]
        cases += [("%s=%s" % (parameter, value), self.Ask(sample, contentType, [(parameter, value)]))
                  for parameter, value in REFUSED_PARAMETERS
                  for contentType in (None, "image/jpeg", "image/png", "image/gif")]
        cases += [("requestType %s" % requestType, self.Ask(sample, requestType=requestType))
                  for requestType in ("wado", "WADO-RS", "")]
        cases += [("without %s" % key, self.Ask(sample, leave=key))
                  for key in ("requestType", "studyUID", "seriesUID", "objectUID")]
        cases.append(("an object the store lacks",
                      self.Ask(sample._replace(sopUID=sample.sopUID + ".9"), "application/dicom")))
        for case, answer in cases:
            with self.subTest(case=case):
                self.assertEqual(answer.status, 400)
                self.assertEqual(answer.body.decode("utf-8").splitlines(), [hosttools.REFUSAL_BODY])
