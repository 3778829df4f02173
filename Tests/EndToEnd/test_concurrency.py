"""Many clients at once: every one gets its own, correct answer."""

import tempfile
import threading
import unittest

import hosttools
from hosttools import PluginLine

CLIENTS = 20
REQUESTS_PER_CLIENT = 6


class ConcurrentClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-concurrency-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.samples = hosttools.SamplesByPath(cls.temp.name)
        cls.files = {sample.sopUID: hosttools.ReadBytes(sample.path) for sample in cls.samples}
        cls.host = hosttools.Host(cls.temp.name, extraArguments=["--threads", "8"]).Start()

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

    def Plan(self, client):
        """Requests of one client: mostly DICOM answers of varying objects,
        with a refusal among them."""
        plan = []
        for step in range(REQUESTS_PER_CLIENT):
            sample = self.samples[(client * 3 + step) % len(self.samples)]
            if (client + step) % 5 == 4:
                plan.append((sample, "2.25.1"))  # an object that does not exist
            else:
                plan.append((sample, sample.sopUID))
        return plan

    def test_twenty_clients_at_once(self):
        failures = []
        failuresLock = threading.Lock()
        start = threading.Barrier(CLIENTS, timeout=hosttools.START_TIMEOUT)

        def Client(client):
            try:
                start.wait()
                for sample, objectUID in self.Plan(client):
                    answer = self.host.Wado(sample.studyUID, sample.seriesUID, objectUID,
                                            "application/dicom")
                    if objectUID == sample.sopUID:
                        good = (answer.status == 200 and answer.contentType == "application/dicom"
                                and answer.body == self.files[sample.sopUID])
                    else:
                        good = answer.status == 400
                    if not good:
                        with failuresLock:
                            failures.append("client %d, %s: status %d, %d bytes"
                                            % (client, objectUID, answer.status, len(answer.body)))
            except Exception as error:  # reported below, with the client's number
                with failuresLock:
                    failures.append("client %d: %r" % (client, error))

        mark = self.host.Mark()
        threads = [threading.Thread(target=Client, args=(client,)) for client in range(CLIENTS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=hosttools.HTTP_TIMEOUT * REQUESTS_PER_CLIENT)
        self.assertFalse([thread for thread in threads if thread.is_alive()], "clients still running")
        self.assertEqual(failures, [])

        # Every request was logged once, and no two lines ran into each other.
        total = CLIENTS * REQUESTS_PER_CLIENT
        refused = sum(1 for client in range(CLIENTS) for sample, uid in self.Plan(client)
                      if uid != sample.sopUID)
        processing = PluginLine("WARNING", "Processing a WADO request")
        notFound = PluginLine("ERROR", "Unable to find this instance in the Kelvane store")
        lines = self.host.WaitFor(lambda lines: lines.count(processing) >= total
                                  and lines.count(notFound) >= refused, since=mark)
        self.assertEqual(lines.count(processing), total)
        self.assertEqual(lines.count(notFound), refused)
        for line in lines:
            self.assertIsNotNone(hosttools.LOG_LINE.match(line), line)


if __name__ == "__main__":
    unittest.main()
