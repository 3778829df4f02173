#!/usr/bin/python3
"""Reliability figures of the host's HTTP layer against hostile and slow
clients, printed as text: header flood, 1,000 idle and trickling
connections, 5,000 silent sockets beside prompt requests, a 200 MB answer to a 2 MB/s reader, wrk load at 8, 64 and 256
connections and a two-minute soak, with the host's resident memory around
each. Loopback only; every connection and child is closed at the end.

  /usr/bin/python3 Benchmarks/http_reliability.py --host build-bench/Host/kelvane-host \
      --plugin build-bench/Sources/libKelvaneWado.so \
      --make-store build-bench/Tools/make-sample-store
"""

import argparse
import hashlib
import http.client
import multiprocessing
import os
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import numpy
import pydicom


def Rss(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Host:
    def __init__(self, args, store, workdir):
        command = [args.host, "--store", store, "--plugin", args.plugin, "--port", "0",
                   "--threads", str(args.threads)]
        self.log = open(os.path.join(workdir, "host.log"), "wb")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, cwd=workdir)
        line = self.process.stdout.readline().decode()
        match = re.search(r":(\d+)$", line.strip())
        if not match:
            self.Stop()
            raise RuntimeError("the host did not start: %r" % line)
        self.port = int(match.group(1))

    def Rss(self):
        return Rss(self.process.pid)

    def Get(self, target, timeout=60):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("GET", target)
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def Stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def WadoTarget(path):
    dataset = pydicom.dcmread(path, stop_before_pixels=True)
    return "/wado?" + urllib.parse.urlencode(
        [("requestType", "WADO"), ("studyUID", dataset.StudyInstanceUID),
         ("seriesUID", dataset.SeriesInstanceUID), ("objectUID", dataset.SOPInstanceUID),
         ("contentType", "application/dicom")])


def WriteBigObject(directory, template, megabytes):
    dataset = pydicom.dcmread(template)
    side = int((megabytes * 1000 * 1000 / 2) ** 0.5)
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
        setattr(dataset, keyword, getattr(dataset, keyword) + ".200")
    dataset.file_meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    path = os.path.join(directory, "big.dcm")
    dataset.save_as(path, write_like_original=False)
    return path


def HeaderFlood(host, seconds=10, clients=3):
    """Each client sends 8 KB header lines for `seconds`, reconnecting when cut."""
    line = b"X-Flood: " + b"f" * 8192 + b"\r\n"
    counts = []
    stop = time.monotonic() + seconds

    def Flood():
        cut = 0
        statuses = set()
        while time.monotonic() < stop:
            with socket.create_connection(("127.0.0.1", host.port), timeout=10) as c:
                try:
                    c.sendall(b"GET /studies HTTP/1.1\r\nHost: x\r\n")
                    while time.monotonic() < stop:
                        c.sendall(line)
                except OSError:
                    pass
                try:
                    c.settimeout(2)
                    answer = c.recv(64)
                    statuses.add(answer[:12].decode("latin-1"))
                except OSError:
                    pass
                cut += 1
        counts.append((cut, statuses))

    before = host.Rss()
    threads = [threading.Thread(target=Flood) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    time.sleep(1)
    after = host.Rss()
    print("header flood: %d connections sending 8 KB header lines for %d s; cut %s times; answers %s; "
          "resident memory %d kB before, %d kB after"
          % (clients, seconds, "/".join(str(c) for c, _ in counts),
             sorted(set().union(*(s for _, s in counts))), before, after))


def Trickle(host, target, expected, connections=1000, seconds=30):
    """Half the connections idle, half trickling a header a byte a second,
    while real requests run beside them."""
    idle, trickling = [], []
    for i in range(connections):
        c = socket.create_connection(("127.0.0.1", host.port), timeout=10)
        (trickling if i % 2 else idle).append(c)
    stop = threading.Event()

    def Drip():
        request = b"GET /studies HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 1000
        index = 0
        while not stop.wait(1.0) and index < len(request):
            for c in trickling:
                try:
                    c.send(request[index:index + 1])
                except OSError:
                    pass
            index += 1

    dripper = threading.Thread(target=Drip)
    dripper.start()
    before = host.Rss()
    answered, total, slowest = 0, 0, 0.0
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            start = time.monotonic()
            try:
                status, body = host.Get(target, timeout=30)
                ok = status == 200 and body == expected
            except OSError:
                ok = False
            slowest = max(slowest, time.monotonic() - start)
            total += 1
            answered += ok
            time.sleep(0.1)
    finally:
        stop.set()
        dripper.join()
        after = host.Rss()
        for c in idle + trickling:
            c.close()
    print("%d idle and trickling connections for %d s: %d of %d real requests answered correctly, "
          "slowest %.3f s; resident memory %d kB with them, %d kB after"
          % (connections, seconds, answered, total, slowest, before, after))


def HoldSilentSockets(port, sockets, stop, holding):
    """Keeps that many silent sockets open, opening a new one as soon as one
    is closed, until stop is set."""
    def Open():
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            return None

    held = [Open() for _ in range(sockets)]
    holding.set()
    try:
        while not stop.is_set():
            poller = select.poll()
            byDescriptor = {}
            for c in held:
                if c is not None:
                    poller.register(c.fileno(), select.POLLIN)
                    byDescriptor[c.fileno()] = c
            closed = {byDescriptor[d] for d, _ in poller.poll(50)}
            for index, c in enumerate(held):
                if c is None or c in closed:
                    if c is not None:
                        c.close()
                    held[index] = Open()
    finally:
        for c in held:
            if c is not None:
                c.close()


def SilentHolder(host, target, expected, sockets=5000, requests=30):
    """One client keeps more silent sockets open than one address has places
    (half of 8,192), opening a new one whenever one is closed, while another
    sends its requests at once, each on a new connection."""
    # A process of its own, so that its reconnections never hold up the
    # other client between its connect and its request.
    context = multiprocessing.get_context("fork")
    stop, holding = context.Event(), context.Event()
    holder = context.Process(target=HoldSilentSockets, args=(host.port, sockets, stop, holding))
    holder.start()
    holding.wait()
    answered = 0
    start = time.monotonic()
    try:
        for _ in range(requests):
            try:
                status, body = host.Get(target, timeout=35)
                answered += status == 200 and body == expected
            except OSError:
                pass
    finally:
        stop.set()
        holder.join()
    print("%d silent sockets from one address, reopened when closed: %d of %d prompt requests answered "
          "correctly in %.1f s" % (sockets, answered, requests, time.monotonic() - start))


def SlowReader(host, target, digest, size, bytesPerSecond=2 * 1000 * 1000):
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    connection.settimeout(60)
    connection.connect(("127.0.0.1", host.port))
    start = time.monotonic()
    received = 0
    hasher = hashlib.sha256()
    try:
        connection.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % target).encode())
        stream = connection.makefile("rb")
        status = stream.readline()
        while stream.readline() not in (b"\r\n", b""):
            pass
        while received < size:
            part = stream.read1(64 * 1024)
            if not part:
                break
            hasher.update(part)
            received += len(part)
            time.sleep(len(part) / bytesPerSecond)
    finally:
        connection.close()
    seconds = time.monotonic() - start
    print("%.0f MB answer to a %.0f kB/s reader: %s, %d of %d bytes in %.1f s, %s"
          % (size / 1e6, bytesPerSecond / 1e3, status.decode().strip(), received, size, seconds,
             "byte-identical" if hasher.hexdigest() == digest else "DIFFERENT"))


def Wrk(host, target, connections, seconds):
    url = "http://127.0.0.1:%d%s" % (host.port, target)
    out = subprocess.run(["wrk", "-t%d" % min(connections, 8), "-c%d" % connections,
                          "-d%ds" % seconds, "--timeout", "10s", url],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    latency = re.search(r"Latency\s+(\S+)\s+(\S+)\s+(\S+)", out)
    return rate, int(bad.group(1)) if bad else 0, errors.group(1) if errors else "none", latency.group(3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--make-store", required=True)
    parser.add_argument("--threads", type=int, default=16)
    parser.add_argument("--soak-seconds", type=int, default=120)
    parser.add_argument("--slow-reader-rate", type=int, default=2 * 1000 * 1000,
                        help="bytes per second the reader of the 200 MB answer takes")
    parser.add_argument("--slow-reader-only", action="store_true",
                        help="run only the 200 MB answer to the slow reader")
    parser.add_argument("--silent-holder-only", action="store_true",
                        help="run only the silent sockets beside prompt requests")
    args = parser.parse_args()
    # The host runs in a scratch folder of its own.
    args.host, args.plugin, args.make_store = (
        os.path.abspath(path) for path in (args.host, args.plugin, args.make_store))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))

    with tempfile.TemporaryDirectory(prefix="kelvane-reliability-") as temp:
        store = os.path.join(temp, "store")
        subprocess.run([args.make_store, store], check=True, capture_output=True)
        template = os.path.join(store, sorted(os.listdir(store))[0])
        small = WadoTarget(template)
        big = WriteBigObject(store, template, 200)
        with open(big, "rb") as stream:
            bigBytes = stream.read()
        host = Host(args, store, temp)
        try:
            status, expected = host.Get(small)
            assert status == 200
            print("host resident memory at start: %d kB" % host.Rss())
            if args.slow_reader_only:
                SlowReader(host, WadoTarget(big), hashlib.sha256(bigBytes).hexdigest(), len(bigBytes),
                           args.slow_reader_rate)
                return
            if args.silent_holder_only:
                SilentHolder(host, small, expected)
                return
            pipelined = b"".join(b"GET /studies HTTP/1.1\r\nHost: x\r\n\r\n" for _ in range(20))
            with socket.create_connection(("127.0.0.1", host.port), timeout=10) as c:
                c.sendall(pipelined)
                data = b""
                try:
                    while data.count(b"HTTP/1.1 200 ") < 20:
                        part = c.recv(65536)
                        if not part:
                            break
                        data += part
                except socket.timeout:
                    pass
            print("pipelining: %d of 20 requests in one write answered" % data.count(b"HTTP/1.1 200 "))
            HeaderFlood(host)
            Trickle(host, small, expected)
            SilentHolder(host, small, expected)
            SlowReader(host, WadoTarget(big), hashlib.sha256(bigBytes).hexdigest(), len(bigBytes),
                       args.slow_reader_rate)
            del bigBytes
            print("resident memory after the big answer: %d kB" % host.Rss())
            for connections in (8, 64, 256):
                before = host.Rss()
                rate, bad, errors, slowest = Wrk(host, small, connections, 20)
                print("wrk /wado DICOM, %d connections, 20 s: %.0f requests/s, %d non-2xx, socket errors %s, "
                      "slowest %s; resident memory %d kB before, %d kB after"
                      % (connections, rate, bad, errors, slowest, before, host.Rss()))
            samples = []
            stop = threading.Event()

            def Sample():
                while not stop.wait(10):
                    samples.append(host.Rss())

            sampler = threading.Thread(target=Sample)
            sampler.start()
            rate, bad, errors, slowest = Wrk(host, small, 64, args.soak_seconds)
            stop.set()
            sampler.join()
            print("soak: 64 connections for %d s, %.0f requests/s, %d non-2xx, socket errors %s; "
                  "resident memory every 10 s (kB): %s"
                  % (args.soak_seconds, rate, bad, errors, " ".join(str(s) for s in samples)))
        finally:
            host.Stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
