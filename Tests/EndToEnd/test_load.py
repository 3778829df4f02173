"""A bounded load: 32 clients on a store of 200 instances, mixing DICOM,
JPEG, invalid and not-found requests. No wrong answer, no unexpected 5xx,
no scratch file, and the memory after the run close to that after warm-up."""

import concurrent.futures
import os
import random
import tempfile
import unittest

import hosttools
import faulttools

CLIENTS = 32
REQUESTS_PER_CLIENT = 60
COPIES = 20  # of the 10 generated files: 200 instances


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-load-")
        cls.samples = faulttools.WriteLargeStore(cls.temp.name, COPIES)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def Round(self, host, seed, count):
        """count requests chosen by seed; returns a list of problems."""
        chooser = random.Random(seed)
        problems = []
        for _ in range(count):
            sample, dicom = chooser.choice(self.samples)
            kind = chooser.choice(["dicom", "jpeg", "invalid", "missing"])
            if kind == "dicom":
                answer = host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID, "application/dicom")
                ok = answer.status == 200 and answer.body == dicom
            elif kind == "jpeg":
                answer = host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID)
                ok = (answer.status == 200 and answer.body[:2] == b"\xff\xd8") if sample.hasPixels \
                    else answer.status == 400
            elif kind == "invalid":
                answer = host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID, requestType="NOPE")
                ok = answer.status == 400
            else:
                answer = host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID + ".404")
                ok = answer.status == 400
            if not ok:
                problems.append("%s %s: %d" % (kind, sample.path, answer.status))
        return problems

    def test_many_clients_mixed_requests(self):
        self.assertGreaterEqual(len(self.samples), 200)
        with hosttools.Host(self.temp.name, extraArguments=["--threads", "8"]) as host:
            with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
                warmUp = sum(pool.map(lambda c: self.Round(host, 1000 + c, 10), range(CLIENTS)), [])
                self.assertEqual([], warmUp)
                before = faulttools.ResidentKilobytes(host.process.pid)
                problems = sum(pool.map(lambda c: self.Round(host, c, REQUESTS_PER_CLIENT), range(CLIENTS)), [])
                after = faulttools.ResidentKilobytes(host.process.pid)
            self.assertEqual([], problems)
            self.assertEqual([], faulttools.ScratchFiles(host))
            print("\nload: %d requests by %d clients; resident memory %d kB after warm-up, %d kB after"
                  % (CLIENTS * REQUESTS_PER_CLIENT, CLIENTS, before, after))
            if "ASAN_OPTIONS" not in os.environ:
                # Growth beyond a few allocator arenas would be a leak. Under
                # AddressSanitizer freed memory sits in its quarantine, and its
                # leak check at the host's exit (a non-zero code) stands in.
                self.assertLess(after, before * 1.25 + 16 * 1024)


if __name__ == "__main__":
    unittest.main()
