"""Peak resident memory of the development host while many large previews
are asked for at once: N requests together for one JPEG-compressed grey
image of SIZE x SIZE pixels, through /wado (the plugin's JPEG of the host's
preview) and through /instances/ID/preview; --kind gives an RGB JPEG, a
12-bit grey image in 16 bits uncompressed or a JPEG 2000 instead. Prints one
line per case: the answers, the peak (VmHWM) and the time until the last
answer.

    python3 Benchmarks/preview_memory.py --host build/Host/kelvane-host \
        --plugin build/Sources/libKelvaneWado.so [--case 15x8000 --case 4x20000]
"""

import collections
import http.client
import io
import os
import tempfile
import threading
import time
import urllib.parse

import numpy
from PIL import Image
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, JPEG2000, JPEGBaseline8Bit, generate_uid

import host_process

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def write_jpeg_object(path, size, kind="grey"):
    # A smooth ramp with a little noise: a PNG of it is neither tiny nor
    # the size of its pixels.
    ramp = numpy.add.outer(numpy.arange(size, dtype=numpy.uint32),
                           numpy.arange(size, dtype=numpy.uint32)) * 255 // (2 * size)
    noise = numpy.random.default_rng(7).integers(0, 8, (size, size), dtype=numpy.uint8)
    pixels = (ramp.astype(numpy.uint8) + noise)
    del ramp
    encoded = io.BytesIO()
    if kind == "rgb":
        Image.fromarray(numpy.dstack([pixels, 255 - pixels, pixels // 2]), "RGB").save(
            encoded, "JPEG", quality=90)
    elif kind == "grey":
        Image.fromarray(pixels, "L").save(encoded, "JPEG", quality=90)
    elif kind == "j2k":
        Image.fromarray(pixels, "L").save(encoded, "JPEG2000", irreversible=True,
                                          quality_mode="rates", quality_layers=[20])
    native = pixels.astype(numpy.uint16) * 16 if kind == "grey16" else None
    del pixels
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = (ExplicitVRLittleEndian if native is not None else
                              JPEG2000 if kind == "j2k" else JPEGBaseline8Bit)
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
    dataset.SamplesPerPixel = 3 if kind == "rgb" else 1
    dataset.PhotometricInterpretation = "YBR_FULL_422" if kind == "rgb" else "MONOCHROME2"
    if kind == "rgb":
        dataset.PlanarConfiguration = 0
    dataset.BitsAllocated = 16 if native is not None else 8
    dataset.BitsStored = 12 if native is not None else 8
    dataset.HighBit = dataset.BitsStored - 1
    dataset.PixelRepresentation = 0
    if native is not None:
        dataset.PixelData = native.tobytes()
        dataset["PixelData"].VR = "OW"
    else:
        dataset.PixelData = encapsulate([encoded.getvalue()])
        dataset["PixelData"].is_undefined_length = True
        dataset["PixelData"].VR = "OB"
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.save_as(path, write_like_original=False)
    return dataset


def run(args, store, dataset, route, count, extra):
    host, port = host_process.start([args.host, "--store", store, "--plugin", args.plugin,
                                     "--port", "0", "--threads", str(args.threads)] + extra)
    try:
        base = "http://127.0.0.1:%d" % port
        if route == "wado":
            target = "/wado?" + urllib.parse.urlencode({
                "requestType": "WADO", "studyUID": dataset.StudyInstanceUID,
                "seriesUID": dataset.SeriesInstanceUID, "objectUID": dataset.SOPInstanceUID,
                "contentType": "image/jpeg"})
        else:
            target = "/instances/%s/preview" % host_process.first_instance(base, 60)
        idle = host_process.memory_of(host.pid, "VmRSS")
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
        return idle, host_process.memory_of(host.pid, "VmHWM"), elapsed, statuses
    finally:
        host_process.stop(host)


def main():
    parser = host_process.arguments()
    parser.add_argument("--threads", type=int, default=15)
    parser.add_argument("--case", action="append",
                        help="COUNTxSIZE: COUNT requests at once of a SIZE x SIZE image")
    parser.add_argument("--route", action="append", choices=["wado", "preview"])
    parser.add_argument("--extra", default="", help="more host options, space separated")
    parser.add_argument("--kind", default="grey", choices=["grey", "rgb", "grey16", "j2k"],
                        help="8-bit grey or YBR JPEG, native 12-bit grey in 16, 8-bit grey JPEG 2000")
    args = parser.parse_args()
    cases = args.case or ["15x8000", "4x20000"]
    routes = args.route or ["wado", "preview"]
    for case in cases:
        count, size = (int(part) for part in case.split("x"))
        with tempfile.TemporaryDirectory(prefix="kelvane-preview-memory-") as store:
            path = os.path.join(store, "large.dcm")
            dataset = write_jpeg_object(path, size, args.kind)
            for route in routes:
                idle, peak, elapsed, statuses = run(args, store, dataset, route, count,
                                                    args.extra.split())
                print("%2d x %5d^2 %s, %-8s idle %5.0f MB  peak %6.0f MB  %6.2f s  answers %s"
                      % (count, size, {"grey": "grey JPEG", "rgb": "RGB JPEG",
                                       "grey16": "16-bit grey", "j2k": "grey J2K"}[args.kind], route, idle / 1e6, peak / 1e6, elapsed,
                         ", ".join("%d x %d" % (n, s) for s, n in sorted(statuses.items()))),
                      flush=True)


if __name__ == "__main__":
    main()
