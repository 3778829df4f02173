"""The host's HTTP as clients use it: pipelined requests, byte ranges, HEAD,
a big answer to a slow reader, a stop that lets a running answer end but
takes no new request, and
plugin callbacks running side by side without holding up other requests."""

import concurrent.futures
import email.utils
import http.client
import os
import signal
import socket
import struct
import tempfile
import time
import unittest

import numpy
import pydicom

import hosttools

IDLE_TIMEOUT = 2  # seconds of silence, the host's --idle-timeout in these tests
MINIMUM_READ_RATE = 1000  # bytes a second: a reader at least this fast keeps its answer


def WriteBigObject(directory, template, megabytes):
    """A copy of template with fresh UIDs and about `megabytes` of 16-bit
    pixels; returns its path."""
    dataset = pydicom.dcmread(template)
    side = int((megabytes * 1024 * 1024 / 2) ** 0.5)
    dataset.Rows = dataset.Columns = side
    dataset.SamplesPerPixel = 1
    dataset.PhotometricInterpretation = "MONOCHROME2"
    dataset.BitsAllocated = dataset.BitsStored = 16
    dataset.HighBit = 15
    dataset.PixelRepresentation = 0
    for keyword in ("PlanarConfiguration", "NumberOfFrames"):
        if keyword in dataset:
            delattr(dataset, keyword)
    dataset.PixelData = (numpy.arange(side * side, dtype="<u2") * 7).tobytes()
    dataset.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
    for keyword in ("StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID"):
        setattr(dataset, keyword, getattr(dataset, keyword) + ".77")
    dataset.file_meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    path = os.path.join(directory, "big.dcm")
    dataset.save_as(path, write_like_original=False)
    return path


def SlowDownload(port, target, bytesPerSecond, onHalf=None, slowSeconds=None,
                 receiveBuffer=64 * 1024, chunk=64 * 1024):
    """GET target reading at most bytesPerSecond (for the first slowSeconds,
    then at full speed, when given), chunk bytes at a time, through a small
    receive buffer so the host's writes wait on the reader; returns (status,
    body, seconds). onHalf runs once half the body has arrived."""
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receiveBuffer is not None:  # None: the kernel's own, which grows as it likes
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receiveBuffer)
    connection.settimeout(hosttools.HTTP_TIMEOUT)
    connection.connect(("127.0.0.1", port))
    start = time.monotonic()
    try:
        connection.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % target).encode())
        stream = connection.makefile("rb")
        answer = http.client.HTTPResponse(hosttools._SocketLike(stream))
        answer.begin()
        length = int(answer.getheader("Content-Length"))
        slowStart = time.monotonic()
        parts = []
        received = 0
        halfDone = False
        while received < length:
            part = answer.read(min(chunk, length - received))
            if not part:
                break
            parts.append(part)
            received += len(part)
            if onHalf is not None and not halfDone and received >= length // 2:
                halfDone = True
                onHalf()
            if slowSeconds is None or time.monotonic() - start < slowSeconds:
                # Paced by the clock, so that a late wake-up is made up.
                time.sleep(max(0.0, slowStart + received / bytesPerSecond - time.monotonic()))
        return answer.status, b"".join(parts), time.monotonic() - start
    finally:
        connection.close()


class HttpLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-http-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.samples = hosttools.SamplesByPath(cls.temp.name)
        cls.host = hosttools.Host(cls.temp.name, extraArguments=["--threads", "4"]).Start()
        cls.instances = {entry.sopUID: entry.instanceId for entry in hosttools.WalkStore(cls.host)}

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def Expected(self, target):
        answer = self.host.Get(target)
        self.assertEqual(200, answer.status, target)
        return answer.body

    def test_pipelined_requests_are_all_answered_in_order(self):
        targets = []
        for sample in self.samples:
            targets.append(hosttools.WadoTarget(sample))
            targets.append("/instances/%s" % self.instances[sample.sopUID])
        expected = {target: self.Expected(target) for target in targets}
        for count in (3, 20):
            with self.subTest(count=count):
                chosen = [targets[i % len(targets)] for i in range(count)]
                data = b"".join(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % t.encode() for t in chosen)
                with socket.create_connection(("127.0.0.1", self.host.port),
                                              timeout=hosttools.HTTP_TIMEOUT) as connection:
                    connection.sendall(data)  # one write
                    answers = hosttools.ReadAnswers(connection, count)
                self.assertEqual(count, len(answers))
                for target, answer in zip(chosen, answers):
                    self.assertEqual(200, answer.status)
                    self.assertEqual(expected[target], answer.body, target)

    def test_a_request_then_a_half_close_is_answered_then_closed(self):
        # A client may shut its sending side once its request is out, as
        # HTTP/1.0 tools do; it still reads. Every route answers it whole,
        # the plugin's among them, and then closes the connection.
        sample = self.samples[0]
        instance = self.instances[sample.sopUID]
        targets = ["/", "/studies", "/instances/%s" % instance, "/instances/%s/file" % instance,
                   "/instances/%s/preview" % instance, hosttools.WadoTarget(sample),
                   hosttools.WadoTarget(sample, "image/jpg")]
        processing = hosttools.PluginLine("WARNING", "Processing a WADO request")
        for version in ("HTTP/1.0", "HTTP/1.1"):
            for target in targets:
                with self.subTest(version=version, target=target):
                    expected = self.Expected(target)
                    mark = self.host.Mark()
                    with socket.create_connection(("127.0.0.1", self.host.port),
                                                  timeout=hosttools.HTTP_TIMEOUT) as connection:
                        connection.sendall(("GET %s %s\r\nHost: x\r\n\r\n" % (target, version)).encode())
                        connection.shutdown(socket.SHUT_WR)
                        # Read to the end: a host that keeps the connection
                        # open fails with a time-out.
                        data = b""
                        while True:
                            part = connection.recv(65536)
                            if not part:
                                break
                            data += part
                    head, _, body = data.partition(b"\r\n\r\n")
                    self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head[:80])
                    self.assertEqual(expected, body)
                    if target.startswith("/wado"):
                        self.host.WaitFor(lambda lines: processing in lines, since=mark)

    def test_single_byte_ranges(self):
        sample = self.samples[0]
        whole = hosttools.ReadBytes(sample.path)
        size = len(whole)
        cases = [
            # (Range, status, the bytes expected, Content-Range)
            ("bytes=0-131", 206, whole[:132], "bytes 0-131/%d" % size),
            ("bytes=128-", 206, whole[128:], "bytes 128-%d/%d" % (size - 1, size)),
            ("bytes=-100", 206, whole[-100:], "bytes %d-%d/%d" % (size - 100, size - 1, size)),
            ("bytes=10-%d" % (size * 2), 206, whole[10:], "bytes 10-%d/%d" % (size - 1, size)),
            ("bytes=%d-" % size, 416, None, "bytes */%d" % size),
            ("bytes=%d-%d" % (size + 5, size + 9), 416, None, "bytes */%d" % size),
            ("bytes=-0", 416, None, "bytes */%d" % size),
            # Not one range the host serves: the whole answer.
            ("bytes=0-1,5-9", 200, whole, None),
            ("bytes=9-5", 200, whole, None),
            ("lines=0-3", 200, whole, None),
        ]
        targets = [("wado", hosttools.WadoTarget(sample)),
                   ("file", "/instances/%s/file" % self.instances[sample.sopUID])]
        for label, target in targets:
            for header, status, body, contentRange in cases:
                with self.subTest(target=label, range=header):
                    answer = self.host.Request("GET", target, {"Range": header})
                    self.assertEqual(status, answer.status)
                    self.assertEqual(contentRange, answer.headers.get("Content-Range"))
                    if body is not None:
                        self.assertEqual(body, answer.body)
                        self.assertEqual(str(len(body)), answer.headers.get("Content-Length"))
                    if status == 200:
                        self.assertEqual("bytes", answer.headers.get("Accept-Ranges"))

    def test_validators_and_conditional_requests(self):
        sample = self.samples[0]
        whole = hosttools.ReadBytes(sample.path)
        targets = [("file", "/instances/%s/file" % self.instances[sample.sopUID]),
                   ("wado", hosttools.WadoTarget(sample)),
                   ("jpeg", hosttools.WadoTarget(sample, "image/jpg"))]
        for label, target in targets:
            with self.subTest(target=label):
                first = self.host.Request("GET", target)
                tag = first.headers.get("ETag")
                self.assertRegex(tag or "", r'^"[0-9a-f-]+"$')
                self.assertEqual(tag, self.host.Request("GET", target).headers.get("ETag"))
                for header in (tag, "W/" + tag, '"other", ' + tag, "*"):
                    answer = self.host.Request("GET", target, {"If-None-Match": header})
                    self.assertEqual((304, b"", tag), (answer.status, answer.body, answer.headers.get("ETag")),
                                     header)
                answer = self.host.Request("GET", target, {"If-None-Match": '"other"'})
                self.assertEqual((200, first.body), (answer.status, answer.body))
                ranged = {"Range": "bytes=0-9", "If-Range": tag}
                answer = self.host.Request("GET", target, ranged)
                self.assertEqual((206, first.body[:10]), (answer.status, answer.body))
                # Another version's validator: the whole answer, never a part.
                for other in ('"nope"', "W/" + tag, "Mon, 01 Jan 2001 00:00:00 GMT"):
                    answer = self.host.Request("GET", target, {"Range": "bytes=0-9", "If-Range": other})
                    self.assertEqual((200, first.body), (answer.status, answer.body), other)
        # A file also has its modification time. A date in If-Range is no
        # strong validator (a rewrite may keep it): the whole file.
        fileAnswer = self.host.Request("GET", targets[0][1])
        self.assertEqual(whole, fileAnswer.body)
        modified = fileAnswer.headers.get("Last-Modified")
        self.assertEqual(email.utils.formatdate(int(os.stat(sample.path).st_mtime), usegmt=True), modified)
        answer = self.host.Request("GET", targets[0][1], {"Range": "bytes=0-9", "If-Range": modified})
        self.assertEqual((200, whole), (answer.status, answer.body))
        self.assertIsNone(answer.headers.get("Content-Range"))

    def Routes(self):
        """(name, target, whether it sends Last-Modified) for each route."""
        sample = self.samples[0]
        instance = self.instances[sample.sopUID]
        return [("browse page", "/", False),
                ("studies", "/studies", False),
                ("instance", "/instances/%s" % instance, False),
                ("file", "/instances/%s/file" % instance, True),
                ("preview", "/instances/%s/preview" % instance, False),
                ("wado dicom", hosttools.WadoTarget(sample), False),
                ("wado jpeg", hosttools.WadoTarget(sample, "image/jpg"), False)]

    def test_preconditions(self):
        past = "Mon, 01 Jan 2001 00:00:00 GMT"
        future = "Fri, 01 Jan 2100 00:00:00 GMT"
        for name, target, dated in self.Routes():
            with self.subTest(route=name):
                first = self.host.Request("GET", target)
                self.assertEqual(200, first.status)
                tag = first.headers.get("ETag")
                modified = first.headers.get("Last-Modified")
                self.assertEqual(dated, modified is not None)
                cases = [
                    # (headers, status)
                    ({"If-Match": '"nope"'}, 412),
                    ({"If-Match": "W/" + tag}, 412),  # compared strongly
                    ({"If-Match": '"a", "b"'}, 412),
                    ({"If-Match": tag}, 200),
                    ({"If-Match": '"nope", ' + tag}, 200),
                    ({"If-Match": "*"}, 200),
                    ({"If-Match": '"nope"', "If-None-Match": tag}, 412),
                    ({"If-Match": '"nope"', "Range": "bytes=0-9"}, 412),
                    # Where a date is sent, one before it fails; elsewhere
                    # there is no date to compare and the header is ignored.
                    ({"If-Unmodified-Since": past}, 412 if dated else 200),
                    ({"If-Unmodified-Since": future}, 200),
                    ({"If-Unmodified-Since": "not a date"}, 200),
                    # If-Match, when sent, decides alone.
                    ({"If-Match": tag, "If-Unmodified-Since": past}, 200),
                ]
                if dated:
                    cases.append(({"If-Unmodified-Since": modified}, 200))
                for headers, status in cases:
                    for method in ("GET", "HEAD"):
                        with self.subTest(headers=headers, method=method):
                            answer = self.host.Request(method, target, headers)
                            self.assertEqual(status, answer.status, answer.body[:200])
                            if status == 200 and method == "GET" and "Range" not in headers:
                                self.assertEqual(first.body, answer.body)
                            if status == 412:
                                self.assertNotIn(b"DICM", answer.body)

    def test_preconditions_of_other_methods(self):
        sample = self.samples[0]
        target = hosttools.WadoTarget(sample)
        processing = hosttools.PluginLine("WARNING", "Processing a WADO request")
        cases = [
            # (method, target, headers, status)
            ("POST", target, {"If-Match": '"nope"'}, 412),
            ("DELETE", target, {"If-Match": '"nope"'}, 412),
            ("POST", "/studies", {"If-Match": '"nope"'}, 404),
            ("GET", "/no/such/route", {"If-Match": '"nope"'}, 404),
        ]
        for method, path, headers, status in cases:
            with self.subTest(method=method, target=path):
                answer, lines = self.host.PluginLinesOf(
                    lambda: self.host.Request(method, path, headers))
                self.assertEqual(status, answer.status, answer.body[:200])
                # What a failed condition refuses is never done.
                self.assertNotIn(processing, lines)

    def test_an_encoded_slash_does_not_split_a_segment(self):
        sample = self.samples[0]
        instance = self.instances[sample.sopUID]
        cases = [
            ("/instances/%s/file" % instance, 200),
            ("/instances/%s%%2Ffile" % instance, 404),
            ("/instances/%s%%2ffile" % instance, 404),
            ("/instances%%2F%s" % instance, 404),
            ("/studies%2F", 404),
            ("/%73tudies", 200),
            ("/instances/%s/fil%%65" % instance, 200),
        ]
        for target, status in cases:
            with self.subTest(target=target):
                answer = self.host.Request("GET", target)
                self.assertEqual(status, answer.status)
                if status == 404:
                    self.assertNotIn(b"DICM", answer.body)

    def test_head_answers_headers_without_a_body(self):
        sample = self.samples[0]
        size = len(hosttools.ReadBytes(sample.path))
        target = hosttools.WadoTarget(sample)
        cases = [({}, 200, size), ({"Range": "bytes=0-131"}, 206, 132)]
        for headers, status, length in cases:
            with self.subTest(headers=headers):
                answer = self.host.Request("HEAD", target, headers)
                self.assertEqual(status, answer.status)
                self.assertEqual(str(length), answer.headers.get("Content-Length"))
                self.assertEqual("application/dicom", answer.headers.get("Content-Type"))
                self.assertEqual(b"", answer.body)


class SlowCallbacks(unittest.TestCase):
    def test_callbacks_run_at_once_and_hold_up_nothing_else(self):
        slowPlugin = hosttools.ProgramPath("KELVANE_SLOW_PLUGIN")
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-slow-") as store:
            hosttools.WriteGeneratedStore(store)
            with hosttools.Host(store, plugins=[hosttools.PluginLibrary(), slowPlugin],
                                extraArguments=["--threads", "6"]) as host:
                with concurrent.futures.ThreadPoolExecutor(4) as pool:
                    waiting = [pool.submit(host.Get, "/slow") for _ in range(4)]
                    for _ in range(600):  # until all four wait, 30 s at most
                        if host.Get("/inside").body == b"4":
                            break
                        time.sleep(0.05)
                    self.assertEqual(b"4", host.Get("/inside").body)
                    # Four callbacks wait; the other workers and the event
                    # loops still serve everything else.
                    for _ in range(10):
                        self.assertEqual(200, host.Get("/studies").status)
                    self.assertFalse(any(future.done() for future in waiting))
                    self.assertEqual(b"released", host.Get("/release").body)
                    answers = [future.result() for future in waiting]
                self.assertEqual([(200, b"released, 4 at once")] * 4,
                                 [(answer.status, answer.body) for answer in answers])


class Lanes(unittest.TestCase):
    """One worker for the plugins and previews, held by a waiting callback."""

    WAITING = "WARNING [slow-plugin] Waiting"

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-lanes-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.sample = hosttools.SamplesByPath(cls.temp.name)[0]
        plugins = [hosttools.PluginLibrary(), hosttools.ProgramPath("KELVANE_SLOW_PLUGIN")]
        cls.host = hosttools.Host(cls.temp.name, plugins=plugins, extraArguments=["--threads", "1"]).Start()
        cls.instance = {e.sopUID: e.instanceId for e in hosttools.WalkStore(cls.host)}[cls.sample.sopUID]

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def HoldTheWorker(self, pool, seconds):
        mark = self.host.Mark()
        waiting = pool.submit(self.host.Get, "/slow", "seconds=%d" % seconds)
        self.host.WaitForLine(self.WAITING, since=mark)
        return waiting

    def test_quick_routes_never_wait_behind_a_plugin(self):
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            waiting = self.HoldTheWorker(pool, 5)
            for target in ("/studies", "/", "/instances/%s" % self.instance,
                           "/instances/%s/file" % self.instance):
                with self.subTest(target):
                    self.assertEqual(200, self.host.Get(target).status)
            self.assertFalse(waiting.done())
            self.assertEqual(200, waiting.result().status)

    def test_work_for_a_client_that_left_is_not_started(self):
        jpeg = hosttools.WadoTarget(self.sample, "image/jpg")
        request = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % jpeg).encode()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            waiting = self.HoldTheWorker(pool, 3)
            mark = self.host.Mark()
            # Ten previews queued behind the waiting callback, their clients
            # gone before their turn: reset, as only a reset tells a client
            # that left from one that has shut its sending side and still
            # reads.
            for _ in range(10):
                with socket.create_connection(("127.0.0.1", self.host.port), timeout=10) as c:
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    c.sendall(request)
            self.assertEqual(200, waiting.result().status)
        answer = self.host.Get(jpeg)
        self.assertEqual((200, "image/jpg"), (answer.status, answer.contentType))
        processing = hosttools.PluginLine("WARNING", "Processing a WADO request")
        lines = self.host.WaitFor(lambda lines: processing in lines, since=mark)
        self.assertEqual(1, lines.count(processing))


class SlowReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-slow-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        template = hosttools.SamplesByPath(cls.temp.name)[0]
        cls.path = WriteBigObject(cls.temp.name, template.path, 30)
        cls.big = hosttools.ReadSample(cls.path)
        cls.bytes = hosttools.ReadBytes(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def Host(self, store=None):
        return hosttools.Host(store or self.temp.name, extraArguments=["--idle-timeout", str(IDLE_TIMEOUT)])

    def test_big_answer_to_a_2_mb_per_second_reader_completes(self):
        # 8 MB at 2 MB/s takes 4 s, longer than the idle timeout: only a
        # total deadline on the answer could cut it.
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-slow-") as store:
            big = hosttools.ReadSample(WriteBigObject(store, self.path, 8))
            expected = hosttools.ReadBytes(big.path)
            with self.Host(store) as host:
                status, body, seconds = SlowDownload(host.port, hosttools.WadoTarget(big),
                                                     2 * 1024 * 1024)
        print("\nslow reader: %d of %d bytes in %.1f s" % (len(body), len(expected), seconds))
        self.assertEqual(200, status)
        self.assertEqual(len(expected), len(body))
        self.assertTrue(body == expected, "the answer differs from the file")

    def test_a_reader_at_the_minimum_rate_keeps_its_answer(self):
        # A reader's window opens only once a good part of its receive buffer
        # is free (on loopback a 64 KiB segment), so at this rate no byte is
        # acknowledged for far longer than the idle timeout; yet it takes
        # half again the minimum rate, which keeps its answer, on the file
        # route as on the plugin's. Then it reads the rest at full speed; a
        # cut answer shows as short.
        # The answer is far larger than what the kernel buffers on both sides.
        slowSeconds = 3 * IDLE_TIMEOUT
        rate = MINIMUM_READ_RATE * 3 // 2
        with self.Host() as host:
            instance = {e.sopUID: e.instanceId for e in hosttools.WalkStore(host)}[self.big.sopUID]
            for target in (hosttools.WadoTarget(self.big), "/instances/%s/file" % instance):
                with self.subTest(target=target):
                    status, body, seconds = SlowDownload(host.port, target, rate, slowSeconds=slowSeconds,
                                                         receiveBuffer=None, chunk=512)
                    print("\n%d B/s reader for %d s: %d of %d bytes in %.1f s"
                          % (rate, slowSeconds, len(body), len(self.bytes), seconds))
                    self.assertEqual(200, status)
                    self.assertEqual(len(self.bytes), len(body))
                    self.assertTrue(body == self.bytes, "the answer differs from the file")

    def test_a_20_kb_per_second_reader_keeps_its_answer(self):
        # The host writes far faster than this reader takes: for longer than
        # the idle timeout the socket is full, yet the reader makes progress.
        # Then it reads the rest at full speed; a cut answer shows as short.
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-slow-") as store:
            big = hosttools.ReadSample(WriteBigObject(store, self.path, 8))
            expected = hosttools.ReadBytes(big.path)
            with self.Host(store) as host:
                status, body, seconds = SlowDownload(host.port, hosttools.WadoTarget(big), 20 * 1000,
                                                     slowSeconds=IDLE_TIMEOUT + 5)
        print("\n20 kB/s reader for %d s: %d of %d bytes in %.1f s"
              % (IDLE_TIMEOUT + 5, len(body), len(expected), seconds))
        self.assertEqual(200, status)
        self.assertEqual(len(expected), len(body))
        self.assertTrue(body == expected, "the answer differs from the file")

    def test_an_answer_nobody_reads_is_cut_after_the_idle_time(self):
        # What the client took before it stopped is waited for at the
        # minimum rate besides the idle time: with a small receive buffer,
        # which bounds what it can take unread, that is a few seconds.
        with self.Host() as host:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as c:
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                receiveBuffer = c.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)  # as the kernel set it
                c.settimeout(hosttools.HTTP_TIMEOUT)
                c.connect(("127.0.0.1", host.port))
                c.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % hosttools.WadoTarget(self.big)).encode())
                time.sleep(IDLE_TIMEOUT + receiveBuffer / MINIMUM_READ_RATE + 3)
                received = 0
                try:
                    while True:
                        part = c.recv(1024 * 1024)
                        if not part:
                            break
                        received += len(part)
                except ConnectionResetError:
                    pass
            # What the kernel had buffered arrives; the rest never does.
            self.assertLess(received, len(self.bytes) // 2)
            self.assertEqual(200, host.Get("/studies").status)

    def test_sigterm_lets_a_running_answer_finish(self):
        host = hosttools.Host(self.temp.name)
        waiting = None
        try:
            host.Start()
            # A keep-alive connection, idle when the stop comes.
            waiting = http.client.HTTPConnection("127.0.0.1", host.port, timeout=hosttools.HTTP_TIMEOUT)
            waiting.request("GET", "/studies")
            studies = waiting.getresponse().read()
            late = []

            def StopNow():
                mark = host.Mark()
                host.process.send_signal(signal.SIGTERM)
                host.WaitForLine("INFO [host] Stopping on SIGTERM", since=mark)
                time.sleep(0.5)  # past the start of the stop, not a speed check
                try:
                    socket.create_connection(("127.0.0.1", host.port), timeout=5).close()
                    late.append("a new connection was accepted")
                except ConnectionRefusedError:
                    pass
                waiting.request("GET", "/studies")
                answer = waiting.getresponse()
                late.append((answer.status, answer.getheader("Connection"), answer.read()))

            status, body, _ = SlowDownload(host.port, hosttools.WadoTarget(self.big),
                                           8 * 1024 * 1024, onHalf=StopNow)
            self.assertEqual(200, status)
            self.assertTrue(body == self.bytes, "the answer was cut or differs from the file")
            # No new connection is taken; a request on one open before the
            # stop is refused, and its connection closed after it.
            self.assertEqual([(503, "close", b"The host is stopping\n")], late)
            self.assertTrue(studies)
            # Told once already: the host ends by itself once the answer is
            # sent, which with a small send buffer is when it is nearly read.
            host.process.wait(timeout=hosttools.STOP_TIMEOUT)
            self.assertEqual(0, host.Stop())
            lines = host.Lines()
            self.assertIn("INFO [host] Stopped", lines)
            self.assertIn(hosttools.PluginLine("WARNING", "Finalizing WADO sample"), lines)
        finally:
            if waiting is not None:
                waiting.close()
            host.Cleanup()


if __name__ == "__main__":
    unittest.main()
