"""transferSyntax against the real host, on pydicom's samples: each stored
syntax to each syntax the plugin writes. pydicom reads every answer, its
pixels equal the stored ones decoded, its meta header names the new syntax,
and dciodvfy finds no error in it that it does not find in the stored file."""

import os
import shutil
import subprocess
import tempfile
import unittest
import warnings

import numpy
import pydicom
from pydicom.pixel_data_handlers.util import convert_color_space

import hosttools

ROOT = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")

EXPLICIT = "1.2.840.10008.1.2.1"
IMPLICIT = "1.2.840.10008.1.2"
DEFLATED = "1.2.840.10008.1.2.1.99"
RLE = "1.2.840.10008.1.2.5"
JPEG_LOSSLESS = "1.2.840.10008.1.2.4.70"
JPEG_LS = "1.2.840.10008.1.2.4.80"
TARGETS = (EXPLICIT, IMPLICIT, DEFLATED, RLE, JPEG_LOSSLESS, JPEG_LS)

# Sample, and the largest difference allowed between pydicom's decoding of
# the stored pixels and the answer's: lossy data decodes a little apart in
# two decoders; lossless data is equal.
SOURCES = (
    ("SC_rgb_jpeg_dcmtk.dcm", 3),        # JPEG baseline, YBR_FULL
    ("JPGExtended.dcm", 3),              # JPEG extended, 12 bits
    ("SC_rgb_jpeg_gdcm.dcm", 0),         # JPEG lossless SV1, RGB
    ("MR_small_jpeg_ls_lossless.dcm", 0),
    ("MR_small_RLE.dcm", 0),
    ("SC_rgb_rle_2frame.dcm", 0),        # RLE, two frames of RGB
    ("MR_small_jp2klossless.dcm", 0),    # JPEG 2000 lossless
    ("GDCMJ2K_TextGBR.dcm", 0),          # JPEG 2000 lossless, YBR_RCT
    ("image_dfl.dcm", 0),                # deflated
    ("MR_small_bigendian.dcm", 0),       # explicit VR big endian
)


def Read(body):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(pydicom.filebase.DicomBytesIO(body))


def Pixels(dataset):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pixels = dataset.pixel_array
    if str(dataset.PhotometricInterpretation).startswith("YBR_FULL"):
        pixels = convert_color_space(pixels, str(dataset.PhotometricInterpretation), "RGB")
    return pixels.astype(numpy.int64)


# What a transcoding changes in the data set beside the pixel data: decoded
# YCbCr colour is RGB. In the meta header: the syntax, and DCMTK as writer.
CHANGED = {"PhotometricInterpretation", "PlanarConfiguration"}
META_CHANGED = {"FileMetaInformationGroupLength", "TransferSyntaxUID", "ImplementationClassUID",
                "ImplementationVersionName"}


def Unchanged(stored, answer, implicit, changed=CHANGED):
    """Keywords (or tags) of the data set's elements whose values differ.
    In an implicit answer a private element's VR is unknown to pydicom, so
    its value reads otherwise: those are left out there."""
    differ = set()
    for tag in set(stored.keys()) | set(answer.keys()):
        if tag == 0x7FE00010 or (implicit and tag.is_private):
            continue
        name = pydicom.datadict.keyword_for_tag(tag) or str(tag)
        if name not in changed and (stored.get(tag) is None or answer.get(tag) is None or
                                    stored[tag].value != answer[tag].value):
            differ.add(name)
    return differ


def Errors(path):
    """dciodvfy's error lines. It does not read a deflated data set: such a
    file is checked as pydicom inflates it, byte for byte otherwise."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(path)
    if dataset.file_meta.TransferSyntaxUID == DEFLATED:
        dataset.file_meta.TransferSyntaxUID = EXPLICIT
        dataset.is_little_endian, dataset.is_implicit_VR = True, False
        path = path + ".inflated"
        dataset.save_as(path)
    completed = subprocess.run(["dciodvfy", path], capture_output=True, timeout=120)
    if path.endswith(".inflated"):
        os.remove(path)
    text = (completed.stdout + completed.stderr).decode("latin-1")
    return {line.strip() for line in text.splitlines() if line.startswith("Error")}


class Transcoding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One store and host a sample: several samples are encodings of one
        # object, with one SOP Instance UID.
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-transcoding-")
        cls.hosts = {}
        for name, _ in SOURCES:
            folder = os.path.join(cls.temp.name, name)
            os.mkdir(folder)
            shutil.copyfile(os.path.join(ROOT, name), os.path.join(folder, name))
            (sample,) = hosttools.SamplesByPath(folder)
            cls.hosts[name] = (hosttools.Host(folder).Start(), sample)

    @classmethod
    def tearDownClass(cls):
        codes = []
        for host, _ in cls.hosts.values():
            try:
                codes.append(host.Stop())
            finally:
                host.Cleanup()
        cls.temp.cleanup()
        if any(code != 0 for code in codes):
            raise hosttools.HostError("a host exited with codes %s after SIGTERM" % codes)

    def Ask(self, name, transferSyntax, **more):
        host, sample = self.hosts[name]
        query = [("requestType", "WADO"), ("studyUID", sample.studyUID), ("seriesUID", sample.seriesUID),
                 ("objectUID", sample.sopUID), ("contentType", "application/dicom")]
        if transferSyntax is not None:
            query.append(("transferSyntax", transferSyntax))
        query += list(more.items())
        return host.Get("/wado", query)

    def Stored(self, name):
        return hosttools.ReadBytes(self.hosts[name][1].path)

    def test_each_stored_syntax_to_each_asked_one(self):
        for name, tolerance in SOURCES:
            stored = Read(self.Stored(name))
            expected = Pixels(stored)
            storedErrors = Errors(self.hosts[name][1].path)
            first = None
            for target in TARGETS:
                with self.subTest(sample=name, target=target):
                    answer = self.Ask(name, target)
                    self.assertEqual((answer.status, answer.contentType), (200, "application/dicom"))
                    dataset = Read(answer.body)
                    self.assertEqual(target, dataset.file_meta.TransferSyntaxUID)
                    self.assertEqual(stored.SOPInstanceUID, dataset.SOPInstanceUID)
                    self.assertEqual(stored.SOPInstanceUID, dataset.file_meta.MediaStorageSOPInstanceUID)
                    self.assertEqual(set(), Unchanged(stored, dataset, target == IMPLICIT))
                    self.assertEqual(set(), Unchanged(stored.file_meta, dataset.file_meta, False, META_CHANGED))
                    pixels = Pixels(dataset)
                    self.assertEqual(expected.shape, pixels.shape)
                    self.assertLessEqual(int(numpy.abs(expected - pixels).max()), tolerance)
                    # Every syntax carries the same decoded values.
                    if first is None:
                        first = pixels
                    self.assertTrue(numpy.array_equal(first, pixels))
                    path = os.path.join(self.temp.name, "answer.dcm")
                    with open(path, "wb") as stream:
                        stream.write(answer.body)
                    self.assertEqual(set(), Errors(path) - storedErrors)
                    os.remove(path)

    def test_absent_star_or_the_stored_syntax_give_the_stored_bytes(self):
        for name, _ in SOURCES:
            stored = self.Stored(name)
            storedSyntax = str(Read(stored).file_meta.TransferSyntaxUID)
            for asked in (None, "*", storedSyntax, "*," + EXPLICIT, storedSyntax + "," + EXPLICIT):
                with self.subTest(sample=name, asked=asked):
                    answer = self.Ask(name, asked)
                    self.assertEqual((answer.status, answer.contentType), (200, "application/dicom"))
                    self.assertEqual(stored, answer.body)

    def test_a_list_gives_its_first_syntax_the_plugin_can_give(self):
        for asked, expected in (("1.2.840.10008.1.2.4.50," + IMPLICIT, IMPLICIT),
                                ("1.2.3.4, " + JPEG_LS + "," + EXPLICIT, JPEG_LS),
                                ("1.2.840.10008.1.2.2," + RLE, RLE)):
            with self.subTest(asked=asked):
                answer = self.Ask("MR_small_RLE.dcm", asked)
                self.assertEqual(200, answer.status)
                self.assertEqual(expected, Read(answer.body).file_meta.TransferSyntaxUID)

    def test_refusals_name_the_parameter(self):
        host, _ = self.hosts["MR_small_RLE.dcm"]
        for asked in ("1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.2", "1.2.3.4",
                      "", "1.2.", ".1.2", "1..2", "01.2", "1.2.840.10008.1.2.1 ", "abc", "*/*",
                      EXPLICIT + ",", "1." * 40 + "1"):
            with self.subTest(asked=asked):
                answer, lines = host.PluginLinesOf(lambda: self.Ask("MR_small_RLE.dcm", asked))
                self.assertEqual(400, answer.status)
                errors = [line for line in lines if line.startswith("ERROR ")]
                self.assertEqual(1, len(errors), lines)
                self.assertIn("transferSyntax", errors[0])

    def test_with_anonymize_the_deidentified_copy_is_transcoded(self):
        stored = Read(self.Stored("MR_small_jpeg_ls_lossless.dcm"))
        answer = self.Ask("MR_small_jpeg_ls_lossless.dcm", EXPLICIT, anonymize="yes")
        self.assertEqual(200, answer.status)
        dataset = Read(answer.body)
        self.assertEqual(EXPLICIT, dataset.file_meta.TransferSyntaxUID)
        self.assertEqual("YES", dataset.PatientIdentityRemoved)
        self.assertTrue(dataset.SOPInstanceUID.startswith("2.25."))
        self.assertNotEqual(stored.PatientName, dataset.PatientName)
        self.assertTrue(numpy.array_equal(Pixels(stored), Pixels(dataset)))

    def test_rendered_types_ignore_it(self):
        for asked in ("1.2.840.10008.1.2.4.50", "abc"):
            with self.subTest(asked=asked):
                plain = self.Ask("MR_small_RLE.dcm", None, contentType="image/png")
                asking = self.Ask("MR_small_RLE.dcm", asked, contentType="image/png")
                self.assertEqual(200, plain.status)
                self.assertEqual(plain, asking)


if __name__ == "__main__":
    unittest.main()
