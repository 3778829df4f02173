"""The development host itself: store indexing, REST, log and orderly stop,
with the plugin loaded (its command line: test_command_line)."""

import os
import shutil
import tempfile
import unittest

import pydicom

import hosttools
import nestfixtures
from hosttools import PluginLine

NOT_FOUND = PluginLine("ERROR", "Unable to find this instance in the Kelvane store")


def GiveGeneratedStore(cls):
    """Gives a test class a generated store in a folder of its own (cls.temp,
    cls.store, cls.samples); returns the sample first by path, the one the
    class derives its odd files from."""
    cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-host-")
    cls.store = cls.temp.name
    hosttools.WriteGeneratedStore(cls.store)
    cls.samples = hosttools.ReadStore(cls.store)
    return sorted(cls.samples.values(), key=lambda sample: sample.path)[0]


class HostOverMixedStore(unittest.TestCase):
    """A generated store plus files that the host must skip."""

    @classmethod
    def setUpClass(cls):
        original = GiveGeneratedStore(cls)
        cls.duplicateNames = {os.path.basename(original.path), "zz-duplicate.dcm"}
        shutil.copyfile(original.path, os.path.join(cls.store, "zz-duplicate.dcm"))

        with open(os.path.join(cls.store, "notes.txt"), "w") as stream:
            stream.write("This folder holds a synthetic store.\n")

        withoutUid = pydicom.dcmread(original.path)
        del withoutUid.SeriesInstanceUID
        withoutUid.SOPInstanceUID = original.sopUID + ".99"
        withoutUid.file_meta.MediaStorageSOPInstanceUID = withoutUid.SOPInstanceUID
        withoutUid.save_as(os.path.join(cls.store, "no-series-uid.dcm"), write_like_original=False)

        cls.host = hosttools.Host(cls.store).Start()

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

    def test_plugin_start_line(self):
        self.host.WaitForLine(PluginLine("WARNING", "Initializing WADO sample"))

    def test_skip_warnings_name_the_files(self):
        lines = self.host.Lines()
        for name in ("notes.txt", "no-series-uid.dcm"):
            with self.subTest(file=name):
                self.assertTrue(hosttools.NamedInHostWarning(lines, name), "\n".join(lines))
        with self.subTest(file="duplicate"):
            self.assertTrue(any(hosttools.NamedInHostWarning(lines, name)
                                for name in self.duplicateNames), "\n".join(lines))

    def test_store_holds_each_generated_object_once(self):
        indexed = hosttools.WalkStore(self.host)
        self.assertEqual(sorted(entry.sopUID for entry in indexed), sorted(self.samples))
        for entry in indexed:
            sample = self.samples[entry.sopUID]
            with self.subTest(sop=entry.sopUID):
                self.assertEqual((entry.studyUID, entry.seriesUID),
                                 (sample.studyUID, sample.seriesUID))

    def test_unknown_paths_answer_404(self):
        for path in ("/no-such-path", "/favicon.ico", "/studies-and-more"):
            with self.subTest(path=path):
                self.assertEqual(self.host.Get(path).status, 404)

    def test_instance_file_and_preview(self):
        for entry in hosttools.WalkStore(self.host):
            sample = self.samples[entry.sopUID]
            with self.subTest(file=os.path.basename(sample.path)):
                dicom = self.host.Get("/instances/%s/file" % entry.instanceId)
                self.assertEqual(dicom.status, 200)
                self.assertEqual(dicom.contentType, "application/dicom")
                self.assertEqual(dicom.body, hosttools.ReadBytes(sample.path))
                preview = self.host.Get("/instances/%s/preview" % entry.instanceId)
                if sample.hasPixels:
                    self.assertEqual(preview.status, 200)
                    self.assertTrue(preview.body.startswith(b"\x89PNG\r\n\x1a\n"))
                else:
                    self.assertEqual(preview.status, 404)

    def test_every_log_line_has_level_and_source(self):
        self.host.WaitForLine(PluginLine("WARNING", "Initializing WADO sample"))
        for line in self.host.Lines():
            with self.subTest(line=line):
                match = hosttools.LOG_LINE.match(line)
                self.assertIsNotNone(match)
                self.assertIn(match.group(2), ("host", hosttools.PLUGIN_NAME))


class HostOverDeeplyNestedFile(unittest.TestCase):
    """A store holding a structured report whose Content Sequence items nest
    10,000 deep: the toolkit's recursive parser would overflow the stack."""

    NAME = "deep-report.dcm"

    @classmethod
    def setUpClass(cls):
        source = GiveGeneratedStore(cls)
        cls.uids = ("2.25.1234567", "2.25.1234567.1", "2.25.1234567.1.1")
        nestfixtures.WriteDeeplyNested(
            source.path, os.path.join(cls.store, cls.NAME), StudyInstanceUID=cls.uids[0],
            SeriesInstanceUID=cls.uids[1], SOPInstanceUID=cls.uids[2], Modality="SR",
            SOPClassUID="1.2.840.10008.5.1.4.1.1.88.33")
        cls.host = hosttools.Host(cls.store).Start()

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

    def test_skipped_with_one_warning_naming_it(self):
        self.host.WaitForLine(PluginLine("WARNING", "Initializing WADO sample"))
        lines = [line for line in self.host.Lines()
                 if hosttools.NamedInHostWarning([line], self.NAME)]
        self.assertEqual(len(lines), 1, "\n".join(self.host.Lines()))
        self.assertIn(nestfixtures.REFUSAL, lines[0])

    def test_the_other_files_are_served(self):
        indexed = hosttools.WalkStore(self.host)
        self.assertEqual(sorted(entry.sopUID for entry in indexed), sorted(self.samples))
        for entry in indexed:
            with self.subTest(sop=entry.sopUID):
                answer = self.host.Get("/instances/%s/file" % entry.instanceId)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.body,
                                 hosttools.ReadBytes(self.samples[entry.sopUID].path))
        self.assertEqual(self.host.Get("/").status, 200)

    def test_its_object_is_refused(self):
        for contentType in ("application/dicom", None):
            with self.subTest(contentType=contentType):
                response, lines = self.host.PluginLinesOf(
                    lambda: self.host.Wado(*self.uids, contentType=contentType))
                self.assertEqual(response.status, 400)
                self.assertEqual(lines[-1], NOT_FOUND)
        self.assertIsNone(self.host.process.poll())


class HostLifetime(unittest.TestCase):
    def test_sigterm_finalizes_the_plugin_and_exits_0(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-host-") as store:
            host = hosttools.Host(store)
            try:
                host.Start()
                host.WaitForLine(PluginLine("WARNING", "Initializing WADO sample"))
                self.assertEqual(host.Stop(), 0)
                lines = host.Lines()
                self.assertIn(PluginLine("WARNING", "Finalizing WADO sample"), lines)
                self.assertLess(lines.index(PluginLine("WARNING", "Initializing WADO sample")),
                                lines.index(PluginLine("WARNING", "Finalizing WADO sample")))
            finally:
                host.Cleanup()

    def test_empty_store(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-host-") as store:
            with hosttools.Host(store) as host:
                self.assertEqual(host.GetJson("/studies"), [])
                response, lines = host.PluginLinesOf(
                    lambda: host.Wado("1.2.3", "1.2.3.4", "1.2.3.4.5", "application/dicom"))
                self.assertEqual(response.status, 400)
                self.assertEqual(lines[-1], NOT_FOUND)


if __name__ == "__main__":
    unittest.main()
