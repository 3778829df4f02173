"""Large answers: store files sent from their descriptor as the client takes
them, and plugin answers, which must be held while sent, bounded together by
--answer-memory; previews whose header asks for more than all previews may
take together, refused before any pixel is decoded.
"""

import os
import re
import shutil
import socket
import tempfile
import threading
import time
import unittest
import warnings

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import JPEGBaseline8Bit, generate_uid

import hosttools

PYDICOM_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
# Larger than the loopback socket buffers of both ends together, so that an
# answer nobody reads stays with the host.
LARGE = 24 * 1024 * 1024
REFUSED = re.compile(r"^WARNING \[host\] Refusing a plugin answer of \d+ bytes with 503")


def WriteLargeObject(path, padding, sop=None):
    """pydicom's CT_small.dcm with padding bytes after its pixel data: a
    large file whose header is as small as ever."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(os.path.join(PYDICOM_FILES, "CT_small.dcm"))
    if sop is not None:
        dataset.SOPInstanceUID = sop
        dataset.file_meta.MediaStorageSOPInstanceUID = sop
    dataset.add_new(0xFFFCFFFC, "OB", bytes(range(256)) * (padding // 256))
    dataset.save_as(path, write_like_original=True)


def Connect(port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    return connection


def SendGet(connection, target):
    connection.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode("ascii"))


class LargeAnswers(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-large-")
        cls.path = os.path.join(cls.temp.name, "large.dcm")
        WriteLargeObject(cls.path, LARGE)
        cls.bytes = hosttools.ReadBytes(cls.path)
        cls.host = hosttools.Host(cls.temp.name, extraArguments=["--answer-memory", "40M"]).Start()
        (cls.entry,) = hosttools.WalkStore(cls.host)
        cls.file = "/instances/%s/file" % cls.entry.instanceId
        cls.wado = hosttools.WadoTarget(cls.entry)

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def test_a_large_file_is_served_whole_in_ranges_and_to_head(self):
        for target in (self.file, self.wado):
            with self.subTest(target=target):
                answer = self.host.Request("GET", target)
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.body == self.bytes)
        part = self.host.Request("GET", self.file, {"Range": "bytes=1000000-1999999"})
        self.assertEqual(part.status, 206)
        self.assertTrue(part.body == self.bytes[1000000:2000000])
        tail = self.host.Request("GET", self.file, {"Range": "bytes=-10"})
        self.assertEqual(tail.status, 206)
        self.assertEqual(tail.body, self.bytes[-10:])
        head = self.host.Request("HEAD", self.file)
        self.assertEqual(head.status, 200)
        self.assertEqual(head.headers["Content-Length"], str(len(self.bytes)))

    def test_plugin_answers_beyond_the_answer_memory_get_503(self):
        # One held answer of 24 MiB fits the 40 MiB; a second does not.
        mark = self.host.Mark()
        holder = Connect(self.host.port)
        try:
            SendGet(holder, self.wado)
            holder.recv(1)  # the answer is made and being sent
            refused = [self.host.Request("GET", self.wado) for _ in range(3)]
            for answer in refused:
                self.assertEqual(answer.status, 503)
                self.assertEqual(answer.headers["Retry-After"], "1")
            # Store files are not held, so they are not bound by it.
            self.assertEqual(self.host.Request("GET", self.file).status, 200)
        finally:
            holder.close()
        # Once the held answer is gone, plugin answers are sent again.
        deadline = time.monotonic() + 10
        while True:
            answer = self.host.Request("GET", self.wado)
            if answer.status == 200 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(answer.status, 200)
        self.assertTrue(answer.body == self.bytes)
        lines = [line for line in self.host.Lines(mark) if REFUSED.match(line)]
        # Three refusals in well under a second or two: logged once or twice.
        self.assertIn(len(lines), (1, 2), lines)


class FileWrittenWhileSent(unittest.TestCase):

    def test_an_in_place_write_cuts_the_answer_off(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-large-") as store:
            path = os.path.join(store, "large.dcm")
            WriteLargeObject(path, LARGE)
            original = hosttools.ReadBytes(path)
            other = os.path.join(store, "other.tmp")
            WriteLargeObject(other, LARGE, sop="1.2.3.4.5.6.7.8.9")
            otherBytes = hosttools.ReadBytes(other)
            os.remove(other)
            with hosttools.Host(store) as host:
                (entry,) = hosttools.WalkStore(host)
                mark = host.Mark()
                reader = Connect(host.port)
                try:
                    SendGet(reader, "/instances/%s/file" % entry.instanceId)
                    received = reader.recv(65536)
                    # Another object written into the file while it is sent.
                    with open(path, "r+b") as stream:
                        stream.write(otherBytes)
                    reader.settimeout(30)
                    while True:
                        piece = reader.recv(1024 * 1024)
                        if not piece:
                            break
                        received += piece
                finally:
                    reader.close()
                body = received[received.index(b"\r\n\r\n") + 4:]
                self.assertLess(len(body), len(original))
                self.assertTrue(original.startswith(body), "bytes of another version were sent")
                host.WaitFor(lambda lines: any("Cutting off the store file " + path in line
                                               for line in lines), since=mark)


def WriteHugeJpegHeader(path, rows, columns, samples):
    """A JPEG Secondary Capture whose header names rows x columns pixels and
    whose one fragment is no JPEG at all: only its header can be judged."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = JPEGBaseline8Bit
    dataset = Dataset()
    dataset.file_meta = meta
    dataset.SOPClassUID = meta.MediaStorageSOPClassUID
    dataset.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    dataset.StudyInstanceUID = generate_uid()
    dataset.SeriesInstanceUID = generate_uid()
    dataset.Modality = "OT"
    dataset.Rows = rows
    dataset.Columns = columns
    dataset.SamplesPerPixel = samples
    dataset.PhotometricInterpretation = "MONOCHROME2" if samples == 1 else "YBR_FULL_422"
    if samples > 1:
        dataset.PlanarConfiguration = 0
    dataset.BitsAllocated = 8
    dataset.BitsStored = 8
    dataset.HighBit = 7
    dataset.PixelRepresentation = 0
    dataset.PixelData = encapsulate([b"\xff\xd8 not a JPEG \xff\xd9 "])
    dataset["PixelData"].VR = "OB"
    dataset["PixelData"].is_undefined_length = True
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.save_as(path, write_like_original=False)
    return dataset


class HugePreviews(unittest.TestCase):
    """A 20000 x 20000 grey preview would take gigabytes to render; the host
    says so from the header (whose pixel data no decoder could read) and
    neither route decodes anything."""

    def test_a_preview_too_large_for_the_preview_memory_is_refused_from_its_header(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-huge-") as store:
            for name, rows, columns, samples in [("grey", 20000, 20000, 1),
                                                 ("colour", 12000, 12000, 3)]:
                WriteHugeJpegHeader(os.path.join(store, name + ".dcm"), rows, columns, samples)
            with hosttools.Host(store) as host:
                for entry in hosttools.WalkStore(host):
                    with self.subTest(instance=entry.instanceId):
                        mark = host.Mark()
                        preview = host.Get("/instances/%s/preview" % entry.instanceId)
                        self.assertEqual(preview.status, 415)
                        body = preview.body.decode()
                        self.assertRegex(body, r"^Cannot render a preview of this instance: its "
                                         r"first frame of \d+ x \d+ pixels would take \d+ bytes "
                                         r"to render, more than the \d+ all previews may take "
                                         r"together\n$")
                        taken, limit = (int(n) for n in
                                        re.search(r"take (\d+) bytes.*the (\d+) all", body).groups())
                        self.assertGreater(taken, limit)
                        self.assertGreater(taken, 1024 ** 3)
                        # The log line is written apart from the answer: waited for.
                        host.WaitFor(lambda lines: any("No preview of instance " + entry.instanceId in line
                                                       for line in lines), since=mark)
                        wado = host.Wado(entry.studyUID, entry.seriesUID, entry.sopUID)
                        self.assertEqual(wado.status, 400)

    def test_previews_beyond_the_preview_memory_wait_their_turn(self):
        # Under 2M, CT_small.dcm (128 x 128, 16 bits: 1.2 MB counted) renders
        # one at a time; a 600 x 600 JPEG (2.5 MB counted) never does.
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-previews-") as store:
            shutil.copyfile(os.path.join(PYDICOM_FILES, "CT_small.dcm"), os.path.join(store, "ct.dcm"))
            large = WriteHugeJpegHeader(os.path.join(store, "large.dcm"), 600, 600, 1)
            with hosttools.Host(store, extraArguments=["--preview-memory", "2M"]) as host:
                entries = {entry.sopUID: entry for entry in hosttools.WalkStore(host)}
                refused = host.Get("/instances/%s/preview" % entries.pop(large.SOPInstanceUID).instanceId)
                self.assertEqual(refused.status, 415)
                self.assertIn("more than the 2097152 all previews may take together", refused.body.decode())
                (ct,) = entries.values()
                target = "/instances/%s/preview" % ct.instanceId
                alone = host.Get(target)
                self.assertEqual(alone.status, 200)
                answers = [None] * 12

                def Ask(index):
                    answers[index] = host.Get(target)

                askers = [threading.Thread(target=Ask, args=(i,)) for i in range(len(answers))]
                for asker in askers:
                    asker.start()
                for asker in askers:
                    asker.join()
                for answer in answers:
                    self.assertEqual(answer.status, 200)
                    self.assertTrue(answer.body == alone.body)


if __name__ == "__main__":
    unittest.main()
