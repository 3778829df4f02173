"""Previews of JPEG 2000 objects, which the host decodes with OpenJPEG: every
JPEG 2000 sample of pydicom gets one, and a /wado JPEG. Each preview is
compared with the host's preview of the same object decoded by GDCM
(through pydicom) and stored uncompressed: both then take the same
rendering, so they differ only where the decoders do. A frame that cannot
be decoded is refused with 415 and logged once."""

import io
import os
import tempfile
import unittest
import warnings

import numpy
import pydicom
import pydicom.encaps
import pydicom.uid
from PIL import Image

import hosttools

# JPEG 2000 transfer syntaxes: lossless only, and lossy or lossless.
JPEG2000 = ("1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91")
# The largest difference, in the preview's 8-bit levels, between the two
# decodes: none for a lossless codestream; a lossy one goes through an
# irreversible wavelet in floating point, where two decoders may round apart.
LOSSLESS_TOLERANCE = 0
LOSSY_TOLERANCE = 2


def Jpeg2000Samples():
    return [(relative, sample) for relative, sample in hosttools.PydicomSamples()
            if sample.hasPixels and TransferSyntax(sample.path) in JPEG2000]


def TransferSyntax(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return str(pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID)


# GDCM cannot read this sample's codestream, whose SIZ marker a sequence
# delimiter tag overwrites (it gives uninitialised memory for its pixels).
# It is JPEG2000.dcm with those four bytes changed, so its independent
# decode is GDCM's of that file; the host puts the four zero bytes back.
OVERWRITTEN_SIZ = "JPEG2000-embedded-sequence-delimiter.dcm"
OVERWRITTEN_FROM = "JPEG2000.dcm"


def Codestream(dataset):
    (codestream,) = pydicom.encaps.generate_pixel_data_frame(dataset.PixelData)
    return codestream


def IndependentPixels(dataset, name):
    if name == OVERWRITTEN_SIZ:
        original = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.__file__), "data",
                                                "test_files", OVERWRITTEN_FROM))
        mine, theirs = Codestream(dataset), Codestream(original)
        assert mine[6:10] == b"\xfe\xff\xdd\xe0" and theirs[6:10] == b"\0\0\0\0", mine[:16]
        assert mine[:6] + mine[10:] == theirs[:6] + theirs[10:]
        dataset = original
    dataset.convert_pixel_data(handler_name="gdcm")
    return dataset.pixel_array


def WriteDecodedCopy(sample, name, target):
    """The sample decoded independently, stored uncompressed under a new
    SOPInstanceUID of the same series."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(sample.path)
        signed = dataset.PixelRepresentation == 1
        pixels = IndependentPixels(dataset, name)
    if signed:
        # Signed in the data set, unsigned in the codestream: pydicom's GDCM
        # handler marks the data set unsigned; the host follows the data
        # set, as pydicom's pixel_array does.
        dataset.PixelRepresentation = 1
        if pixels.dtype.kind == "u":
            bits = dataset.BitsStored
            values = pixels.astype(numpy.int64) & ((1 << bits) - 1)
            pixels = numpy.where(values >= 1 << (bits - 1), values - (1 << bits), values).astype(numpy.int16)
    dataset.PixelData = numpy.ascontiguousarray(pixels).astype(
        pixels.dtype.newbyteorder("<")).tobytes()
    dataset["PixelData"].VR = "OB" if dataset.BitsAllocated == 8 else "OW"
    dataset["PixelData"].is_undefined_length = False
    if signed:
        # The signed values are sign-extended to the whole sample.
        dataset.BitsStored = dataset.BitsAllocated
        dataset.HighBit = dataset.BitsAllocated - 1
    if dataset.get("PhotometricInterpretation") in ("YBR_ICT", "YBR_RCT"):
        dataset.PhotometricInterpretation = "RGB"
    if dataset.get("SamplesPerPixel", 1) > 1:
        dataset.PlanarConfiguration = 0
    dataset.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
    dataset.is_implicit_VR, dataset.is_little_endian = False, True
    dataset.SOPInstanceUID = sample.sopUID + ".9"
    dataset.file_meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    dataset.save_as(target, write_like_original=False)
    return sample._replace(path=target, sopUID=dataset.SOPInstanceUID)


def Decode(body):
    return numpy.asarray(Image.open(io.BytesIO(body)), dtype=numpy.int64)


class Jpeg2000Previews(unittest.TestCase):
    def test_every_jpeg2000_sample_has_a_preview_that_agrees_with_gdcm(self):
        samples = Jpeg2000Samples()
        self.assertGreaterEqual(len(samples), 7)
        # Several samples are encodings of one object: one store each.
        for relative, sample in samples:
            name = os.path.basename(relative)
            with self.subTest(file=name), \
                    tempfile.TemporaryDirectory(prefix="kelvane-e2e-j2k-") as store:
                copy = hosttools.CopySamples(store, [(relative, sample)])[sample.sopUID]
                decoded = WriteDecodedCopy(copy, name, os.path.join(store, "decoded.dcm"))
                with hosttools.Host(store) as host:
                    ids = {entry.sopUID: entry.instanceId for entry in hosttools.WalkStore(host)}
                    mine = host.Get("/instances/%s/preview" % ids[sample.sopUID])
                    theirs = host.Get("/instances/%s/preview" % ids[decoded.sopUID])
                    self.assertEqual((mine.status, mine.contentType), (200, "image/png"),
                                     mine.body[:200])
                    self.assertEqual(theirs.status, 200)
                    mine, theirs = Decode(mine.body), Decode(theirs.body)
                    self.assertEqual(mine.shape, theirs.shape)
                    lossless = TransferSyntax(sample.path) == JPEG2000[0]
                    tolerance = LOSSLESS_TOLERANCE if lossless else LOSSY_TOLERANCE
                    self.assertLessEqual(numpy.abs(mine - theirs).max(), tolerance)

                    jpeg = host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID, "image/jpeg")
                    self.assertEqual((jpeg.status, jpeg.contentType), (200, "image/jpeg"))
                    self.assertEqual(Image.open(io.BytesIO(jpeg.body)).size,
                                     (mine.shape[1], mine.shape[0]))
                    self.assertFalse(any("No preview" in line for line in host.Lines()))

    def test_a_frame_that_cannot_be_decoded_is_refused_and_logged_once(self):
        relative, sample = next(pair for pair in Jpeg2000Samples()
                                if os.path.basename(pair[0]) == "MR_small_jp2klossless.dcm")
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-j2k-") as store:
            copy = hosttools.CopySamples(store, [(relative, sample)])[sample.sopUID]
            data = bytearray(hosttools.ReadBytes(copy.path))
            # A codestream of no width: its SIZ marker's Xsiz set to 0.
            siz = data.index(b"\xff\x4f\xff\x51")
            data[siz + 8:siz + 12] = bytes(4)
            with open(copy.path, "wb") as stream:
                stream.write(data)
            with hosttools.Host(store) as host:
                (entry,) = hosttools.WalkStore(host)
                for attempt in range(3):
                    answer = host.Get("/instances/%s/preview" % entry.instanceId)
                    self.assertEqual(answer.status, 415)
                    self.assertIn(b"JPEG 2000", answer.body)
                refusal = host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID)
                self.assertEqual(refusal.status, 400)
                lines = host.WaitFor(lambda lines: any("No preview" in line for line in lines))
                reported = [line for line in lines if line.startswith(
                    "WARNING [host] No preview of instance %s (%s): " % (entry.instanceId, copy.path))]
                self.assertEqual(len(reported), 1, lines)
                self.assertIn("JPEG 2000", reported[0])
