"""Peak resident memory of the development host while slow clients read one
large object, per route: the host's file route, /wado as DICOM, and /wado
under a smaller --answer-memory. Prints one line per route.

    python3 Benchmarks/answer_memory.py --host build/Host/kelvane-host \
        --plugin build/Sources/libKelvaneWado.so [--size-mb 200] [--readers 8]
"""

import os
import socket
import sys
import tempfile
import threading
import time
import urllib.parse
import warnings

import pydicom

import host_process

PYDICOM_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def write_object(path, size):
    # pydicom's CT_small.dcm with padding after its pixel data.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(os.path.join(PYDICOM_FILES, "CT_small.dcm"))
    dataset.add_new(0xFFFCFFFC, "OB", bytes(size))
    dataset.save_as(path, write_like_original=True)
    return dataset


def slow_reader(port, target, rate, seconds, outcome):
    # A small receive buffer, read at rate bytes a second for a while.
    connection = socket.create_connection(("127.0.0.1", port), timeout=60)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    try:
        connection.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
        first = connection.recv(4096)
        outcome.append(first.split(b"\r\n", 1)[0].decode("latin-1"))
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not connection.recv(rate // 10):
                break
            time.sleep(0.1)
    finally:
        connection.close()


def run(args, store, dataset, route, extra):
    host, port = host_process.start([args.host, "--store", store, "--plugin", args.plugin,
                                     "--port", "0"] + extra)
    try:
        time.sleep(0.3)
        if route == "file":
            base = "http://127.0.0.1:%d" % port
            target = "/instances/%s/file" % host_process.first_instance(base, 30)
        else:
            target = "/wado?" + urllib.parse.urlencode({
                "requestType": "WADO", "studyUID": dataset.StudyInstanceUID,
                "seriesUID": dataset.SeriesInstanceUID, "objectUID": dataset.SOPInstanceUID,
                "contentType": "application/dicom"})
        idle = host_process.memory_of(host.pid, "VmRSS")
        outcome = []
        readers = [threading.Thread(target=slow_reader,
                                    args=(port, target, args.rate, args.seconds, outcome))
                   for _ in range(args.readers)]
        for reader in readers:
            reader.start()
            time.sleep(0.2)
        for reader in readers:
            reader.join()
        peak = host_process.memory_of(host.pid, "VmHWM")
        time.sleep(1)
        after = host_process.memory_of(host.pid, "VmRSS")
        statuses = {}
        for line in outcome:
            statuses[line] = statuses.get(line, 0) + 1
        return idle, peak, after, statuses
    finally:
        host_process.stop(host)


def main():
    parser = host_process.arguments()
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--readers", type=int, default=8)
    parser.add_argument("--rate", type=int, default=1000000, help="bytes a second per reader")
    parser.add_argument("--seconds", type=int, default=10, help="how long each reader reads")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kelvane-answer-memory-") as store:
        dataset = write_object(os.path.join(store, "large.dcm"), args.size_mb * 1000 * 1000)
        size = os.path.getsize(os.path.join(store, "large.dcm"))
        print("%d readers at %d B/s for %d s of one %.0f MB object" %
              (args.readers, args.rate, args.seconds, size / 1e6))
        for label, route, extra in [
                ("/instances/ID/file", "file", []),
                ("/wado DICOM", "wado", []),
                ("/wado DICOM, --answer-memory 1G", "wado", ["--answer-memory", "1G"])]:
            idle, peak, after, statuses = run(args, store, dataset, route, extra)
            print("%-34s idle %5.0f MB  peak %6.0f MB  after %5.0f MB  answers %s" %
                  (label, idle / 1e6, peak / 1e6, after / 1e6,
                   ", ".join("%d x %s" % (n, s) for s, n in sorted(statuses.items()))))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
