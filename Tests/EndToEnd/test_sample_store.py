"""make-sample-store: a deterministic synthetic store with the kinds of
objects the other tests need."""

import os
import subprocess
import tempfile
import unittest

import pydicom

import hosttools


def RunTool(arguments):
    return subprocess.run([hosttools.SampleStoreTool()] + arguments, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=hosttools.START_TIMEOUT)


class GeneratedStoreContent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-store-")
        cls.store = os.path.join(cls.temp.name, "store")
        cls.output = hosttools.WriteGeneratedStore(cls.store)
        cls.names = sorted(os.listdir(cls.store))
        cls.datasets = {name: pydicom.dcmread(os.path.join(cls.store, name))
                        for name in cls.names}

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_two_runs_write_identical_bytes(self):
        again = os.path.join(self.temp.name, "again")
        hosttools.WriteGeneratedStore(again)
        self.assertEqual(sorted(os.listdir(again)), self.names)
        for name in self.names:
            with self.subTest(file=name):
                self.assertEqual(hosttools.ReadBytes(os.path.join(again, name)),
                                 hosttools.ReadBytes(os.path.join(self.store, name)))

    def test_one_line_per_file_written(self):
        written = [line[len("wrote "):] for line in self.output.splitlines()
                   if line.startswith("wrote ")]
        self.assertEqual(sorted(os.path.basename(path) for path in written), self.names)
        for path in written:
            self.assertTrue(os.path.isfile(path), path)

    def test_summary_lists_every_uid(self):
        for name, dataset in self.datasets.items():
            with self.subTest(file=name):
                for uid in (dataset.StudyInstanceUID, dataset.SeriesInstanceUID,
                            dataset.SOPInstanceUID):
                    self.assertIn(uid, self.output)

    def test_uids_are_unique_and_under_the_2_25_root(self):
        sops = [dataset.SOPInstanceUID for dataset in self.datasets.values()]
        self.assertEqual(len(set(sops)), len(sops))
        for dataset in self.datasets.values():
            for uid in (dataset.StudyInstanceUID, dataset.SeriesInstanceUID,
                        dataset.SOPInstanceUID, dataset.file_meta.MediaStorageSOPInstanceUID):
                self.assertTrue(uid.startswith("2.25."), uid)
                self.assertLessEqual(len(uid), 64, uid)
            self.assertEqual(dataset.file_meta.MediaStorageSOPInstanceUID, dataset.SOPInstanceUID)
            self.assertEqual(dataset.file_meta.MediaStorageSOPClassUID, dataset.SOPClassUID)

    def test_studies_and_series_layout(self):
        seriesByStudy = {}
        instancesBySeries = {}
        for dataset in self.datasets.values():
            seriesByStudy.setdefault(dataset.StudyInstanceUID, set()).add(dataset.SeriesInstanceUID)
            instancesBySeries.setdefault(dataset.SeriesInstanceUID, []).append(dataset)
        self.assertGreaterEqual(len(seriesByStudy), 2)
        self.assertTrue(any(len(series) >= 2 for series in seriesByStudy.values()))
        imageSeries = [items for items in instancesBySeries.values() if "PixelData" in items[0]]
        self.assertTrue(all(len(items) >= 2 for items in imageSeries))

    def test_descriptive_tags_are_filled(self):
        keys = ("PatientName", "PatientID", "StudyDate", "StudyDescription", "Modality",
                "SeriesDescription", "SeriesNumber", "InstanceNumber")
        for name, dataset in self.datasets.items():
            for key in keys:
                with self.subTest(file=name, tag=key):
                    self.assertNotEqual(str(dataset.get(key, "")), "")

    def test_image_kinds(self):
        kinds = set()
        for name, dataset in self.datasets.items():
            if "PixelData" not in dataset:
                continue
            with self.subTest(file=name):
                samples = dataset.SamplesPerPixel
                expected = dataset.Rows * dataset.Columns * samples * dataset.BitsAllocated // 8
                self.assertEqual(len(dataset.PixelData), expected)
                self.assertTrue(64 <= dataset.Rows <= 256 and 64 <= dataset.Columns <= 256)
                if samples == 3:
                    self.assertEqual(dataset.PlanarConfiguration, 0)
                kinds.add((dataset.PhotometricInterpretation, dataset.BitsAllocated,
                           "WindowCenter" in dataset and "WindowWidth" in dataset))
        self.assertIn(("MONOCHROME2", 16, True), kinds)
        self.assertIn("MONOCHROME1", {kind[0] for kind in kinds})
        self.assertIn(("RGB", 8), {kind[:2] for kind in kinds})
        self.assertIn(("MONOCHROME2", 8), {kind[:2] for kind in kinds})

    def test_exactly_one_object_without_pixel_data(self):
        withoutPixels = [dataset for dataset in self.datasets.values() if "PixelData" not in dataset]
        self.assertEqual(len(withoutPixels), 1)
        self.assertEqual(withoutPixels[0].Modality, "SR")


class ToolRefusals(unittest.TestCase):
    def test_bad_command_lines_are_refused(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-store-") as temp:
            regularFile = os.path.join(temp, "a-file")
            with open(regularFile, "w") as stream:
                stream.write("not a folder\n")
            cases = [
                ("no argument", []),
                ("two arguments", [os.path.join(temp, "one"), os.path.join(temp, "two")]),
                ("unknown option", ["--colour"]),
                ("output is a regular file", [regularFile]),
            ]
            for label, arguments in cases:
                with self.subTest(label):
                    completed = RunTool(arguments)
                    self.assertNotEqual(completed.returncode, 0)
                    self.assertIn(b"make-sample-store:", completed.stderr)
                    self.assertEqual(completed.stdout, b"")
            self.assertEqual(sorted(os.listdir(temp)), ["a-file"])

    def test_help_is_no_failure(self):
        completed = RunTool(["--help"])
        self.assertEqual(completed.returncode, 0)
        self.assertIn(b"OUTPUT_DIR", completed.stdout)


if __name__ == "__main__":
    unittest.main()
