"""Readers of one store file while a writer rewrites it in place, over and
over, with its own object and another object of the same size, setting the
modification time back after each write (dd conv=notrunc; touch -r). Counts
what the readers get: the object, another object (never acceptable), torn
bytes (a mix of the two), refusals. Then the same with a writer that renames
a new file over the old one.

    python3 Benchmarks/inplace_writers.py --host build/Host/kelvane-host \
        --plugin build/Sources/libKelvaneWado.so [--seconds 20]
"""

import argparse
import collections
import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import warnings

import pydicom

PYDICOM_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def fetch_json(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return json.load(answer)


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


def run(args, mode):
    with tempfile.TemporaryDirectory(prefix="kelvane-inplace-") as temp:
        store = os.path.join(temp, "store")
        os.mkdir(store)
        ownBytes, foreignBytes = versions(temp)[1:]
        path = os.path.join(store, "object.dcm")
        with open(path, "wb") as stream:
            stream.write(ownBytes)
        host = subprocess.Popen([args.host, "--store", store, "--plugin", args.plugin,
                                 "--port", "0", "--threads", "8"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            port = int(re.search(rb":(\d+)$", host.stdout.readline().strip()).group(1))
            # The object's own UIDs, not the foreign one's.
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                own = pydicom.dcmread(os.path.join(temp, "own.dcm"))
            query = urllib.parse.urlencode({
                "requestType": "WADO", "studyUID": own.StudyInstanceUID,
                "seriesUID": own.SeriesInstanceUID, "objectUID": own.SOPInstanceUID,
                "contentType": "application/dicom"})
            base = "http://127.0.0.1:%d" % port
            study = fetch_json(base + "/studies")[0]
            series = fetch_json(base + "/studies/" + study)["Series"][0]
            instance = fetch_json(base + "/series/" + series)["Instances"][0]
            targets = ["/wado?" + query, "/instances/%s/file" % instance]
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
                    elif body == ownBytes:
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
            while time.monotonic() < end:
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
            host.terminate()
            host.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()
    for mode in ("in place", "renamed over"):
        writes, counts = run(args, mode)
        print("%-13s %7d writes, %6d answers: %s" % (
            mode, writes, sum(counts.values()),
            ", ".join("%s %d" % (kind, counts[kind]) for kind in
                      ("the object", "refused", "torn", "another object"))))


if __name__ == "__main__":
    main()
