"""Structured reports written with pydicom for the tests: a small
Comprehensive SR with the values a test asks for, in a character set of its
choice, and the hostile ones no writer should make (a content tree that
refers back to itself, one nested 10,000 deep, a length past the end)."""

import io
import struct

from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

COMPREHENSIVE = "1.2.840.10008.5.1.4.1.1.88.33"
BASIC_TEXT = "1.2.840.10008.5.1.4.1.1.88.11"
KEY_OBJECT_SELECTION = "1.2.840.10008.5.1.4.1.1.88.59"
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"


def Code(value, meaning, scheme="99TEST"):
    code = Dataset()
    code.CodeValue = value
    code.CodingSchemeDesignator = scheme
    code.CodeMeaning = meaning
    return code


def ContentItem(valueType, relationship):
    """An item of a content tree; the root has no relationship (None)."""
    item = Dataset()
    if relationship is not None:
        item.RelationshipType = relationship
    item.ValueType = valueType
    return item


def TextItem(meaning, text, relationship="CONTAINS"):
    item = ContentItem("TEXT", relationship)
    item.ConceptNameCodeSequence = Sequence([Code("T1", meaning)])
    item.TextValue = text
    return item


def ImageItem(sopClass, sopInstance, relationship="CONTAINS"):
    item = ContentItem("IMAGE", relationship)
    reference = Dataset()
    reference.ReferencedSOPClassUID = sopClass
    reference.ReferencedSOPInstanceUID = sopInstance
    item.ReferencedSOPSequence = Sequence([reference])
    return item


def Container(meaning, children, relationship=None):
    item = ContentItem("CONTAINER", relationship)
    item.ConceptNameCodeSequence = Sequence([Code("C1", meaning)])
    item.ContinuityOfContent = "SEPARATE"
    item.ContentSequence = Sequence(children)
    return item


def Report(sopUID, children, characterSet=None, patientName="Report^Test", sopClass=COMPREHENSIVE,
           studyUID="1.2.826.0.1.7740", title="Test report"):
    """A structured report of the given content items under one CONTAINER,
    in its own series of the study."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sopClass
    meta.MediaStorageSOPInstanceUID = sopUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    dataset = FileDataset("report", {}, file_meta=meta, preamble=b"\0" * 128)
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    if characterSet is not None:
        dataset.SpecificCharacterSet = characterSet
    dataset.SOPClassUID = sopClass
    dataset.SOPInstanceUID = sopUID
    dataset.StudyInstanceUID = studyUID
    dataset.SeriesInstanceUID = sopUID + ".0"
    dataset.Modality = "SR"
    dataset.PatientName = patientName
    dataset.PatientID = "SR-1"
    dataset.PatientBirthDate = ""
    dataset.PatientSex = "O"
    dataset.StudyDate = "20240102"
    dataset.StudyTime = "101500"
    dataset.ReferringPhysicianName = ""
    dataset.StudyID = "1"
    dataset.AccessionNumber = ""
    dataset.SeriesNumber = 1
    dataset.InstanceNumber = 1
    dataset.Manufacturer = ""
    dataset.ContentDate = "20240102"
    dataset.ContentTime = "101500"
    dataset.CompletionFlag = "COMPLETE"
    dataset.VerificationFlag = "UNVERIFIED"
    dataset.ReferencedPerformedProcedureStepSequence = Sequence()
    dataset.PerformedProcedureCodeSequence = Sequence()
    root = Container(title, children)
    for keyword in ("ValueType", "ConceptNameCodeSequence", "ContinuityOfContent", "ContentSequence"):
        setattr(dataset, keyword, getattr(root, keyword))
    return dataset


def ToBytes(dataset):
    out = io.BytesIO()
    dataset.save_as(out, write_like_original=False)
    return out.getvalue()


def Write(path, dataset):
    dataset.save_as(path, write_like_original=False)


def LoopingReport(sopUID):
    """1.1 is a container whose child refers by reference to 1.1 itself."""
    child = Dataset()
    child.RelationshipType = "INFERRED FROM"
    child.ReferencedContentItemIdentifier = [1, 1]
    inner = Container("Findings", [TextItem("Finding", "a loop"), child], relationship="CONTAINS")
    return Report(sopUID, [inner])


def _Element(group, element, vr, value):
    if vr in ("SQ", "OB", "UT", "UN"):
        return struct.pack("<HH2sHI", group, element, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", group, element, vr.encode(), len(value)) + value


def DeepReportBytes(sopUID, depth=10000):
    """A report whose content tree nests depth containers deep, each in the
    one item of the Content Sequence above it (undefined lengths), as
    explicit VR little endian bytes; written by hand, since no writer
    recurses that deep."""
    good = ToBytes(Report(sopUID, [TextItem("Finding", "deep")]))
    head = good[:good.index(struct.pack("<HH", 0x0040, 0xA730))]
    undefined = 0xFFFFFFFF
    opening = struct.pack("<HH2sHI", 0x0040, 0xA730, b"SQ", 0, undefined)
    item = struct.pack("<HHI", 0xFFFE, 0xE000, undefined)
    leaf = (_Element(0x0040, 0xA010, "CS", b"CONTAINS") + _Element(0x0040, 0xA040, "CS", b"CONTAINER") +
            _Element(0x0040, 0xA050, "CS", b"SEPARATE"))
    itemEnd = struct.pack("<HHI", 0xFFFE, 0xE00D, 0)
    sequenceEnd = struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return head + (opening + item + leaf) * depth + (itemEnd + sequenceEnd) * depth


def TruncatedReportBytes(sopUID):
    """A report cut in the middle of its long text: the text's declared
    length runs past the end of the file."""
    whole = ToBytes(Report(sopUID, [TextItem("Finding", "x" * 4000)]))
    return whole[:len(whole) - 2000]
