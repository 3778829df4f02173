"""DICOM files whose sequences nest far deeper than any real object's.

pydicom writes nested sequences by recursion, which a depth of 10,000 would
exhaust; the nested part is written as bytes here instead, explicit VR little
endian with undefined lengths, after the elements pydicom writes itself."""

import io
import warnings

import pydicom
from pydicom.uid import ExplicitVRLittleEndian

DEPTH = 10000
CONTENT_SEQUENCE = 0x0040A730
REFUSAL = "its sequences are nested more than 64 levels deep"


def NestedContentSequence(depth=DEPTH):
    """(0040,A730) Content Sequence holding one item holding the next
    Content Sequence, depth levels, each closed by its delimiters."""
    sequence = b"\x40\x00\x30\xa7SQ\x00\x00\xff\xff\xff\xff"
    item = b"\xfe\xff\x00\xe0\xff\xff\xff\xff"
    itemEnd = b"\xfe\xff\x0d\xe0\x00\x00\x00\x00"
    sequenceEnd = b"\xfe\xff\xdd\xe0\x00\x00\x00\x00"
    return (sequence + item) * depth + (itemEnd + sequenceEnd) * depth


def WriteDeeplyNested(source, target, depth=DEPTH, **tags):
    """Writes source's elements before the Content Sequence (its UIDs among
    them, set from tags where given), then a Content Sequence nested depth
    levels deep; what follows it in source (pixel data) is left out."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(source)
    for element in list(dataset):
        if element.tag >= CONTENT_SEQUENCE:
            del dataset[element.tag]
    for keyword, value in tags.items():
        setattr(dataset, keyword, value)
    dataset.file_meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    dataset.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    stream = io.BytesIO()
    dataset.save_as(stream, write_like_original=False)
    with open(target, "wb") as output:
        output.write(stream.getvalue() + NestedContentSequence(depth))
