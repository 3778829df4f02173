"""Writes the seed corpora of the fuzz targets into corpus/.

Run with a Python that has PIL and pydicom; the output is committed, so
this only needs running again when the input format changes."""

import io
import json
import os
import sys
import struct
import zlib

import PIL.Image
import pydicom.data
import pydicom.dataset
import pydicom.uid

HERE = os.path.dirname(os.path.abspath(__file__))
# None: a key written out in the input.
NAMES = ["requestType", "studyUID", "seriesUID", "objectUID", "contentType", None, "frameNumber", "rows",
         "columns", "region", "windowCenter", "windowWidth", "imageQuality", "annotation"]
KINDS = {"/studies": 0, "study": 1, "series": 2, "instance": 3, "preview": 4, "dicom": 5}


def Text(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    assert len(data) < 65536
    return struct.pack("<H", len(data)) + data


def Query(pairs):
    out = bytes([len(pairs)])
    for key, value in pairs:
        if key in NAMES:
            out += bytes([NAMES.index(key)])
        else:
            out += bytes([NAMES.index(None)]) + Text(key)
        out += Text(value)
    return out


def Host(entries):
    """entries: (kind, id, body or an int failure)"""
    out = bytes([len(entries)])
    for kind, ident, body in entries:
        out += bytes([KINDS[kind]])
        if kind != "/studies":
            out += Text(ident)
        if isinstance(body, int):
            out += bytes([3 if body < 0 else 1])
        else:
            out += bytes([0]) + Text(body if isinstance(body, bytes) else json.dumps(body))
    return out


def Store(preview=None, dicom=None, fail=None):
    entries = [
        ("/studies", "", ["s1", "s2"]),
        ("study", "s1", {"ID": "s1", "MainDicomTags": {"StudyInstanceUID": "9.9"}, "Series": []}),
        ("study", "s2", {"ID": "s2", "MainDicomTags": {"StudyInstanceUID": "1.2"}, "Series": ["r1"]}),
        ("series", "r1", {"ID": "r1", "MainDicomTags": {"SeriesInstanceUID": "1.2.3"},
                          "Instances": ["i1"]}),
        ("instance", "i1", {"ID": "i1", "MainDicomTags": {"SOPInstanceUID": "1.2.3.4"}}),
    ]
    if preview is not None:
        entries.append(("preview", "i1", preview))
    if dicom is not None:
        entries.append(("dicom", "i1", dicom))
    for uri in fail or []:
        entries = [(k, i, (-1 if (k, i) == uri else b)) for k, i, b in entries]
    return entries


VALID = [("requestType", "WADO"), ("studyUID", "1.2"), ("seriesUID", "1.2.3"), ("objectUID", "1.2.3.4")]


def Png(image, **options):
    stream = io.BytesIO()
    image.save(stream, "PNG", **options)
    return stream.getvalue()


def Chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def HugeHeaderPng(width, height, depth=8, colour=2):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + Chunk(b"IHDR", header) + Chunk(b"IDAT", zlib.compress(b"\0" * 64))


def PlainGreyPng(width, height):
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    rows = b"".join(b"\0" + bytes((x * 6) % 256 for x in range(width)) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + Chunk(b"IHDR", header) + Chunk(b"IDAT", zlib.compress(rows))
            + Chunk(b"IEND", b""))


def WithDamagedText(png):
    """A tEXt chunk with a wrong CRC after the header: libpng warns."""
    text = b"Comment\0damaged"
    chunk = struct.pack(">I", len(text)) + b"tEXt" + text + struct.pack(">I", zlib.crc32(b"tEXt" + text) ^ 1)
    return png[:33] + chunk + png[33:]


def Previews():
    grey = PIL.Image.linear_gradient("L").resize((40, 30))
    rgb = PIL.Image.merge("RGB", [grey, grey.rotate(90), grey.rotate(180)])
    wide = PIL.Image.new("I;16", (24, 20))
    wide.putdata([i * 1000 for i in range(24 * 20)])
    noise = PIL.Image.effect_noise((48, 48), 60).convert("RGB")
    whole = Png(noise)
    return {
        "grey": Png(grey),
        "rgb": Png(rgb),
        "rgba": Png(rgb.convert("RGBA")),
        "grey-alpha": Png(grey.convert("LA")),
        "palette": Png(rgb.convert("P")),
        "bilevel": Png(grey.convert("1")),
        "grey16": Png(wide),
        "truncated": whole[: len(whole) * 3 // 4],
        "no-end": whole[:-12],
        "huge-header": HugeHeaderPng(100000, 100000),
        "wide-header": HugeHeaderPng(70000, 1),
        "rgba16-header": HugeHeaderPng(8192, 8192, 16, 6),
        "damaged-text": WithDamagedText(PlainGreyPng(40, 30)),
        "not-png": b"<html>no preview</html>",
        "empty": b"",
    }


def SampleFile(name):
    """One of pydicom's local sample files, or None; nothing is downloaded."""
    path = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", name)
    return open(path, "rb").read() if os.path.isfile(path) else None


def WadoSeeds():
    dicom = SampleFile("CT_small.dcm")[:20000]
    seeds = {}
    for name, png in Previews().items():
        seeds["jpeg-" + name] = Query(VALID) + Host(Store(preview=png))
    seeds["dicom"] = Query(VALID + [("contentType", "application/dicom")]) + Host(Store(dicom=dicom))
    seeds["dicom-fetch-fails"] = Query(VALID + [("contentType", "application/dicom")]) + Host(Store(dicom=-1))
    seeds["preview-fetch-fails"] = Query(VALID) + Host(Store(preview=-1))
    seeds["series-fails"] = Query(VALID) + Host(Store(fail=[("series", "r1")]))
    seeds["studies-fails"] = Query(VALID) + Host(Store(fail=[("/studies", "")]))
    seeds["bad-content-type"] = Query(VALID + [("contentType", "text/html")]) + Host(Store())
    seeds["wrong-request-type"] = Query([("requestType", "WADOX")] + VALID[1:]) + Host(Store())
    seeds["missing-argument"] = Query(VALID[:3]) + Host(Store())
    seeds["control-characters"] = Query([("requestType", "WADO"), ("studyUID", "1.2\r\nERROR forged"),
                                         ("seriesUID", "\x01\x7f"), ("objectUID", "x")]) + Host(Store())
    seeds["other-argument"] = Query(VALID + [("extra", "value")]) + Host(Store())
    seeds["rendered-png"] = Query(VALID + [("contentType", "image/png"), ("rows", "16")]) + Host(Store(dicom=dicom))
    seeds["rendered-frame"] = Query(VALID + [("frameNumber", "1"), ("windowCenter", "40"),
                                             ("windowWidth", "400")]) + Host(Store(dicom=dicom))
    seeds["invalid-parameter"] = Query(VALID + [("region", "0,0,1")]) + Host(Store(dicom=dicom))
    odd = Store(preview=Previews()["grey"])
    odd[1] = ("study", "s1", {"MainDicomTags": {"StudyInstanceUID": 12}, "Series": "r1"})
    odd[4] = ("instance", "i1", {"ID": 5, "MainDicomTags": {"SOPInstanceUID": "1.2.3.4"}})
    seeds["odd-types"] = Query(VALID) + Host(odd)
    seeds["not-json"] = Query(VALID) + bytes([1, 0, 0]) + Text("[\"s1\"")
    seeds["empty"] = b""
    deep = Store(dicom=dicom)
    deep[1] = ("study", "s1", b"[" * 3000 + b"]" * 3000)
    seeds["deep-document"] = Query(VALID + [("contentType", "application/dicom")]) + Host(deep)
    cut = Store(dicom=dicom)
    cut[3] = ("series", "r1", {"MainDicomTags": {"SeriesInstanceUID": "1.2.3"}, "Instances": ["i1\u0000x"]})
    cut[4] = ("instance", "i1", {"ID": "i1\u0000x", "MainDicomTags": {"SOPInstanceUID": "1.2.3.4"}})
    seeds["nul-identifiers"] = Query(VALID + [("contentType", "application/dicom")]) + Host(cut)
    return seeds


def StoreSeeds():
    seeds = {}
    for name in ["CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "no_meta_group_length.dcm",
                 "ExplVR_BigEnd.dcm", "JPEG2000.dcm", "image_dfl.dcm", "emri_small_RLE.dcm"]:
        data = SampleFile(name)
        if data is None:
            continue
        if len(data) > 60000:
            data = data[:60000]
        stem = name.rsplit(".", 1)[0]
        seeds[stem] = data
        seeds[stem + "-cut"] = data[: min(len(data), 1200)]
    seeds["preamble-only"] = b"\0" * 128 + b"DICM"
    # Deep enough that the toolkit's recursive parser would overflow its
    # stack; fuzzing cuts it to its length limit, still far too deep.
    seeds["nested-deep"] = NestedSequences(10000)
    seeds["nested-shallow"] = NestedSequences(3)
    seeds["not-dicom"] = b"just some text\n"
    seeds["empty"] = b""
    return seeds


def ParameterSeeds():
    """Query strings as the host hands them, decoded: real clients' and
    every parameter's edges."""
    queries = {
        "none": "",
        "dicom": "contentType=application/dicom",
        "dicom-ignores": "contentType=application/dicom&frameNumber=0&rows=x&region=1,1,0,0",
        "jpeg": "contentType=image/jpeg",
        "weasis-thumbnail": "contentType=image/jpeg&imageQuality=75&rows=256&columns=256",
        "record-thumbnail": "rows=128&columns=128&imageQuality=50",
        "frame": "frameNumber=12",
        "frame-past-32-bits": "frameNumber=4294967296",
        "lung-window": "windowCenter=-600&windowWidth=1500",
        "window-alone": "windowCenter=40",
        "window-narrow": "windowCenter=40&windowWidth=0.5",
        "region": "region=0.25,0.25,0.75,0.75",
        "region-forms": "region=+0.1,2e-1,5E-1,1.0e+0",
        "region-bad": "region=0,0,inf,1",
        "annotation": "annotation=patient,technique",
        "annotation-bad": "annotation=patient,",
        "png": "contentType=image/png",
        "gif-frame": "contentType=image/gif&frameNumber=2",
        "list": "contentType=image/jp2, image/png ,image/jpeg",
        "list-nothing": "contentType=*/*,image/jpeg;q=0.9",
        "list-of-kinds": "contentType=text/html,application/dicom&transferSyntax=1.2.840.10008.1.2&rows=0",
        "list-of-kinds-rendered": "contentType=application/pdf, text/plain ,image/png,text/xml&rows=64&anonymize=yes",
        "everything": ("contentType=image/png&frameNumber=2&rows=100&columns=50&region=0.1,0.2,0.9,0.8"
                       "&windowCenter=40&windowWidth=400&imageQuality=90&annotation=patient,technique"),
        "ignored": "charset=UTF-8&presentationUID=1.2.3&presentationSeriesUID=&anonymize=yes",
        "anonymize-rendered": "contentType=image/png&anonymize=yes&annotation=technique",
        "anonymize-patient": "rows=64&anonymize=yes&annotation=patient",
        "anonymize-bad": "contentType=image/gif,application/dicom&anonymize=Yes",
        "repeated": "rows=0&rows=64&contentType=text/html&contentType=image/gif",
        "control": "imageQuality=5\n0&contentType=image/png\r",
    }
    return {name: query.encode("utf-8") for name, query in queries.items()}


def NestedSequences(depth):
    """An implicit-VR data set whose Referenced Image Sequence nests `depth` levels."""
    def Element(group, element, value):
        return struct.pack("<HHI", group, element, len(value)) + value
    undefined = 0xFFFFFFFF
    nested = (struct.pack("<HHI", 0x0008, 0x1140, undefined) + struct.pack("<HHI", 0xFFFE, 0xE000, undefined)) * depth
    nested += (struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)) * depth
    # The meta header in explicit VR: group length, then the transfer syntax.
    ts = b"1.2.840.10008.1.2\0"
    meta = (struct.pack("<HH2sHI", 0x0002, 0x0000, b"UL", 4, 8 + len(ts))
            + struct.pack("<HH2sH", 0x0002, 0x0010, b"UI", len(ts)) + ts)
    body = (Element(0x0008, 0x0060, b"OT") + nested + Element(0x0028, 0x0002, struct.pack("<H", 1))
            + Element(0x0028, 0x0004, b"MONOCHROME2 ") + Element(0x0028, 0x0010, struct.pack("<H", 2))
            + Element(0x0028, 0x0011, struct.pack("<H", 2)) + Element(0x0028, 0x0100, struct.pack("<H", 16))
            + Element(0x0028, 0x0101, struct.pack("<H", 12)) + Element(0x0028, 0x0102, struct.pack("<H", 11))
            + Element(0x0028, 0x0103, struct.pack("<H", 0)) + Element(0x7FE0, 0x0010, struct.pack("<4H", 0, 1, 2, 3)))
    return b"\0" * 128 + b"DICM" + meta + body


PDF_CLASS = "1.2.840.10008.5.1.4.1.1.104.1"
CDA_CLASS = "1.2.840.10008.5.1.4.1.1.104.2"


def Document(sopClass, mimeType, value, statedLength=None):
    """An encapsulated document as a Part 10 file in explicit VR little endian."""
    meta = pydicom.dataset.FileMetaDataset()
    meta.MediaStorageSOPClassUID = sopClass
    meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
    dataset = pydicom.dataset.FileDataset("", {}, file_meta=meta, preamble=b"\0" * 128)
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.SOPClassUID = sopClass
    dataset.SOPInstanceUID = "1.2.3.4"
    if mimeType is not None:
        dataset.MIMETypeOfEncapsulatedDocument = mimeType
    if statedLength is not None:
        dataset.EncapsulatedDocumentLength = statedLength
    dataset.EncapsulatedDocument = value + (b"\0" if len(value) % 2 else b"")
    out = io.BytesIO()
    dataset.save_as(out, write_like_original=False)
    return out.getvalue()


def RenderSeeds():
    """Four option bytes (format or document type, frame, size, flags), then the object."""
    seeds = {}
    samples = {
        "ct": ("CT_small.dcm", bytes([0, 0, 0, 0])),
        "mr-rle-png": ("MR_small_RLE.dcm", bytes([1, 1, 3, 2])),
        "mr-jpeg-ls": ("MR_small_jpeg_ls_lossless.dcm", bytes([0, 0, 1, 12])),
        "mr-j2k": ("MR_small_jp2klossless.dcm", bytes([1, 0, 2, 1])),
        "j2k": ("JPEG2000.dcm", bytes([0, 0, 0, 3])),
        "rgb-rle": ("SC_rgb_rle.dcm", bytes([1, 0, 0, 4])),
        "rgb-2frame-gif": ("SC_rgb_rle_2frame.dcm", bytes([2, 0, 3, 8])),
        "rgb-2frame-second": ("SC_rgb_rle_2frame.dcm", bytes([1, 2, 0, 0])),
        "rgb-jpeg-odd": ("SC_rgb_small_odd_jpeg.dcm", bytes([0, 0, 0, 0])),
        "truncated": ("MR_truncated.dcm", bytes([1, 0, 0, 0])),
        "deflated": ("image_dfl.dcm", bytes([1, 0, 3, 0])),
    }
    for name, (sample, options) in samples.items():
        data = SampleFile(sample)
        if data is not None:
            seeds[name] = options + data
    pdf = b"%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n"
    xml = b'<?xml version="1.0"?><ClinicalDocument xmlns="urn:hl7-org:v3"/>'
    seeds["document-pdf"] = bytes([3, 0, 0, 0]) + Document(PDF_CLASS, "application/pdf", pdf)
    seeds["document-pdf-length"] = bytes([3, 0, 0, 0]) + Document(PDF_CLASS, "application/pdf", pdf, len(pdf))
    seeds["document-pdf-length-past"] = bytes([3, 0, 0, 0]) + Document(PDF_CLASS, None, pdf, len(pdf) + 9)
    seeds["document-cda"] = bytes([4, 0, 0, 0]) + Document(CDA_CLASS, "text/xml", xml)
    seeds["document-cda-as-pdf"] = bytes([3, 0, 0, 0]) + Document(CDA_CLASS, None, xml)
    seeds["nested-deep"] = bytes([1, 0, 0, 0]) + NestedSequences(200)
    seeds["nested-shallow"] = bytes([1, 0, 0, 0]) + NestedSequences(3)
    return seeds


def DeidentifySeeds():
    """The renderer's objects without their option bytes."""
    return {name: data[4:] for name, data in RenderSeeds().items()}


def SrSeeds():
    """Reports, real and written, each as HTML (0) and as plain text (1),
    and the hostile ones."""
    sys.path.insert(0, os.path.join(HERE, "..", "EndToEnd"))
    import srfixtures
    reports = {}
    for name in ("reportsi.dcm", "test-SR.dcm"):
        with open(os.path.join("/usr/lib/python3/dist-packages/pydicom/data/test_files", name), "rb") as f:
            reports[name[:-4]] = f.read()
    reports["text"] = srfixtures.ToBytes(srfixtures.Report(
        "1.2.3.1", [srfixtures.TextItem("Finding", "<script>x</script> " * 20)], "ISO_IR 100", "M\u00fcller^A"))
    reports["image"] = srfixtures.ToBytes(srfixtures.Report(
        "1.2.3.2", [srfixtures.ImageItem(srfixtures.CT_IMAGE, "1.2.3.9")], sopClass=srfixtures.KEY_OBJECT_SELECTION))
    reports["loop"] = srfixtures.ToBytes(srfixtures.LoopingReport("1.2.3.3"))
    reports["deep"] = srfixtures.DeepReportBytes("1.2.3.4", 100)
    reports["truncated"] = srfixtures.TruncatedReportBytes("1.2.3.5")
    seeds = {}
    for name, data in reports.items():
        seeds[name + "-html"] = bytes([0]) + data
        seeds[name + "-plain"] = bytes([1]) + data
    return seeds


def Write(directory, seeds):
    path = os.path.join(HERE, "corpus", directory)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, "seed-" + name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    Write("wado-request", WadoSeeds())
    Write("store-reader", StoreSeeds())
    Write("wado-parameters", ParameterSeeds())
    Write("render", RenderSeeds())
    Write("deidentify", DeidentifySeeds())
    Write("sr", SrSeeds())
