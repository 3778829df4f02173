"""Requests no client should send: oversized, malformed, slow or too many.
Each gets a clean 4xx or is closed, costs the host bounded memory and no
worker, and the host keeps serving afterwards."""

import multiprocessing
import os
import resource
import select
import socket
import tempfile
import threading
import time
import unittest

import faulttools
import hosttools

IDLE_TIMEOUT = 3  # seconds of silence, the class host's --idle-timeout


def RawExchange(port, data, timeout=hosttools.HTTP_TIMEOUT):
    """Sends raw bytes and returns the status of the answer (None when the
    connection closed without one)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        answer = b""
        try:
            while b"\r\n" not in answer:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except ConnectionResetError:
            pass
    if not answer.startswith(b"HTTP/1.1 "):
        return None
    return int(answer.split(b" ", 2)[1])


def ExchangeToTheEnd(port, data, timeout=hosttools.HTTP_TIMEOUT):
    """Sends raw bytes and reads until the host closes the connection; returns
    the status of the answer (None when there was none). A host that keeps
    the connection open fails with a time-out."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        answer = b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except ConnectionResetError:
            pass
    if not answer.startswith(b"HTTP/1.1 "):
        return None
    return int(answer.split(b" ", 2)[1])


def RaiseDescriptorLimit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(needed, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= needed


def HoldSilentConnections(port, sources, stop, holding, answered):
    """Keeps a silent connection open from each source address, opening a
    new one as soon as one is closed, until stop is set; counts in answered
    the connections that got an answer."""
    def Open(source):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))
        except OSError:
            return None

    held = [(source, Open(source)) for source in sources]
    holding.set()
    try:
        while not stop.is_set():
            open_ = [c for _, c in held if c is not None]
            readable, _, _ = select.select(open_, [], [], 0.05) if open_ else ([], [], [])
            for index, (source, c) in enumerate(held):
                if c is None or c in readable:
                    if c is not None:
                        try:
                            if c.recv(4096):
                                answered.value += 1
                        except OSError:
                            pass
                        c.close()
                    held[index] = (source, Open(source))
    finally:
        for _, c in held:
            if c is not None:
                c.close()


class HostileHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-hostile-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.sample = hosttools.SamplesByPath(cls.temp.name)[0]
        cls.host = hosttools.Host(cls.temp.name, extraArguments=["--threads", "4", "--idle-timeout",
                                                                 str(IDLE_TIMEOUT)]).Start()

    @classmethod
    def tearDownClass(cls):
        hosttools.StopClassHost(cls.host, cls.temp)

    def tearDown(self):
        # Whatever a case did, the next ordinary request works.
        s = self.sample
        answer = self.host.Wado(s.studyUID, s.seriesUID, s.sopUID, "application/dicom")
        self.assertEqual(200, answer.status)
        self.assertEqual([], [n for n in os.listdir(self.host.workDir) if n.endswith(".tmp")])

    def test_bad_queries_are_refused_before_the_plugin(self):
        s = self.sample
        valid = "requestType=WADO&studyUID=%s&seriesUID=%s&objectUID=%s" % (s.studyUID, s.seriesUID, s.sopUID)
        cases = [
            ("encoded NUL in a value", valid.replace("studyUID=", "studyUID=%00")),
            ("encoded NUL after a value", valid + "%00&contentType=application/dicom"),
            ("encoded NUL in a name", "request%00Type=WADO&" + valid),
            ("percent sign alone", valid + "&contentType=%"),
            ("one hex digit", valid + "&contentType=%4"),
            ("not hex", valid + "&contentType=%zz"),
            ("unicode escape", valid + "&contentType=%u0041"),
        ]
        for label, query in cases:
            with self.subTest(label):
                answer = self.host.Get("/wado", query)
                self.assertEqual(400, answer.status, label)
                # The host's own refusal, not the plugin's.
                self.assertNotEqual(hosttools.REFUSAL_BODY.encode(), answer.body.strip())

    def test_raw_control_bytes_in_the_target_are_refused_before_the_plugin(self):
        s = self.sample
        valid = "/wado?requestType=WADO&studyUID=%s&seriesUID=%s&objectUID=%s" % (
            s.studyUID, s.seriesUID, s.sopUID)
        cases = [
            ("SOH in a value", valid.replace("studyUID=", "studyUID=\x01")),
            ("tab in a value", valid + "&contentType=application/dicom\t"),
            ("vertical tab in a name", valid.replace("objectUID", "object\x0bUID")),
            ("escape in the path", valid.replace("/wado", "/wa\x1bdo")),
            ("DEL in a value", valid + "\x7f"),
            ("unit separator", valid + "&x=\x1f"),
        ]
        for label, target in cases:
            with self.subTest(label):
                data = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % target).encode("latin-1")
                status, pluginLines = self.host.PluginLinesOf(
                    lambda: RawExchange(self.host.port, data))
                self.assertEqual(400, status)
                self.assertEqual([], pluginLines)

    def test_oversized_and_malformed_requests(self):
        port = self.host.port
        cases = [
            ("URL over 8 KiB", b"GET /wado?" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            ("URL over the connection's memory", b"GET /wado?" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            ("header line over 64 KiB", b"GET /studies HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 100000 + b"\r\n\r\n", 431),
            ("headers over 64 KiB in all", b"GET /studies HTTP/1.1\r\nHost: x\r\n" + b"X-A: 0123456789abcdef\r\n" * 5000 + b"\r\n", 431),
            ("body too large (by Content-Length)", b"POST /wado HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n", 413),
            # No body follows: an answer at all shows the host did not wait for one.
            ("negative Content-Length", b"POST /wado HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400),
            ("Content-Length not a number", b"GET /studies HTTP/1.1\r\nHost: x\r\nContent-Length: 12ab\r\n\r\n", 400),
            ("method not known", b"PATCH /wado HTTP/1.1\r\nHost: x\r\n\r\n", 501),
            ("made-up method", b"FROB /studies HTTP/1.1\r\nHost: x\r\n\r\n", 501),
            ("OPTIONS not a preflight", b"OPTIONS /studies HTTP/1.1\r\nHost: x\r\n\r\n", 405),
            # The library closes the connection on a line it cannot read as HTTP.
            ("not HTTP", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", None),
        ]
        for label, data, status in cases:
            with self.subTest(label):
                self.assertEqual(status, RawExchange(port, data))

    def test_many_query_arguments_are_refused_at_once(self):
        for path in ("/wado", "/studies"):
            for count in (1000, 3000, 10000):
                with self.subTest(path=path, count=count):
                    query = b"&".join(b"a=%d" % (i % 10) for i in range(count))
                    data = b"GET %s?%s HTTP/1.1\r\nHost: x\r\n\r\n" % (path.encode(), query)
                    self.assertIn(RawExchange(self.host.port, data), (414, 431))
        # Up to 256 arguments reach the routes.
        query = b"&".join(b"a=%d" % i for i in range(256))
        self.assertEqual(200, RawExchange(self.host.port, b"GET /studies?%s HTTP/1.1\r\nHost: x\r\n\r\n" % query))

    def test_ambiguous_framing_and_bodies_are_refused_and_closed(self):
        # No body follows any of these headers: the host must answer from
        # the headers alone, then close, since what follows cannot be framed.
        head = b"GET /studies HTTP/1.1\r\n"
        cases = [
            ("Content-Length with Transfer-Encoding",
             head + b"Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400),
            ("two different Content-Length", head + b"Host: x\r\nContent-Length: 0\r\nContent-Length: 7\r\n\r\n", 400),
            ("space before a colon", head + b"Host : x\r\n\r\n", 400),
            ("tab before a colon", head + b"Host: x\r\nContent-Length\t: 7\r\n\r\n", 400),
            ("HTTP/1.1 without Host", head + b"\r\n", 400),
            ("two Host headers", head + b"Host: x\r\nHost: y\r\n\r\n", 400),
            ("unknown transfer coding", head + b"Host: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501),
            ("two transfer codings", head + b"Host: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501),
            # No route takes a body: refused before a byte of it is read.
            ("a GET announcing a body", head + b"Host: x\r\nContent-Length: 1000000\r\n\r\n", 413),
            ("a chunked GET", head + b"Host: x\r\nTransfer-Encoding: chunked\r\n\r\n", 413),
            ("a POST to the plugin with a body", b"POST /wado HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n", 413),
        ]
        for label, data, status in cases:
            with self.subTest(label):
                self.assertEqual(status, ExchangeToTheEnd(self.host.port, data))
        # Neither an empty body nor an HTTP/1.0 request without Host is refused.
        for data in (head + b"Host: x\r\nContent-Length: 0\r\n\r\n", b"GET /studies HTTP/1.0\r\n\r\n"):
            with self.subTest(data):
                self.assertEqual(200, RawExchange(self.host.port, data))

    def test_bodies_are_never_read(self):
        # 16 connections at once announcing 64 MiB bodies and sending 4 MiB
        # of each: all are refused from their headers and closed, so the
        # host holds none of those bytes.
        before = faulttools.ResidentKilobytes(self.host.process.pid)
        connections = [socket.create_connection(("127.0.0.1", self.host.port), timeout=10)
                       for _ in range(16)]
        try:
            for c in connections:
                c.sendall(b"GET /studies HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n")
                try:
                    for _ in range(64):
                        c.sendall(b"b" * 65536)
                except (BrokenPipeError, ConnectionResetError, socket.timeout):
                    pass
            during = faulttools.ResidentKilobytes(self.host.process.pid)
            answers = []
            for c in connections:
                try:
                    answers.append(c.recv(4096)[:12])
                except (ConnectionResetError, socket.timeout):
                    answers.append(b"")
        finally:
            for c in connections:
                c.close()
        print("\n16 bodies of 4 MiB: resident memory %d kB before, %d kB with them" % (before, during))
        # A reset may overtake the answer on a socket still being written.
        self.assertEqual([], [a for a in answers if a not in (b"HTTP/1.1 413", b"")])
        self.assertIn(b"HTTP/1.1 413", answers)
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(during, before + 16 * 1024)

    def test_header_flood_is_cut_at_64_kib_with_431(self):
        # Three clients sending 8 KB header lines as fast as they can.
        line = b"X-Flood: " + b"f" * 8192 + b"\r\n"
        before = faulttools.ResidentKilobytes(self.host.process.pid)
        results = []

        def Flood():
            sent = 0
            with socket.create_connection(("127.0.0.1", self.host.port), timeout=hosttools.HTTP_TIMEOUT) as c:
                c.sendall(b"GET /studies HTTP/1.1\r\nHost: x\r\n")
                try:
                    while sent < 64 * 1024 * 1024:  # a host that never stops it fails below
                        c.sendall(line)
                        sent += len(line)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                c.settimeout(5)
                try:
                    answer = c.recv(4096)
                except (socket.timeout, ConnectionResetError):
                    answer = b""
            results.append((sent, answer))

        floods = [threading.Thread(target=Flood) for _ in range(3)]
        for flood in floods:
            flood.start()
        for flood in floods:
            flood.join(timeout=hosttools.HTTP_TIMEOUT)
        after = faulttools.ResidentKilobytes(self.host.process.pid)
        print("\nheader flood: 3 connections cut after %s bytes; resident memory %d kB before, %d kB after"
              % (", ".join(str(sent) for sent, _ in results), before, after))
        self.assertEqual(3, len(results))
        for sent, answer in results:
            self.assertLess(sent, 16 * 1024 * 1024)
            if answer:  # a reset may overtake the answer on a socket still being written
                self.assertTrue(answer.startswith(b"HTTP/1.1 431 "), answer[:80])
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(after, before + 16 * 1024)

    def test_silent_connection_is_closed_without_an_answer(self):
        # The library counts silence, not the whole request's time, and gives
        # no 408: a request that stops arriving is closed after the timeout.
        with socket.create_connection(("127.0.0.1", self.host.port), timeout=hosttools.HTTP_TIMEOUT) as c:
            c.sendall(b"GET /studies HTTP/1.1\r\nHost: x\r\n")
            try:
                answer = c.recv(4096)
            except ConnectionResetError:
                answer = b""
        self.assertEqual(b"", answer)

    def test_headers_that_never_finish_are_cut(self):
        # With --header-timeout 2 a request's headers must all be in 2 s after
        # its first byte; the 10 s of silence allowed before it are not counted.
        with hosttools.Host(self.host.store, extraArguments=["--header-timeout", "2"]) as host:
            with socket.create_connection(("127.0.0.1", host.port), timeout=hosttools.HTTP_TIMEOUT) as c:
                c.sendall(b"GET /studies HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                ended = None
                for index in range(40):  # a byte every 0.3 s, 12 s in all
                    readable, _, _ = select.select([c], [], [], 0.3)
                    if readable:
                        try:
                            ended = c.recv(4096)
                        except ConnectionResetError:
                            ended = b""
                        break
                    try:
                        c.sendall(b"s")
                    except (BrokenPipeError, ConnectionResetError):
                        ended = b""
                        break
                self.assertEqual(b"", ended, "the trickling request was still open after %d bytes" % index)
            # Idle longer than the header timeout, then a request, in pieces.
            with socket.create_connection(("127.0.0.1", host.port), timeout=hosttools.HTTP_TIMEOUT) as c:
                time.sleep(3)
                for piece in (b"GET /studies HTTP/1.1\r\n", b"Host: x\r\n", b"\r\n"):
                    c.sendall(piece)
                    time.sleep(0.3)
                self.assertTrue(c.recv(4096).startswith(b"HTTP/1.1 200 "))

    def test_a_connection_past_the_limit_is_closed_at_once(self):
        # A descriptor limit of 400 gives the host 200 connections, 100 from
        # one address: taken from two source addresses, each with a request
        # under way (a callback that waits), they fill it all, and none of
        # them can give its place away.
        plugins = [hosttools.PluginLibrary(), hosttools.ProgramPath("KELVANE_SLOW_PLUGIN")]
        host = hosttools.Host(self.host.store, plugins=plugins, descriptorLimit=400,
                              extraArguments=["--threads", "200"]).Start()
        held = []
        try:
            mark = host.Mark()
            for source in ("127.0.0.2", "127.0.0.3"):
                for _ in range(100):
                    held.append(socket.create_connection(("127.0.0.1", host.port), timeout=5,
                                                         source_address=(source, 0)))
            for c in held:
                c.sendall(b"GET /slow?seconds=10 HTTP/1.1\r\nHost: x\r\n\r\n")
            host.WaitFor(lambda lines: lines.count("WARNING [slow-plugin] Waiting") == len(held), since=mark)
            with socket.create_connection(("127.0.0.1", host.port), timeout=5,
                                          source_address=("127.0.0.4", 0)) as late:
                try:
                    late.sendall(b"GET /studies HTTP/1.1\r\nHost: x\r\n\r\n")
                    answer = late.recv(4096)
                except (ConnectionResetError, BrokenPipeError):
                    answer = b""
                # Closed, not left waiting in the kernel's queue (a time-out).
                self.assertEqual(b"", answer)
            for c in held:
                c.settimeout(hosttools.HTTP_TIMEOUT)
                self.assertTrue(c.recv(4096).startswith(b"HTTP/1.1 200 "))
        finally:
            for c in held:
                c.close()
            host.Stop()
            host.Cleanup()

    def test_silent_connections_give_their_places_to_prompt_requests(self):
        # One client keeps more silent connections open than there are
        # places, opening a new one whenever one is closed; another client's
        # requests, each sent at once on a new connection, are all served.
        # The connection that has waited longest for a request gives up its
        # place, under the per-address limit (every client on one address,
        # as on loopback) as under the whole one (from two other addresses).
        cases = [("per-address limit", ["127.0.0.1"] * 130),
                 ("whole limit", ["127.0.0.2", "127.0.0.3"] * 110)]
        for name, sources in cases:
            with self.subTest(name), \
                 hosttools.Host(self.host.store, descriptorLimit=400) as host:
                # A process of its own, so that its reconnections never hold
                # up the other client between its connect and its request.
                context = multiprocessing.get_context("fork")
                stop, holding = context.Event(), context.Event()
                answered = context.Value("i", 0)
                holder = context.Process(target=HoldSilentConnections,
                                         args=(host.port, sources, stop, holding, answered))
                holder.start()
                try:
                    self.assertTrue(holding.wait(hosttools.HTTP_TIMEOUT))
                    statuses = []
                    for _ in range(30):
                        try:
                            statuses.append(RawExchange(host.port, b"GET /studies HTTP/1.1\r\nHost: x\r\n\r\n",
                                                        timeout=10))
                        except OSError as error:
                            statuses.append(repr(error))
                finally:
                    stop.set()
                    holder.join(hosttools.STOP_TIMEOUT)
                self.assertEqual([200] * 30, statuses)
                self.assertEqual(0, holder.exitcode)
                self.assertEqual(0, answered.value, "a silent connection got an answer")

    def test_real_requests_beside_1000_idle_and_trickling_connections(self):
        if not RaiseDescriptorLimit(4096):
            self.skipTest("cannot open 1,000 connections under this descriptor limit")
        s = self.sample
        expected = hosttools.ReadBytes(s.path)
        idle = []
        trickling = []
        try:
            for i in range(1000):
                c = socket.create_connection(("127.0.0.1", self.host.port), timeout=10)
                (trickling if i % 2 else idle).append(c)
            stop = threading.Event()

            def Trickle():
                # One byte a second on each, for as long as the real requests run.
                request = b"GET /studies HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 100
                for index in range(len(request)):
                    if stop.wait(1.0):
                        return
                    for c in trickling:
                        try:
                            c.send(request[index:index + 1])
                        except OSError:
                            pass

            trickler = threading.Thread(target=Trickle)
            trickler.start()
            times = []
            statuses = []
            try:
                deadline = time.monotonic() + IDLE_TIMEOUT + 5  # beyond the host's idle timeout
                while time.monotonic() < deadline:
                    start = time.monotonic()
                    answer = self.host.Wado(s.studyUID, s.seriesUID, s.sopUID, "application/dicom")
                    times.append(time.monotonic() - start)
                    statuses.append(answer.status == 200 and answer.body == expected)
                    time.sleep(0.2)
            finally:
                stop.set()
                trickler.join()
            print("\n1,000 idle and trickling connections: %d of %d real requests answered, slowest %.3f s"
                  % (sum(statuses), len(statuses), max(times)))
            self.assertTrue(statuses)
            self.assertTrue(all(statuses))
        finally:
            for c in idle + trickling:
                c.close()


if __name__ == "__main__":
    unittest.main()
