"""Small DICOM objects written with pydicom for what no sample here has:
palette colour, an overlay in group 6000, a VOI LUT without a window,
multi-frame MR with a different picture on every frame, pixels that are not
square, and a CT larger than a thumbnail. Each has its own UIDs under 2.25."""

import os

import numpy
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import pack_bits
from pydicom.uid import ExplicitVRLittleEndian

MR_STORAGE = "1.2.840.10008.5.1.4.1.1.4"
CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
ENHANCED_MR_STORAGE = "1.2.840.10008.5.1.4.1.1.4.1"
SC_STORAGE = "1.2.840.10008.5.1.4.1.1.7"
MULTIFRAME_GREY_BYTE_SC = "1.2.840.10008.5.1.4.1.1.7.2"

ROOT = "2.25.31415926535897932384626"


def _Base(number, sopClass, modality, rows, columns):
    dataset = Dataset()
    dataset.SOPClassUID = sopClass
    dataset.StudyInstanceUID = "%s.%d.1" % (ROOT, number)
    dataset.SeriesInstanceUID = "%s.%d.2" % (ROOT, number)
    dataset.SOPInstanceUID = "%s.%d.3" % (ROOT, number)
    dataset.PatientName = "FIXTURE^RENDER%d" % number
    dataset.PatientID = "R%d" % number
    dataset.PatientBirthDate = "19700101"
    dataset.PatientSex = "O"
    dataset.StudyDate = "20260102"
    dataset.Modality = modality
    dataset.SeriesNumber = 7
    dataset.InstanceNumber = 3
    dataset.Rows = rows
    dataset.Columns = columns
    return dataset


def _Grey(dataset, pixels, bitsStored, signed=False):
    dataset.SamplesPerPixel = 1
    dataset.PhotometricInterpretation = "MONOCHROME2"
    dataset.BitsAllocated = 16 if pixels.dtype.itemsize == 2 else 8
    dataset.BitsStored = bitsStored
    dataset.HighBit = bitsStored - 1
    dataset.PixelRepresentation = 1 if signed else 0
    dataset.PixelData = numpy.ascontiguousarray(pixels).astype(pixels.dtype.newbyteorder("<")).tobytes()


def _Save(dataset, path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = dataset.SOPClassUID
    meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    dataset.file_meta = meta
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.preamble = b"\0" * 128
    dataset.save_as(path, write_like_original=False)
    return path


def _Ramp(rows, columns, top):
    y, x = numpy.mgrid[0:rows, 0:columns]
    return (x * top // max(1, columns - 1) + y * (top // 4) // max(1, rows - 1))


def _Disc(rows, columns, centreX, centreY, radius):
    y, x = numpy.mgrid[0:rows, 0:columns]
    return (x - centreX) ** 2 + (y - centreY) ** 2 <= radius ** 2


def WritePalette(directory):
    """64 x 48, 8-bit indices, 16-bit red, green and blue tables."""
    rows, columns = 48, 64
    dataset = _Base(1, SC_STORAGE, "OT", rows, columns)
    indices = (_Ramp(rows, columns, 200) % 256).astype(numpy.uint8)
    indices[_Disc(rows, columns, 40, 24, 10)] = 250
    dataset.SamplesPerPixel = 1
    dataset.PhotometricInterpretation = "PALETTE COLOR"
    dataset.BitsAllocated = 8
    dataset.BitsStored = 8
    dataset.HighBit = 7
    dataset.PixelRepresentation = 0
    entry = numpy.arange(256)
    tables = {
        "Red": (entry * 257),
        "Green": ((255 - entry) * 257),
        "Blue": (((entry * 3) % 256) * 257),
    }
    for colour, table in tables.items():
        setattr(dataset, "%sPaletteColorLookupTableDescriptor" % colour, [256, 0, 16])
        setattr(dataset, "%sPaletteColorLookupTableData" % colour,
                table.astype("<u2").tobytes())
    dataset.PixelData = indices.tobytes()
    return _Save(dataset, os.path.join(directory, "palette.dcm"))


def WriteOverlay(directory):
    """64 x 64 MR with a window and a 1-bit overlay in group 6000: a frame
    and a cross, both where the image is dark, so that white shows."""
    rows, columns = 64, 64
    dataset = _Base(2, MR_STORAGE, "MR", rows, columns)
    pixels = (_Ramp(rows, columns, 1000) + 100).astype(numpy.uint16)
    _Grey(dataset, pixels, 12)
    dataset.WindowCenter = 700
    dataset.WindowWidth = 1400
    overlay = numpy.zeros((rows, columns), dtype=numpy.uint8)
    overlay[30:50, 4] = overlay[30:50, 14] = 1
    overlay[30, 4:15] = overlay[49, 4:15] = 1
    overlay[40, 0:20] = 1
    dataset.add_new(0x60000010, "US", rows)
    dataset.add_new(0x60000011, "US", columns)
    dataset.add_new(0x60000040, "CS", "G")
    dataset.add_new(0x60000050, "SS", [1, 1])
    dataset.add_new(0x60000100, "US", 1)
    dataset.add_new(0x60000102, "US", 0)
    dataset.add_new(0x60003000, "OW", pack_bits(overlay.ravel()))
    return _Save(dataset, os.path.join(directory, "overlay.dcm"))


def WriteVoiLut(directory):
    """64 x 64, 12-bit, no window but a VOI LUT that is not linear (a square
    root), so that a linear min-max window shows otherwise."""
    rows, columns = 64, 64
    dataset = _Base(3, CT_STORAGE, "CT", rows, columns)
    pixels = _Ramp(rows, columns, 3200).astype(numpy.uint16)  # up to 4000, within 12 bits
    _Grey(dataset, pixels, 12)
    item = Dataset()
    item.add_new(0x00283002, "US", [4096, 0, 12])
    item.add_new(0x00283006, "US", [int(round(numpy.sqrt(v / 4095.0) * 4095)) for v in range(4096)])
    dataset.VOILUTSequence = [item]
    return _Save(dataset, os.path.join(directory, "voilut.dcm"))


MULTI_FRAME_COUNT = 12
MULTI_FRAME_TIME_MS = 40


def MultiFramePixels(count=MULTI_FRAME_COUNT, rows=64, columns=64):
    """count frames: each a disc in its own place on a level of its own."""
    frames = numpy.zeros((count, rows, columns), dtype=numpy.uint16)
    for index in range(count):
        frame = numpy.full((rows, columns), 200 + 150 * index, dtype=numpy.uint16)
        angle = 2 * numpy.pi * index / count
        frame[_Disc(rows, columns, 32 + 20 * numpy.cos(angle), 32 + 20 * numpy.sin(angle), 9)] = 3500
        frames[index] = frame
    return frames


def WriteMultiFrame(directory):
    """A 12-frame 64 x 64 16-bit MR with a window and a Frame Time of 40 ms."""
    frames = MultiFramePixels()
    dataset = _Base(4, ENHANCED_MR_STORAGE, "MR", frames.shape[1], frames.shape[2])
    _Grey(dataset, frames, 12)
    dataset.NumberOfFrames = frames.shape[0]
    dataset.FrameIncrementPointer = 0x00181063
    dataset.FrameTime = MULTI_FRAME_TIME_MS
    dataset.WindowCenter = 1800
    dataset.WindowWidth = 3600
    return _Save(dataset, os.path.join(directory, "multiframe.dcm"))


def WriteMultiFrameUntimed(directory):
    """Three 8-bit frames and no frame timing: the GIF's delay is its default."""
    frames = (MultiFramePixels(3) // 16).astype(numpy.uint8)
    dataset = _Base(5, MULTIFRAME_GREY_BYTE_SC, "OT", frames.shape[1], frames.shape[2])
    _Grey(dataset, frames, 8)
    dataset.NumberOfFrames = frames.shape[0]
    return _Save(dataset, os.path.join(directory, "untimed.dcm"))


def WriteNonSquarePixels(directory):
    """64 columns by 32 rows of pixels twice as tall as wide (Pixel Aspect
    Ratio 2\\1): shown 64 x 64."""
    rows, columns = 32, 64
    dataset = _Base(6, SC_STORAGE, "OT", rows, columns)
    pixels = (_Ramp(rows, columns, 200)).astype(numpy.uint8)  # up to 250
    _Grey(dataset, pixels, 8)
    dataset.PixelAspectRatio = [2, 1]
    return _Save(dataset, os.path.join(directory, "aspect.dcm"))


def WriteWideCt(directory):
    """512 x 384 signed 16-bit CT with a rescale and a soft-tissue window:
    larger than either thumbnail, and not square."""
    rows, columns = 384, 512
    dataset = _Base(7, CT_STORAGE, "CT", rows, columns)
    y, x = numpy.mgrid[0:rows, 0:columns]
    body = ((x - 256) / 230.0) ** 2 + ((y - 192) / 170.0) ** 2 <= 1
    lung = (((x - 170) / 60.0) ** 2 + ((y - 190) / 90.0) ** 2 <= 1) | \
        (((x - 342) / 60.0) ** 2 + ((y - 190) / 90.0) ** 2 <= 1)
    hu = numpy.full((rows, columns), -1000, dtype=numpy.int32)
    hu[body] = 40 + ((x[body] * 7 + y[body] * 3) % 60) - 30
    hu[lung] = -800 + ((x[lung] + y[lung]) % 200)
    hu[_Disc(rows, columns, 256, 300, 20)] = 900
    stored = (hu + 1024).astype(numpy.int16)
    _Grey(dataset, stored, 16, signed=True)
    dataset.RescaleIntercept = -1024
    dataset.RescaleSlope = 1
    dataset.WindowCenter = [40, 400]
    dataset.WindowWidth = [400, 1500]
    return _Save(dataset, os.path.join(directory, "wide-ct.dcm"))


WRITERS = (WritePalette, WriteOverlay, WriteVoiLut, WriteMultiFrame, WriteMultiFrameUntimed,
           WriteNonSquarePixels, WriteWideCt)


def WriteAll(directory):
    """Writes every fixture into directory; returns {file name: path}."""
    return {os.path.basename(path): path for path in (write(directory) for write in WRITERS)}
