"""The browser viewers' side of the viewer test: the page bundle that
scripts/setup-viewer.sh builds from cornerstone's WADO-URI loader and dwv, a
small web server that serves it (and, under /store/, the store's files) from
its own loopback origin, the viewers' answers as arrays, and the decoded
frames that pydicom reads from the same files."""

import base64
import functools
import http.server
import os
import threading
import urllib.parse
import warnings

import numpy
import pydicom
from pydicom.pixel_data_handlers.util import convert_color_space

try:
    import gdcm
    # pydicom raises when GDCM fails to decode; GDCM's own traces on stderr
    # only bury the test's output under notes about odd sample files.
    gdcm.Trace.WarningOff()
    gdcm.Trace.ErrorOff()
except ImportError:  # pydicom then decodes without GDCM's codecs
    pass

VIEWER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "viewer")

# What the page's typed arrays hold; the browser is little-endian.
TYPED_ARRAYS = {
    "Uint8Array": "u1", "Uint8ClampedArray": "u1", "Int8Array": "i1",
    "Uint16Array": "<u2", "Int16Array": "<i2", "Uint32Array": "<u4", "Int32Array": "<i4",
    "Float32Array": "<f4", "Float64Array": "<f8",
}


def BundleDir():
    return os.environ.get("KELVANE_VIEWER_BUNDLE") or os.path.join(VIEWER_DIR, "bundle")


def MissingBundle():
    """Why the bundle cannot be served, or None when it can."""
    directory = BundleDir()
    for name in ("index.html", "viewer.js", "decodeImageFrameWorker.js"):
        if not os.path.isfile(os.path.join(directory, name)):
            return ("%s has no %s: run scripts/setup-viewer.sh (the test set-up does) or set "
                    "KELVANE_VIEWER_BUNDLE" % (directory, name))
    return None


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def guess_type(self, path):
        # The codecs' WebAssembly files are named by package export, without
        # an extension; the compiler wants them as application/wasm.
        if path.endswith("wasm"):
            return "application/wasm"
        return super().guess_type(path)

    def translate_path(self, path):
        # /store/NAME is a file of the store the host serves at the moment.
        store = self.server.storeDirectory
        parts = urllib.parse.urlsplit(path).path.split("/")
        if len(parts) == 3 and parts[1] == "store" and store is not None:
            return os.path.join(store, os.path.basename(urllib.parse.unquote(parts[2])))
        return super().translate_path(path)

    def log_message(self, *arguments):
        pass


class PageServer:
    """Serves the bundle on a free loopback port of its own: an origin
    other than the host's."""

    def __init__(self, directory):
        handler = functools.partial(_QuietHandler, directory=directory)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        self._server.storeDirectory = None
        self.origin = "http://127.0.0.1:%d" % self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def ServeStore(self, directory):
        """Serves directory's files under /store/ from now on."""
        self._server.storeDirectory = directory

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exception):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=30)
        return False


def _Values(answer):
    return numpy.frombuffer(base64.b64decode(answer["pixels"]), TYPED_ARRAYS[answer["type"]])


def _Shaped(values, shape):
    """values in shape, or flat when they do not fill it: a viewer that gives
    a wrong number of values has decoded other pixels."""
    return values.reshape(shape) if values.size == numpy.prod(shape) else values


def DecodedFrame(answer):
    """cornerstone's answer as an array: rows x columns, x 3 for colour."""
    values = _Values(answer)
    shape = (answer["rows"], answer["columns"])
    if answer["color"]:
        shape += (max(1, values.size // (shape[0] * shape[1])),)
    return _Shaped(values, shape)


def DwvFrames(answer):
    """dwv's buffer as frames of rows x columns (x components)."""
    values = _Values(answer)
    frames, rows, columns, components = (answer["frames"], answer["rows"], answer["columns"],
                                         answer["components"])
    shape = (frames, rows, columns) + ((components,) if components > 1 else ())
    if values.size != numpy.prod(shape):
        return [values]
    if components > 1 and answer["planar"] == 1:
        return list(values.reshape(frames, components, rows, columns).transpose(0, 2, 3, 1))
    return list(values.reshape(shape))


def ExpectedFrames(path, rgb=True):
    """pydicom's frames of a file, frames x rows x columns (x 3), in RGB for
    colour unless rgb is False, as a viewer shows them before any lookup
    table."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(path)
        frames = dataset.pixel_array
    if int(dataset.get("NumberOfFrames", 1) or 1) == 1:
        frames = frames[numpy.newaxis]
    interpretation = str(dataset.get("PhotometricInterpretation", ""))
    if rgb and interpretation in ("YBR_FULL", "YBR_FULL_422"):
        frames = convert_color_space(frames, interpretation, "RGB")
    return frames
