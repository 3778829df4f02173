"""WADO answers as application/dicom: the stored file, byte for byte."""

import os
import tempfile
import unittest

import hosttools
from hosttools import PluginLine


def UidLines(study, series, instance):
    return [PluginLine("WARNING", "Processing a WADO request"),
            PluginLine("WARNING", "  StudyInstanceUID: " + study),
            PluginLine("WARNING", "  SeriesInstanceUID: " + series),
            PluginLine("WARNING", "  SOPInstanceUID: " + instance)]


class DicomAnswerChecks:
    """Checks shared by the stores below; self.host and self.samples
    ({SOPInstanceUID: SampleFile}) are set up by each class."""

    def CheckEveryIndexedObject(self, indexed):
        for entry in indexed:
            sample = self.samples.get(entry.sopUID)
            if sample is None:
                with self.subTest(instance=entry.instanceId):
                    self.fail("the host reports SOPInstanceUID %r, held by no file in the store"
                              % entry.sopUID)
                continue
            with self.subTest(file=os.path.basename(sample.path)):
                self.assertEqual((entry.studyUID, entry.seriesUID),
                                 (sample.studyUID, sample.seriesUID))
                onDisk = hosttools.ReadBytes(sample.path)
                answer, lines = self.host.PluginLinesOf(lambda: self.host.Wado(
                    sample.studyUID, sample.seriesUID, sample.sopUID, "application/dicom"))
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.contentType, "application/dicom")
                self.assertEqual(len(answer.body), len(onDisk))
                self.assertTrue(answer.body == onDisk, "answer differs from the file on disk")
                self.assertEqual(lines, UidLines(sample.studyUID, sample.seriesUID, sample.sopUID))

                rest = self.host.Get("/instances/%s/file" % entry.instanceId)
                self.assertEqual(rest.status, 200)
                self.assertTrue(rest.body == answer.body, "answer differs from /instances/ID/file")


class GeneratedStore(unittest.TestCase, DicomAnswerChecks):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-dicom-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.samples = hosttools.ReadStore(cls.temp.name)
        cls.host = hosttools.Host(cls.temp.name).Start()

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

    def test_every_object_is_indexed_under_its_uids(self):
        indexed = hosttools.WalkStore(self.host)
        self.assertEqual(sorted(entry.sopUID for entry in indexed), sorted(self.samples))
        for entry in indexed:
            sample = self.samples[entry.sopUID]
            self.assertEqual((entry.studyUID, entry.seriesUID), (sample.studyUID, sample.seriesUID))

    def test_every_object_is_answered_byte_for_byte(self):
        self.CheckEveryIndexedObject(hosttools.WalkStore(self.host))

    def test_object_without_pixel_data_is_answered_too(self):
        report = [sample for sample in self.samples.values() if not sample.hasPixels]
        self.assertEqual(len(report), 1)
        answer = self.host.Wado(report[0].studyUID, report[0].seriesUID, report[0].sopUID,
                                "application/dicom")
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.body, hosttools.ReadBytes(report[0].path))


class PydicomSamples(unittest.TestCase, DicomAnswerChecks):
    """pydicom's sample files, real objects from many sources. Each group is a
    store of its own, so that no SOPInstanceUID repeats inside a store."""

    def test_every_indexed_sample_is_answered_byte_for_byte(self):
        groups = hosttools.PydicomSampleGroups()
        self.assertGreater(len(groups), 0)
        indexedCount = 0
        for number, group in enumerate(groups):
            with tempfile.TemporaryDirectory(prefix="kelvane-e2e-pydicom-") as store:
                self.samples = hosttools.CopySamples(store, group)
                with hosttools.Host(store) as host:
                    self.host = host
                    indexed = hosttools.WalkStore(host)
                    indexedSops = {entry.sopUID for entry in indexed}
                    # A sample the host did not index must have been reported.
                    lines = host.Lines()
                    for sop, sample in self.samples.items():
                        if sop not in indexedSops:
                            with self.subTest(group=number, skipped=os.path.basename(sample.path)):
                                self.assertTrue(hosttools.NamedInHostWarning(
                                    lines, os.path.basename(sample.path)),
                                    "not served under its SOPInstanceUID, yet named in no "
                                    "warning of the host")
                    with self.subTest(group=number):
                        self.CheckEveryIndexedObject(indexed)
                    indexedCount += len(indexed)
        self.assertGreater(indexedCount, 0)


if __name__ == "__main__":
    unittest.main()
