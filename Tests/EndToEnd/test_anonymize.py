"""anonymize=yes against the real host: every answer is walked by a checker
of its own, with pydicom, at every depth; references stay linked across
objects asked one at a time; other values are refused."""

import copy
import os
import shutil
import tempfile
import unittest
import uuid

import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.tag import Tag

import hosttools

try:
    import gdcm
except ImportError:  # python3-gdcm is in the test set: its test fails without it, the others run
    gdcm = None

ROOT = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
SAMPLES = ("CT_small.dcm", "MR_small.dcm")
# A Secondary Capture that does not say Burned In Annotation NO: its pixels may show identity.
BURNED_IN_MAYBE = "SC_rgb_small_odd.dcm"

# The namespace README names for the derived UIDs.
NAMESPACE = uuid.UUID("5b0f4c1e-8a2d-4e7b-9c36-1f2a7d9e4b60")

# Attributes the Basic Profile removes outright.
MUST_BE_ABSENT = [Tag(t) for t in (
    0x00101000, 0x00101001, 0x00101040, 0x00101010, 0x00101020, 0x00101030, 0x00100032,
    0x00102154, 0x00104000, 0x00080081, 0x00081040, 0x00081030, 0x0008103E, 0x00204000,
    0x00081050, 0x00081060, 0x00081048, 0x00080092, 0x00080094, 0x00400275, 0x00081120,
    0x00081110, 0x00081111, 0x00321032, 0x00400254, 0x00401001, 0x00102160, 0x00102180)]

# Attributes it removes or empties (Z, or compound codes starting X/Z):
# present, they must hold nothing.
MUST_BE_EMPTY = [Tag(t) for t in (
    0x00100010, 0x00100020, 0x00100030, 0x00100040, 0x00080050, 0x00200010, 0x00080090,
    0x00080020, 0x00080030, 0x00080021, 0x00080031, 0x00080022, 0x00080032, 0x00080023,
    0x00080033, 0x00080080, 0x00081010, 0x00181000, 0x00081070, 0x00402016, 0x00402017)]

# UIDs it replaces.
REPLACED = [Tag(t) for t in (0x0020000D, 0x0020000E, 0x00080018, 0x00200052, 0x00081155)]


def Derived(original):
    return "2.25.%d" % uuid.uuid5(NAMESPACE, original).int


def Walk(dataset, depth=0):
    """(depth, element) for every element at every depth."""
    for element in dataset:
        yield depth, element
        if element.VR == "SQ":
            for item in element.value:
                yield from Walk(item, depth + 1)


def WriteSeries(directory):
    """Three objects of one series made from CT_small, with identity at depth
    1 to 3 and private tags; the second and third refer to the first."""
    base = pydicom.dcmread(os.path.join(ROOT, "CT_small.dcm"))
    study, series = pydicom.uid.generate_uid(), pydicom.uid.generate_uid()
    instances = [pydicom.uid.generate_uid() for _ in range(3)]
    paths = []
    for index, instance in enumerate(instances):
        dataset = copy.deepcopy(base)
        dataset.StudyInstanceUID, dataset.SeriesInstanceUID = study, series
        dataset.SOPInstanceUID = dataset.file_meta.MediaStorageSOPInstanceUID = instance
        dataset.InstanceNumber = index + 1
        dataset.PatientName = "Doe^Jane"
        dataset.OtherPatientIDs = "OTHER-%d" % index
        dataset.InstitutionName = "General Hospital"
        dataset.add_new(0x00290010, "LO", "ACME 1.0")
        dataset.add_new(0x00291001, "LO", "private secret")
        if index > 0:
            purpose = Dataset()
            purpose.CodeValue, purpose.CodingSchemeDesignator = "121311", "DCM"
            purpose.PatientName = "Doe^Jane"
            purpose.add_new(0x00310010, "LO", "DEEP")
            purpose.add_new(0x00311001, "LO", "deep secret")
            reference = Dataset()
            reference.ReferencedSOPClassUID = base.SOPClassUID
            reference.ReferencedSOPInstanceUID = instances[0]
            reference.PurposeOfReferenceCodeSequence = Sequence([purpose])
            reference.InstitutionName = "General Hospital"
            referenced = Dataset()
            referenced.SeriesInstanceUID = series
            referenced.ReferencedInstanceSequence = Sequence([reference])
            referenced.PatientID = "P-1"
            dataset.ReferencedSeriesSequence = Sequence([referenced])
            request = Dataset()
            request.RequestedProcedureID = "RP-1"
            dataset.RequestAttributesSequence = Sequence([request])
        path = os.path.join(directory, "series-%d.dcm" % index)
        dataset.save_as(path, write_like_original=False)
        paths.append(path)
    return paths


# A value of each VR that no profile would keep as it is.
DUMMIES = {
    "AE": "GDCMAE", "AS": "042Y", "CS": "GDCMCS", "DA": "20240102", "DT": "20240102101010",
    "TM": "101010", "DS": "42.5", "IS": "42", "LO": "gdcm original LO", "SH": "gdcm orig SH",
    "ST": "gdcm original ST", "LT": "gdcm original LT", "UT": "gdcm original UT", "UC": "gdcm original UC",
    "PN": "Gdcm^Original", "UR": "http://example.invalid/gdcm",
}


def GdcmProfileTags():
    """GDCM's own list of the Basic Profile's attributes."""
    return [Tag(t.GetGroup(), t.GetElement())
            for t in gdcm.Anonymizer.GetBasicApplicationLevelConfidentialityProfileAttributes()]


def WriteEveryGdcmAttribute(path):
    """CT_small with every attribute of GDCM's list given a value of its VR;
    a sequence holds one item of one element. The originals, by tag."""
    dataset = pydicom.dcmread(os.path.join(ROOT, "CT_small.dcm"))
    originals = {}
    for index, tag in enumerate(GdcmProfileTags()):
        vr = pydicom.datadict.dictionary_VR(tag)
        if vr == "UI":
            value = "1.2.826.0.1.3680043.9.7.%d" % (index + 1)
        elif vr == "SQ":
            item = Dataset()
            item.CodeMeaning = "gdcm original item %d" % index
            value = Sequence([item])
        else:
            value = DUMMIES[vr]
        dataset.add_new(tag, vr, value)
        originals[tag] = value
    dataset.file_meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    dataset.save_as(path, write_like_original=False)
    return originals


class Anonymize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-anonymize-")
        for name in SAMPLES + (BURNED_IN_MAYBE,):
            shutil.copyfile(os.path.join(ROOT, name), os.path.join(cls.temp.name, name))
        cls.series = WriteSeries(cls.temp.name)
        cls.gdcmOriginals = (WriteEveryGdcmAttribute(os.path.join(cls.temp.name, "gdcm-every.dcm"))
                             if gdcm is not None else None)
        cls.samples = {os.path.basename(s.path): s for s in hosttools.SamplesByPath(cls.temp.name)}
        cls.host = hosttools.Host(cls.temp.name).Start()

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def Ask(self, name, anonymize="yes", contentType="application/dicom", extra=()):
        sample = self.samples[name]
        query = [("requestType", "WADO"), ("studyUID", sample.studyUID), ("seriesUID", sample.seriesUID),
                 ("objectUID", sample.sopUID), ("contentType", contentType)] + list(extra)
        if anonymize is not None:
            query.append(("anonymize", anonymize))
        return self.host.Get("/wado", query)

    def Anonymized(self, name):
        answer = self.Ask(name)
        self.assertEqual((answer.status, answer.contentType), (200, "application/dicom"))
        path = os.path.join(self.temp.name, "answer.bin")
        with open(path, "wb") as stream:
            stream.write(answer.body)
        dataset = pydicom.dcmread(path)
        os.remove(path)
        return dataset

    def AssertDeidentified(self, dataset, original):
        for depth, element in Walk(dataset):
            where = "%s at depth %d" % (element.tag, depth)
            self.assertFalse(element.tag.is_private, where)
            self.assertNotIn(element.tag, MUST_BE_ABSENT, where)
            if element.tag in MUST_BE_EMPTY:
                self.assertIn(element.value, ("", None, b"", []), where)
            if element.tag in REPLACED:
                self.assertTrue(str(element.value).startswith("2.25."), where)
        self.assertEqual(dataset.PatientIdentityRemoved, "YES")
        self.assertEqual(dataset.DeidentificationMethodCodeSequence[0].CodeValue, "113100")
        self.assertEqual(dataset.SOPInstanceUID, Derived(original.SOPInstanceUID))
        self.assertEqual(dataset.file_meta.MediaStorageSOPInstanceUID, dataset.SOPInstanceUID)
        self.assertEqual(dataset.file_meta.TransferSyntaxUID, original.file_meta.TransferSyntaxUID)
        self.assertEqual(dataset.SOPClassUID, original.SOPClassUID)
        self.assertTrue(dataset.PixelData == original.PixelData, "the pixels changed")

    def test_real_samples_lose_their_identity(self):
        for name in SAMPLES:
            with self.subTest(name=name):
                original = pydicom.dcmread(os.path.join(ROOT, name))
                self.assertTrue(str(original.PatientName))
                self.AssertDeidentified(self.Anonymized(name), original)

    def test_references_resolve_across_a_series_asked_object_by_object(self):
        answers = [self.Anonymized(os.path.basename(path)) for path in self.series]
        for path, answer in zip(self.series, answers):
            self.AssertDeidentified(answer, pydicom.dcmread(path))
        self.assertEqual(len({a.StudyInstanceUID for a in answers}), 1)
        self.assertEqual(len({a.SeriesInstanceUID for a in answers}), 1)
        self.assertEqual(len({a.SOPInstanceUID for a in answers}), 3)
        for answer in answers[1:]:
            referenced = answer.ReferencedSeriesSequence[0]
            self.assertEqual(referenced.SeriesInstanceUID, answers[0].SeriesInstanceUID)
            reference = referenced.ReferencedInstanceSequence[0]
            self.assertEqual(reference.ReferencedSOPInstanceUID, answers[0].SOPInstanceUID)
            self.assertEqual(reference.PurposeOfReferenceCodeSequence[0].CodeValue, "121311")
            self.assertNotIn("RequestAttributesSequence", answer)
        # Asked again, the same bytes: no state, no clock, no randomness.
        self.assertTrue(self.Ask(os.path.basename(self.series[1])).body ==
                        self.Ask(os.path.basename(self.series[1])).body)

    def test_every_attribute_of_gdcms_list_is_removed_emptied_or_replaced(self):
        # GDCM's list is an independent copy of the profile's attributes.
        self.assertIsNotNone(gdcm, "python3-gdcm (scripts/setup.sh) is not installed")
        answer = self.Anonymized("gdcm-every.dcm")
        self.assertEqual(len(self.gdcmOriginals), len(GdcmProfileTags()))
        self.assertGreater(len(self.gdcmOriginals), 40)
        for tag, original in self.gdcmOriginals.items():
            with self.subTest(tag=str(tag), keyword=pydicom.datadict.keyword_for_tag(tag)):
                element = answer.get(tag)
                vr = pydicom.datadict.dictionary_VR(tag)
                if vr == "UI":
                    self.assertIsNotNone(element, "a UID removed instead of replaced")
                    self.assertEqual(element.value, Derived(original))
                    continue
                if element is None or element.value in ("", None, b"", []):
                    continue
                if vr == "SQ":
                    for item in element.value:
                        self.assertNotIn(original[0].CodeMeaning, [str(e.value) for e in item])
                else:
                    self.assertNotEqual(str(element.value), str(original))
        self.assertEqual(answer.PatientIdentityRemoved, "YES")
        # Each statement of the method within its VR's 64 characters.
        method = answer["DeidentificationMethod"].value
        self.assertEqual(len(method), 3)
        self.assertTrue(all(0 < len(value) <= 64 for value in method), method)

    def test_other_values_are_refused(self):
        for value in ("", "YES", "no", "true"):
            for contentType in ("application/dicom", "image/jp2,application/dicom"):
                with self.subTest(value=value, contentType=contentType):
                    answer = self.Ask("CT_small.dcm", value, contentType)
                    self.assertEqual(answer.status, 400)
                    self.assertEqual(answer.body.decode("utf-8").splitlines(), [hosttools.REFUSAL_BODY])

    def test_without_it_nothing_changes(self):
        stored = hosttools.ReadBytes(os.path.join(self.temp.name, "CT_small.dcm"))
        self.assertTrue(self.Ask("CT_small.dcm", None).body == stored)

    def test_the_preview_asked_de_identified_is_drawn_by_the_plugin(self):
        # The host's preview is drawn from the identified object: with
        # anonymize=yes the JPEG is the plugin's own, as any rendering
        # parameter asks (imageQuality=100 is its default).
        drawn = self.Ask("CT_small.dcm", None, "image/jpeg", [("imageQuality", "100")])
        self.assertEqual(drawn.status, 200)
        for contentType in ("image/jpeg", "image/jpg"):
            with self.subTest(contentType=contentType):
                answer = self.Ask("CT_small.dcm", "yes", contentType)
                self.assertEqual((answer.status, answer.contentType), (200, contentType))
                self.assertTrue(answer.body == drawn.body, "not the JPEG drawn by the plugin")
                self.assertEqual(self.Ask("CT_small.dcm", "no", contentType).status, 400)
        # Under the same pixel rule: the host would show this one's pixels.
        self.assertEqual(self.Ask(BURNED_IN_MAYBE, None, "image/jpeg").status, 200)
        answer, lines = self.host.PluginLinesOf(lambda: self.Ask(BURNED_IN_MAYBE, "yes", "image/jpeg"))
        self.assertEqual(answer.status, 400)
        self.assertTrue(any(line.startswith("ERROR ") and "Burned In Annotation" in line for line in lines), lines)

    def test_a_rendered_image_of_a_ct_is_drawn_as_without(self):
        # CT_small has no overlay: its de-identified copy draws the same pixels.
        for contentType in ("image/png", "image/gif"):
            with self.subTest(contentType=contentType):
                plain = self.Ask("CT_small.dcm", None, contentType)
                answer = self.Ask("CT_small.dcm", "yes", contentType)
                self.assertEqual((answer.status, answer.contentType), (200, contentType))
                self.assertTrue(answer.body == plain.body)
                self.assertEqual(self.Ask("CT_small.dcm", "no", contentType).status, 400)


if __name__ == "__main__":
    unittest.main()
