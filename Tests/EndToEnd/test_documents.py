"""Encapsulated PDF and CDA objects against the real host: application/pdf
and text/xml give the document's own bytes (a PDF that poppler's pdftotext
reads), whatever padding the element carries; every other pairing of object
and type, and a stated length past the element, is refused with 400 and one
error line. The objects are written here with pydicom."""

import os
import shutil
import subprocess
import tempfile
import unittest

import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

import hosttools

PDF_CLASS = "1.2.840.10008.5.1.4.1.1.104.1"
CDA_CLASS = "1.2.840.10008.5.1.4.1.1.104.2"
TEXT = "Encapsulated report 7731"


def MakePdf(text):
    """A PDF of one page showing text, its cross-reference table at the
    offsets it states."""
    stream = ("BT /F1 12 Tf 10 40 Td (%s) Tj ET" % text).encode("ascii")
    objects = [
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 80]/Contents 4 0 R"
        b"/Resources<</Font<</F1 5 0 R>>>>>>",
        b"<</Length %d>>stream\n" % len(stream) + stream + b"\nendstream",
        b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


PDF = MakePdf(TEXT)
if len(PDF) % 2 == 0:
    PDF += b"\n"  # odd: its element carries a pad
XML = (b'<?xml version="1.0" encoding="UTF-8"?>\n<ClinicalDocument xmlns="urn:hl7-org:v3">'
       b"<title>" + TEXT.encode("ascii") + b"</title></ClinicalDocument>")
if len(XML) % 2 == 0:
    XML += b"\n"


def WriteDocument(path, sopUID, sopClass, value, mimeType=None, statedLength=None, pad=b"\0"):
    """An encapsulated document in its own series of study 1.2.826.0.1.7731;
    value padded to an even length with pad."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sopClass
    meta.MediaStorageSOPInstanceUID = sopUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    dataset = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.SOPClassUID = sopClass
    dataset.SOPInstanceUID = sopUID
    dataset.StudyInstanceUID = "1.2.826.0.1.7731"
    dataset.SeriesInstanceUID = sopUID + ".0"
    dataset.Modality = "DOC"
    dataset.PatientName = "Document^Test"
    dataset.PatientID = "DOC-1"
    if mimeType is not None:
        dataset.MIMETypeOfEncapsulatedDocument = mimeType
    if statedLength is not None:
        dataset.EncapsulatedDocumentLength = statedLength
    dataset.EncapsulatedDocument = value + (pad if len(value) % 2 else b"")
    dataset.save_as(path, write_like_original=False)


# (file, SOP instance, class, value, MIME type, stated length, pad)
DOCUMENTS = (
    ("pdf-padded.dcm", "1.2.826.0.1.7731.1", PDF_CLASS, PDF, "application/pdf", None, b"\0"),
    ("pdf-with-length.dcm", "1.2.826.0.1.7731.2", PDF_CLASS, PDF, "application/pdf", len(PDF), b"\0"),
    ("pdf-by-class.dcm", "1.2.826.0.1.7731.3", PDF_CLASS, PDF, None, None, b"\0"),
    ("pdf-length-past.dcm", "1.2.826.0.1.7731.4", PDF_CLASS, PDF, "application/pdf", len(PDF) + 2, b"\0"),
    ("cda-space.dcm", "1.2.826.0.1.7731.5", CDA_CLASS, XML, "text/xml", None, b" "),
    ("cda-by-class.dcm", "1.2.826.0.1.7731.6", CDA_CLASS, XML, None, len(XML), b"\0"),
)

GENERATED_CT = "study1-series1-1.dcm"


def PdfText(body):
    completed = subprocess.run(["pdftotext", "-q", "-", "-"], input=body, capture_output=True, timeout=60)
    return completed.returncode, completed.stdout.decode("utf-8", "replace")


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("pdftotext") is None:
            raise unittest.SkipTest("pdftotext is missing (bash scripts/setup.sh test installs poppler-utils)")
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-documents-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        for name, sopUID, sopClass, value, mimeType, statedLength, pad in DOCUMENTS:
            WriteDocument(os.path.join(cls.temp.name, name), sopUID, sopClass, value, mimeType, statedLength, pad)
        cls.byName = {os.path.basename(sample.path): sample for sample in hosttools.SamplesByPath(cls.temp.name)}
        cls.host = hosttools.Host(cls.temp.name).Start()

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def Ask(self, name, contentType=None):
        sample = self.byName[name]
        return self.host.PluginLinesOf(
            lambda: self.host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID, contentType))

    def Errors(self, lines):
        return [line for line in lines if line.startswith("ERROR ")]

    def test_the_pdf_answer_is_the_document_and_reads_as_a_pdf(self):
        for name in ("pdf-padded.dcm", "pdf-with-length.dcm", "pdf-by-class.dcm"):
            with self.subTest(file=name):
                answer, lines = self.Ask(name, "application/pdf")
                self.assertEqual((answer.status, answer.contentType), (200, "application/pdf"))
                stored = pydicom.dcmread(os.path.join(self.temp.name, name)).EncapsulatedDocument
                self.assertEqual(len(stored), len(PDF) + 1, "the stored element is not padded")
                self.assertTrue(answer.body == PDF, "the answer is not the encapsulated document")
                self.assertEqual(self.Errors(lines), [])
                code, text = PdfText(answer.body)
                self.assertEqual(code, 0)
                self.assertIn(TEXT, text)

    def test_the_cda_answer_is_the_xml(self):
        for name in ("cda-space.dcm", "cda-by-class.dcm"):
            with self.subTest(file=name):
                answer, lines = self.Ask(name, "text/xml")
                self.assertEqual((answer.status, answer.contentType), (200, "text/xml"))
                self.assertTrue(answer.body == XML, "the answer is not the encapsulated XML")
                self.assertEqual(self.Errors(lines), [])

    def test_a_list_gives_its_first_type_the_plugin_gives(self):
        answer, _ = self.Ask("pdf-padded.dcm", "text/rtf, application/pdf, application/dicom")
        self.assertEqual((answer.status, answer.contentType), (200, "application/pdf"))
        self.assertTrue(answer.body == PDF)

    def test_the_dicom_answer_stays_the_stored_file(self):
        for name in ("pdf-padded.dcm", "cda-space.dcm"):
            with self.subTest(file=name):
                answer, _ = self.Ask(name, "application/dicom")
                self.assertEqual((answer.status, answer.contentType), (200, "application/dicom"))
                self.assertTrue(answer.body == hosttools.ReadBytes(os.path.join(self.temp.name, name)))

    def test_a_type_the_object_cannot_give_is_refused_with_one_line(self):
        cases = (
            ("pdf-padded.dcm", "text/xml", "it holds an encapsulated document of type application/pdf"),
            ("cda-space.dcm", "application/pdf", "it holds an encapsulated document of type text/xml"),
            (GENERATED_CT, "application/pdf", "it holds no encapsulated document"),
            (GENERATED_CT, "text/xml", "it holds no encapsulated document"),
            ("pdf-length-past.dcm", "application/pdf",
             "its Encapsulated Document Length of %d bytes is past its element of %d bytes"
             % (len(PDF) + 2, len(PDF) + 1)),
        )
        for name, contentType, reason in cases:
            with self.subTest(file=name, contentType=contentType):
                answer, lines = self.Ask(name, contentType)
                self.assertEqual(answer.status, 400)
                self.assertEqual(self.Errors(lines), [hosttools.PluginLine(
                    "ERROR", "Cannot give this instance as %s: %s" % (contentType, reason))])

    def test_rendered_types_are_refused_for_documents(self):
        for contentType in ("image/png", "image/gif"):
            with self.subTest(contentType=contentType):
                answer, lines = self.Ask("pdf-padded.dcm", contentType)
                self.assertEqual(answer.status, 400)
                self.assertEqual(self.Errors(lines), [hosttools.PluginLine(
                    "ERROR", "The instance has no pixel data to render")])

    def test_a_de_identified_document_is_refused(self):
        # The profile cleans attributes, not the text inside a document.
        for name, contentType in (("pdf-padded.dcm", "application/pdf"), ("cda-space.dcm", "text/xml")):
            with self.subTest(file=name):
                sample = self.byName[name]
                query = [("requestType", "WADO"), ("studyUID", sample.studyUID), ("seriesUID", sample.seriesUID),
                         ("objectUID", sample.sopUID), ("contentType", contentType), ("anonymize", "yes")]
                answer, lines = self.host.PluginLinesOf(lambda: self.host.Get("/wado", query))
                self.assertEqual(answer.status, 400)
                self.assertEqual(self.Errors(lines), [hosttools.PluginLine(
                    "ERROR", "Invalid WADO parameter anonymize: yes "
                             "(expected absent: a document's content cannot be de-identified)")])

    def test_the_default_stays_the_host_preview_it_cannot_make(self):
        # The JPEG path as before: the host has no preview of a document.
        for contentType in (None, "image/jpeg"):
            with self.subTest(contentType=contentType):
                answer, _ = self.Ask("pdf-padded.dcm", contentType)
                self.assertEqual(answer.status, 400)
                self.assertEqual(answer.body.decode("utf-8", "replace").strip(), hosttools.REFUSAL_BODY)

if __name__ == "__main__":
    unittest.main()
