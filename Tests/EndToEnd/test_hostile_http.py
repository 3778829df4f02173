"""Requests no client should send: oversized, malformed, slow or too many.
Each gets a clean 4xx (or 503 when the host is full), and the host keeps
serving afterwards."""

import os
import socket
import tempfile
import time
import unittest

import hosttools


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


class HostileHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-hostile-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.sample = sorted(hosttools.ReadStore(cls.temp.name).values(), key=lambda s: s.path)[0]
        cls.host = hosttools.Host(cls.temp.name, extraArguments=["--threads", "4"]).Start()

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()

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

    def test_oversized_requests_get_their_4xx(self):
        port = self.host.port
        cases = [
            ("URL too long", b"GET /wado?" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            ("header too long", b"GET /studies HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 20000 + b"\r\n\r\n", 400),
            ("body too large", b"POST /wado HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n", 413),
            ("not HTTP", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400),
        ]
        for label, data, status in cases:
            with self.subTest(label):
                self.assertEqual(status, RawExchange(port, data))

    def test_slow_client_is_cut_off_with_408(self):
        # One byte a second: each read is quick, the request never complete.
        with socket.create_connection(("127.0.0.1", self.host.port), timeout=hosttools.HTTP_TIMEOUT) as c:
            start = time.monotonic()
            answer = b""
            for byte in b"GET /studies HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 200:
                try:
                    c.sendall(bytes([byte]))
                except (BrokenPipeError, ConnectionResetError):
                    break
                c.settimeout(1.0)
                try:
                    answer += c.recv(4096)
                except socket.timeout:
                    continue
                if answer:
                    break
            self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
            self.assertLess(time.monotonic() - start, 200)

    def test_connections_beyond_the_queue_are_turned_away(self):
        # 4 workers, 16 waiting places each: 68 idle connections fill it.
        idle = []
        try:
            for _ in range(120):
                idle.append(socket.create_connection(("127.0.0.1", self.host.port), timeout=10))
            statuses = []
            for connection in idle:
                connection.settimeout(0.5)
                try:
                    data = connection.recv(4096)
                except socket.timeout:
                    continue
                if data.startswith(b"HTTP/1.1 "):
                    statuses.append(int(data.split(b" ", 2)[1]))
            self.assertIn(503, statuses)
            self.assertEqual({503}, set(statuses))
        finally:
            for connection in idle:
                connection.close()


if __name__ == "__main__":
    unittest.main()
