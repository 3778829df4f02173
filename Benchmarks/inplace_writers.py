"""Readers of one store file while a writer rewrites it in place, over and
over, with its own object and another object of the same size, setting the
modification time back after each write (dd conv=notrunc; touch -r). Counts
what the readers get: the object, another object (never acceptable), torn
bytes (a mix of the two), refusals. Then the same with a writer that renames
a new file over the old one. Then writers that rewrite a 64 KiB file of
the object in place in 4 KiB pieces, alternately with its own bytes and with
other pixels under the same UIDs, with pwrite or through a shared mapping,
keeping the file open (or mapped) all along or opening it for each rewrite.

    python3 Benchmarks/inplace_writers.py --host build/Host/kelvane-host \
        --plugin build/Sources/libKelvaneWado.so [--seconds 20]
"""

import collections
import signal
import sys
import http.client
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse
import warnings

import pydicom

import host_process

PYDICOM_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def versions(directory):
    """CT_small.dcm as it is and as another object of the same size."""
    own = os.path.join(directory, "own.dcm")
    shutil.copyfile(os.path.join(PYDICOM_FILES, "CT_small.dcm"), own)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(own)
    uid = str(dataset.SOPInstanceUID)
    other = uid[:-1] + ("2" if uid[-1] == "1" else "1")
    dataset.SOPInstanceUID = other
    dataset.file_meta.MediaStorageSOPInstanceUID = other
    dataset.PixelData = bytes(255 - b for b in dataset.PixelData)
    foreign = os.path.join(directory, "foreign.dcm")
    dataset.save_as(foreign, write_like_original=True)
    with open(own, "rb") as a, open(foreign, "rb") as b:
        ownBytes, foreignBytes = a.read(), b.read()
    assert len(ownBytes) == len(foreignBytes)
    return dataset, ownBytes, foreignBytes


def padded_versions(directory, size=64 * 1024):
    """The object padded to size bytes, and the same object with other
    pixels (the same UIDs): a body that is neither is torn."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(os.path.join(PYDICOM_FILES, "CT_small.dcm"))
    own = os.path.join(directory, "own.dcm")
    dataset.save_as(own, write_like_original=True)
    padding = size - os.path.getsize(own) - 12  # tag, VR, reserved bytes and length of OB
    dataset.add_new(0xFFFCFFFC, "OB", bytes(padding))
    dataset.save_as(own, write_like_original=True)
    dataset[0xFFFCFFFC].value = bytes(padding + size - os.path.getsize(own))
    dataset.save_as(own, write_like_original=True)
    pixels = bytes(dataset.PixelData)
    dataset.PixelData = bytes(255 - b for b in pixels)
    other = os.path.join(directory, "other.dcm")
    dataset.save_as(other, write_like_original=True)
    with open(own, "rb") as a, open(other, "rb") as b:
        ownBytes, otherBytes = a.read(), b.read()
    assert len(ownBytes) == len(otherBytes) == size, (len(ownBytes), size)
    return ownBytes, otherBytes


# A writer of its own process: the readers' threads do not slow it down.
PIECE_WRITER = r"""
import mmap, os, signal, sys
path, mode, reopen = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
versions = [open(sys.argv[4], "rb").read(), open(sys.argv[5], "rb").read()]
size, piece = len(versions[0]), 4096
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
def Open():
    fd = os.open(path, os.O_RDWR)
    if mode == "pwrite":
        return fd, None
    mapped = mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    os.close(fd)
    return None, mapped
def Close(fd, mapped):
    if fd is not None:
        os.close(fd)
    if mapped is not None:
        mapped.close()
fd, mapped = Open()
writes = 0
while not stop:
    for content in versions:
        if reopen:
            fd, mapped = Open()
        for offset in range(0, size, piece):
            if fd is not None:
                os.pwrite(fd, content[offset:offset + piece], offset)
            else:
                mapped[offset:offset + piece] = content[offset:offset + piece]
        if reopen:
            Close(fd, mapped)
        writes += 1
if not reopen:
    Close(fd, mapped)
print(writes)
"""


def run(args, mode):
    with tempfile.TemporaryDirectory(prefix="kelvane-inplace-") as temp:
        store = os.path.join(temp, "store")
        os.mkdir(store)
        pieces = mode.startswith("pwrite") or mode.startswith("mmap")
        if pieces:
            ownBytes, foreignBytes = padded_versions(temp)
            otherBytes = foreignBytes
            foreignBytes = None
        else:
            ownBytes, foreignBytes = versions(temp)[1:]
            otherBytes = None
        path = os.path.join(store, "object.dcm")
        with open(path, "wb") as stream:
            stream.write(ownBytes)
        command = [args.host, "--store", store, "--plugin", args.plugin, "--port", "0",
                   "--threads", "8"]
        if args.without_lease:
            # Not the files' owner, and no CAP_LEASE: the kernel gives no lease.
            os.chmod(temp, 0o755)
            os.chmod(store, 0o755)
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       "--inh-caps=-all", "--bounding-set=-all"] + command
        host, port = host_process.start(command)
        try:
            # The object's own UIDs, not the foreign one's.
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                own = pydicom.dcmread(os.path.join(temp, "own.dcm"))
            query = urllib.parse.urlencode({
                "requestType": "WADO", "studyUID": own.StudyInstanceUID,
                "seriesUID": own.SeriesInstanceUID, "objectUID": own.SOPInstanceUID,
                "contentType": "application/dicom"})
            base = "http://127.0.0.1:%d" % port
            targets = ["/wado?" + query, "/instances/%s/file" % host_process.first_instance(base, 30)]
            done = threading.Event()
            counts = collections.Counter()
            lock = threading.Lock()

            def Read(target):
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                while not done.is_set():
                    connection.request("GET", target)
                    answer = connection.getresponse()
                    body = answer.read()
                    if answer.status != 200:
                        kind = "refused"
                    elif body == ownBytes or (otherBytes is not None and body == otherBytes):
                        kind = "the object"
                    elif body == foreignBytes:
                        kind = "another object"
                    else:
                        kind = "torn"
                    with lock:
                        counts[kind] += 1
                connection.close()

            readers = [threading.Thread(target=Read, args=(targets[i % 2],)) for i in range(8)]
            for reader in readers:
                reader.start()
            writes = 0
            end = time.monotonic() + args.seconds
            if pieces:
                writer = subprocess.Popen(
                    [sys.executable, "-c", PIECE_WRITER, path, mode.split()[0],
                     "1" if "reopened" in mode else "0", os.path.join(temp, "other.dcm"),
                     os.path.join(temp, "own.dcm")], stdout=subprocess.PIPE)
                time.sleep(args.seconds)
                writer.send_signal(signal.SIGTERM)
                writes = int(writer.communicate(timeout=60)[0])
            while not pieces and time.monotonic() < end:
                for content in (foreignBytes, ownBytes):
                    before = os.stat(path)
                    if mode == "in place":
                        with open(path, "r+b") as stream:
                            stream.write(content)
                        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
                    else:
                        with open(path + ".new", "wb") as stream:
                            stream.write(content)
                        os.replace(path + ".new", path)
                    writes += 1
            done.set()
            for reader in readers:
                reader.join()
            return writes, counts
        finally:
            host_process.stop(host)


def main():
    parser = host_process.arguments()
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--without-lease", action="store_true",
                        help="run the host as nobody, so that it gets no read lease")
    parser.add_argument("--mode", action="append",
                        choices=["in place", "renamed over", "pwrite", "pwrite reopened", "mmap",
                                 "mmap reopened"])
    args = parser.parse_args()
    for mode in args.mode or ("in place", "renamed over", "pwrite", "pwrite reopened", "mmap",
                              "mmap reopened"):
        writes, counts = run(args, mode)
        print("%-15s %7d writes, %6d answers: %s" % (
            mode, writes, sum(counts.values()),
            ", ".join("%s %d" % (kind, counts[kind]) for kind in
                      ("the object", "refused", "torn", "another object"))))


if __name__ == "__main__":
    main()
