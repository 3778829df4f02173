"""The host's process in trouble: a full disk, a working directory that is
gone, a stop while requests run. Every request is answered correctly or
refused cleanly, no scratch file stays, and the next request works."""

import concurrent.futures
import os
import shutil
import tempfile
import unittest

import hosttools
import faulttools


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-faults-")
        cls.store = os.path.join(cls.temp.name, "store")
        os.mkdir(cls.store)
        hosttools.WriteGeneratedStore(cls.store)
        cls.samples = hosttools.SamplesByPath(cls.store)
        cls.images = [s for s in cls.samples if s.hasPixels]

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def Dicom(self, host, sample):
        return host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID, "application/dicom")

    def Jpeg(self, host, sample):
        return host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID)

    def AssertServes(self, host):
        sample = self.images[0]
        dicom = self.Dicom(host, sample)
        self.assertEqual((200, hosttools.ReadBytes(sample.path)), (dicom.status, dicom.body))
        jpeg = self.Jpeg(host, sample)
        self.assertEqual(200, jpeg.status)
        self.assertEqual(b"\xff\xd8", jpeg.body[:2])


class FullDisk(Fixture):
    def test_jpeg_refused_while_the_scratch_file_cannot_be_written(self):
        original = os.environ["KELVANE_HOST"]
        os.environ["KELVANE_HOST"] = faulttools.LimitedHost(self.temp.name, 64)
        try:
            with hosttools.Host(self.store) as host:
                for sample in self.images:
                    with self.subTest(sample.path):
                        mark = host.Mark()
                        self.assertEqual(400, self.Jpeg(host, sample).status)
                        lines = host.WaitFor(lambda lines: any("Unable to write to temporary file" in line
                                                               for line in lines), mark)
                        self.assertEqual([], faulttools.ScratchFiles(host), lines)
                        # Answers that need no file still work.
                        self.assertEqual(200, self.Dicom(host, sample).status)
        finally:
            os.environ["KELVANE_HOST"] = original


class WorkingDirectoryGone(Fixture):
    def test_jpeg_refused_while_dicom_still_served(self):
        # The process keeps the removed directory as its working directory:
        # nothing can be created there again.
        with hosttools.Host(self.store) as host:
            shutil.rmtree(host.workDir)
            for sample in self.images[:3]:
                with self.subTest(sample.path):
                    mark = host.Mark()
                    self.assertEqual(400, self.Jpeg(host, sample).status)
                    host.WaitFor(lambda lines: any("Unable to create the temporary file" in line
                                                   for line in lines), mark)
                    dicom = self.Dicom(host, sample)
                    self.assertEqual((200, hosttools.ReadBytes(sample.path)), (dicom.status, dicom.body))


class StopWhileBusy(Fixture):
    def test_running_requests_finish_and_the_host_exits_cleanly(self):
        host = hosttools.Host(self.store, extraArguments=["--threads", "8"]).Start()
        try:
            def Request(i):
                sample = self.images[i % len(self.images)]
                try:
                    answer = self.Jpeg(host, sample) if i % 2 else self.Dicom(host, sample)
                except (ConnectionError, OSError):
                    return None  # not accepted any more: the host is stopping
                if answer.status == 503:
                    # Reached the host after its running requests had finished.
                    return (503, answer.body)
                return answer.status

            with concurrent.futures.ThreadPoolExecutor(16) as pool:
                futures = [pool.submit(Request, i) for i in range(200)]
                code = host.Stop()
                statuses = [f.result() for f in futures]
            self.assertEqual(0, code)
            # Whatever was answered was answered properly: served, or refused
            # as the README says a stopping host refuses.
            self.assertEqual(set(), set(s for s in statuses if s is not None) -
                             {200, (503, b"The host is stopping\n")})
            self.assertEqual([], faulttools.ScratchFiles(host))
            self.assertFalse(any("not properly finalized" in line for line in host.Lines()), host.Lines())
        finally:
            host.Cleanup()

        with hosttools.Host(self.store) as again:
            self.AssertServes(again)


if __name__ == "__main__":
    unittest.main()
