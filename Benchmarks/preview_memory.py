"""Peak resident memory of the development host while many large previews
are asked for at once: N requests together for one JPEG-compressed grey
image of SIZE x SIZE pixels, through /wado (the plugin's JPEG of the host's
preview) and through /instances/ID/preview. Prints one line per case: the
answers, the peak (VmHWM) and the time until the last answer.

    python3 Benchmarks/preview_memory.py --host build/Host/kelvane-host \
        --plugin build/Sources/libKelvaneWado.so [--case 15x8000 --case 4x20000]
"""

import argparse
import collections
import http.client
import io
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import numpy
from PIL import Image
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import JPEGBaseline8Bit, generate_uid

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def write_jpeg_object(path, size):
    # A smooth ramp with a little noise: a PNG of it is neither tiny nor
    # the size of its pixels.
    ramp = numpy.add.outer(numpy.arange(size, dtype=numpy.uint32),
                           numpy.arange(size, dtype=numpy.uint32)) * 255 // (2 * size)
    noise = numpy.random.default_rng(7).integers(0, 8, (size, size), dtype=numpy.uint8)
    pixels = (ramp.astype(numpy.uint8) + noise)
    del ramp
    encoded = io.BytesIO()
    Image.fromarray(pixels, "L").save(encoded, "JPEG", quality=90)
    del pixels
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = JPEGBaseline8Bit
    dataset = Dataset()
    dataset.file_meta = meta
    dataset.SOPClassUID = SECONDARY_CAPTURE
    dataset.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    dataset.StudyInstanceUID = generate_uid()
    dataset.SeriesInstanceUID = generate_uid()
    dataset.Modality = "OT"
    dataset.PatientName = "Preview^Memory"
    dataset.PatientID = "PM%d" % size
    dataset.BurnedInAnnotation = "NO"
    dataset.Rows = size
    dataset.Columns = size
    dataset.SamplesPerPixel = 1
    dataset.PhotometricInterpretation = "MONOCHROME2"
    dataset.BitsAllocated = 8
    dataset.BitsStored = 8
    dataset.HighBit = 7
    dataset.PixelRepresentation = 0
    dataset.PixelData = encapsulate([encoded.getvalue()])
    dataset["PixelData"].is_undefined_length = True
    dataset["PixelData"].VR = "OB"
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.save_as(path, write_like_original=False)
    return dataset


def memory_of(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def fetch_json(url):
    with urllib.request.urlopen(url, timeout=60) as answer:
        return json.load(answer)


def run(args, store, dataset, route, count, extra):
    host = subprocess.Popen([args.host, "--store", store, "--plugin", args.plugin, "--port", "0",
                             "--threads", str(args.threads)] + extra,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = int(re.search(rb":(\d+)$", host.stdout.readline().strip()).group(1))
        base = "http://127.0.0.1:%d" % port
        if route == "wado":
            target = "/wado?" + urllib.parse.urlencode({
                "requestType": "WADO", "studyUID": dataset.StudyInstanceUID,
                "seriesUID": dataset.SeriesInstanceUID, "objectUID": dataset.SOPInstanceUID,
                "contentType": "image/jpeg"})
        else:
            study = fetch_json(base + "/studies")[0]
            series = fetch_json(base + "/studies/" + study)["Series"][0]
            instance = fetch_json(base + "/series/" + series)["Instances"][0]
            target = "/instances/%s/preview" % instance
        idle = memory_of(host.pid, "VmRSS")
        statuses = collections.Counter()
        lock = threading.Lock()

        def Ask():
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
            connection.request("GET", target)
            answer = connection.getresponse()
            answer.read()
            with lock:
                statuses[answer.status] += 1
            connection.close()

        askers = [threading.Thread(target=Ask) for _ in range(count)]
        start = time.monotonic()
        for asker in askers:
            asker.start()
        for asker in askers:
            asker.join()
        elapsed = time.monotonic() - start
        return idle, memory_of(host.pid, "VmHWM"), elapsed, statuses
    finally:
        host.terminate()
        host.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--threads", type=int, default=15)
    parser.add_argument("--case", action="append",
                        help="COUNTxSIZE: COUNT requests at once of a SIZE x SIZE image")
    parser.add_argument("--route", action="append", choices=["wado", "preview"])
    parser.add_argument("--extra", default="", help="more host options, space separated")
    args = parser.parse_args()
    cases = args.case or ["15x8000", "4x20000"]
    routes = args.route or ["wado", "preview"]
    for case in cases:
        count, size = (int(part) for part in case.split("x"))
        with tempfile.TemporaryDirectory(prefix="kelvane-preview-memory-") as store:
            path = os.path.join(store, "large.dcm")
            dataset = write_jpeg_object(path, size)
            for route in routes:
                idle, peak, elapsed, statuses = run(args, store, dataset, route, count,
                                                    args.extra.split())
                print("%2d x %5d^2 grey JPEG, %-8s idle %5.0f MB  peak %6.0f MB  %6.2f s  answers %s"
                      % (count, size, route, idle / 1e6, peak / 1e6, elapsed,
                         ", ".join("%d x %d" % (n, s) for s, n in sorted(statuses.items()))),
                      flush=True)


if __name__ == "__main__":
    main()
