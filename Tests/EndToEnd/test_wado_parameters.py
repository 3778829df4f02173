"""Every request parameter of WADO-URI against the real host: the ones the
plugin ignores (the answer is the same byte for byte as without them), the
rendering ones that the stored object's answer ignores, content type lists,
and the values it refuses, with the status a client sees. The rendering
parameters' own answers are in test_rendered. README's conformance table
says the same."""

import io
import os
import shutil
import tempfile
import unittest

import numpy
import pydicom
from PIL import Image

import hosttools

# Parameters that change nothing, whatever the content type: (parameter, a
# value a client may send).
IGNORED = (
    ("charset", "UTF-8"),
    ("anonymize", "yes"),
    ("presentationUID", "1.2.3.4"),
    ("presentationSeriesUID", "1.2.3.5"),
    ("transferSyntax", "1.2.840.10008.1.2.4.50"),
)

# The rendering parameters: the stored object is answered as it is with any
# of them, even with a value a rendered answer refuses.
RENDERING = (
    ("annotation", "patient,technique"),
    ("rows", "32"),
    ("columns", "32"),
    ("region", "0.25,0.25,0.75,0.75"),
    ("windowCenter", "40"),
    ("windowWidth", "400"),
    ("frameNumber", "2"),
    ("imageQuality", "50"),
    ("rows", "0"),
    ("frameNumber", "99"),
    ("annotation", "everything"),
)

# Content types the plugin does not serve; each is refused with 400.
REFUSED_CONTENT_TYPES = (
    "image/jp2", "image/JPEG", "application/pdf", "text/html",
    "text/plain", "text/xml", "video/mpeg", "application/dicom+xml", "multipart/related",
    "*/*", "image/*", "image/jpeg;q=0.9", "image/png;q=0.9", "", "image/jp2,text/html",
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
        shutil.copyfile(os.path.join(root, MULTI_FRAME), os.path.join(cls.temp.name, MULTI_FRAME))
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
                for parameter, value in ignored:
                    with self.subTest(file=name, contentType=contentType, parameter=parameter,
                                      value=value):
                        answer = self.Ask(sample, contentType, [(parameter, value)])
                        self.assertEqual((answer.status, answer.contentType),
                                         (200, plain.contentType))
                        self.assertTrue(answer.body == plain.body, "the answer changed")

    def test_a_list_of_types_takes_the_first_one_given(self):
        sample = self.Sample("study1-series1-1.dcm")
        for listed, alone in (("image/jpeg,application/dicom", "image/jpeg"),
                              ("image/jp2, application/dicom", "application/dicom"),
                              ("text/html ,image/jpg", "image/jpg")):
            with self.subTest(contentType=listed):
                answer = self.Ask(sample, listed)
                expected = self.Ask(sample, alone)
                self.assertEqual((answer.status, answer.contentType), (200, alone))
                self.assertTrue(answer.body == expected.body, "another answer than %s's" % alone)

    def test_the_jpeg_of_a_multi_frame_object_is_the_frame_asked_for(self):
        sample = self.Sample(MULTI_FRAME)
        frames = pydicom.dcmread(sample.path).pixel_array.astype(numpy.float64)
        self.assertEqual(frames.shape[0], 2)
        for frameNumber, shown in ((None, 0), ("1", 0), ("2", 1)):
            with self.subTest(frameNumber=frameNumber):
                extra = [] if frameNumber is None else [("frameNumber", frameNumber)]
                answer = self.Ask(sample, "image/jpeg", extra)
                self.assertEqual(answer.status, 200)
                jpeg = Pixels(answer.body)
                # Away from the banner's rows.
                distances = [numpy.abs(jpeg[30:] - frame[30:]).mean() for frame in frames]
                self.assertLess(distances[shown], 3.0)
                self.assertGreater(distances[1 - shown], 20.0)

    def test_refusals_and_their_status(self):
        sample = self.Sample("study1-series1-1.dcm")
        cases = [("content type %r" % contentType, self.Ask(sample, contentType))
                 for contentType in REFUSED_CONTENT_TYPES]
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
