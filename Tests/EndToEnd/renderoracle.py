"""What a rendered WADO answer should show, computed from the DICOM file with
pydicom and numpy alone, and the comparisons of an answer with it.

The expected 8-bit image of one frame:
- grey objects: stored values -> modality values (Rescale Slope and
  Intercept, 1 and 0 when absent) -> the linear VOI function of PS3.3
  C.11.2.1.2.1 with the window asked for, else the object's first Window
  Center / Width, else its first VOI LUT, else the frame's own range
  (c = (min + max + 1) / 2, w = max - min + 1, which maps min to 0 and max to
  255) -> 0..255 rounded half up -> inverted for MONOCHROME1 (low values
  white) -> overlays of groups 6000-6006 burned in white;
- colour objects: RGB, YBR converted to RGB, palette colour through its
  lookup tables, each sample brought to 8 bits (value * 255 / (2^bits - 1));
- then the region, in source pixels [round(xmin * columns), round(xmax *
  columns)) and the same for rows.

Sizes: the region (or the whole frame) as a viewer displays it (rows stretched
by the pixel aspect ratio, vertical / horizontal, when it is not 1:1), fitted
into the rows / columns box with its aspect kept and never enlarged.

Checked against the host's own preview (DCMTK's rendering of the first
window, else the range): within one level on every sample and fixture here
but the VOI LUT one, which the preview does not read.

Comparisons, always away from the banner (red text from 10,10) and, when
annotation was asked for, the strip under it:
- same size (no scaling): every sample within MAX_LEVELS_EXACT of the oracle
  for PNG, whose 8 bits are lossless: the oracle rounds half up, a renderer
  may truncate, one level apart;
- scaled: resampling filters differ (nearest neighbour, bilinear, area), so
  both images are first averaged onto a grid of COARSE_CELL x COARSE_CELL
  answer pixels (the oracle by area from its full size), where any filter that
  samples the right part of the source agrees within MAX_MEAN_LEVELS_SCALED on
  average; a wrong frame, window, region or polarity is tens of levels off;
- lossy answers (JPEG, and GIF's 256-colour palette) are judged by their mean
  difference, MAX_MEAN_LEVELS_LOSSY.
"""

import io
import warnings

import numpy
import pydicom
from PIL import Image
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space

try:
    import gdcm
    # GDCM decodes pydicom's compressed samples; its traces about odd files
    # would only bury the test's output.
    gdcm.Trace.WarningOff()
    gdcm.Trace.ErrorOff()
except ImportError:
    pass

# The banner: 13-pixel text drawn from (10, 10); these rows frame it generously.
BANNER_BOTTOM = 27
# The annotation strip lies under the banner; this many rows cover nine lines.
ANNOTATION_BOTTOM = 160

MAX_LEVELS_EXACT = 1
COARSE_CELL = 4
MAX_MEAN_LEVELS_SCALED = 6.0
MAX_MEAN_LEVELS_LOSSY = 4.0
# A wrong image is at least this far off on average: the checks that the
# comparisons tell images apart use it.
MIN_MEAN_LEVELS_DIFFERENT = 15.0


def ReadDataset(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(path)


def FrameCount(dataset):
    return int(dataset.get("NumberOfFrames", 1) or 1)


def _Frames(dataset):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frames = dataset.pixel_array
    if FrameCount(dataset) == 1:
        frames = frames[numpy.newaxis]
    return frames


def _First(value):
    if isinstance(value, pydicom.multival.MultiValue):
        return float(value[0])
    return float(value)


def LinearWindow(values, center, width):
    """PS3.3 C.11.2.1.2.1, onto 0..255, as floats."""
    values = numpy.asarray(values, dtype=numpy.float64)
    low = center - 0.5 - (width - 1) / 2
    high = center - 0.5 + (width - 1) / 2
    if width <= 1:
        return numpy.where(values <= low, 0.0, 255.0)
    out = ((values - (center - 0.5)) / (width - 1) + 0.5) * 255.0
    out = numpy.where(values <= low, 0.0, out)
    out = numpy.where(values > high, 255.0, out)
    return out


def _RoundToByte(values):
    return numpy.clip(numpy.floor(values + 0.5), 0, 255).astype(numpy.uint8)


def ModalityValues(dataset, frame):
    slope = float(dataset.get("RescaleSlope", 1) or 1)
    intercept = float(dataset.get("RescaleIntercept", 0) or 0)
    return frame.astype(numpy.float64) * slope + intercept


def _VoiLut(dataset, values):
    item = dataset.VOILUTSequence[0]
    entries, first, _bits = (int(v) for v in item.LUTDescriptor)
    entries = entries or 65536
    raw = item.LUTData
    if isinstance(raw, bytes):
        raw = numpy.frombuffer(raw, "<u2")
    data = numpy.asarray(raw, dtype=numpy.float64)[:entries]
    top = max(1.0, float(data.max()))
    index = numpy.clip(numpy.rint(values) - first, 0, len(data) - 1).astype(numpy.int64)
    return data[index] * 255.0 / top


def WindowUsed(dataset, frame, window=None):
    """(center, width) of the window the oracle applies, or None for a VOI LUT."""
    if window is not None:
        return window
    if "WindowCenter" in dataset and "WindowWidth" in dataset:
        return (_First(dataset.WindowCenter), _First(dataset.WindowWidth))
    if "VOILUTSequence" in dataset:
        return None
    values = ModalityValues(dataset, frame)
    low, high = float(values.min()), float(values.max())
    return ((low + high + 1) / 2, high - low + 1)


def _Overlays(dataset, frameIndex):
    """Boolean masks of the overlays in groups 6000-6006 for one frame."""
    masks = []
    for group in range(0x6000, 0x6007, 2):
        if (group, 0x3000) not in dataset:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            overlay = dataset.overlay_array(group)
        if overlay.ndim == 3:
            overlay = overlay[min(frameIndex, overlay.shape[0] - 1)]
        rows, columns = int(dataset.Rows), int(dataset.Columns)
        origin = dataset.get((group, 0x0050))
        top, left = (int(origin.value[0]) - 1, int(origin.value[1]) - 1) if origin else (0, 0)
        mask = numpy.zeros((rows, columns), dtype=bool)
        height, width = overlay.shape
        y0, x0 = max(0, top), max(0, left)
        y1, x1 = min(rows, top + height), min(columns, left + width)
        if y1 > y0 and x1 > x0:
            mask[y0:y1, x0:x1] = overlay[y0 - top:y1 - top, x0 - left:x1 - left] != 0
        masks.append(mask)
    return masks


class Expected:
    """The oracle's image for one request on one file."""

    def __init__(self, path, frameNumber=1, window=None, region=None):
        self.dataset = ReadDataset(path)
        frames = _Frames(self.dataset)
        self.frameCount = frames.shape[0]
        frame = frames[frameNumber - 1]
        interpretation = str(self.dataset.PhotometricInterpretation)
        self.grey = interpretation in ("MONOCHROME1", "MONOCHROME2")
        if self.grey:
            self.window = WindowUsed(self.dataset, frame, window)
            values = ModalityValues(self.dataset, frame)
            if self.window is None:
                image = _VoiLut(self.dataset, values)
            else:
                image = LinearWindow(values, *self.window)
            image = _RoundToByte(image)
            if interpretation == "MONOCHROME1":
                image = 255 - image
            for mask in _Overlays(self.dataset, frameNumber - 1):
                image[mask] = 255
        else:
            self.window = None
            if interpretation == "PALETTE COLOR":
                rgb = apply_color_lut(frame, self.dataset).astype(numpy.float64)
                bits = int(self.dataset.RedPaletteColorLookupTableDescriptor[2])
            else:
                if interpretation.startswith("YBR") and interpretation != "YBR_RCT" and \
                        interpretation != "YBR_ICT":
                    frame = convert_color_space(frame, interpretation, "RGB")
                rgb = frame.astype(numpy.float64)
                bits = int(self.dataset.BitsStored)
            image = _RoundToByte(rgb * 255.0 / (2 ** bits - 1))
        self.image = self._Region(image, region)

    def _Region(self, image, region):
        if region is None:
            return image
        rows, columns = image.shape[:2]
        x0, y0 = int(round(region[0] * columns)), int(round(region[1] * rows))
        x1, y1 = int(round(region[2] * columns)), int(round(region[3] * rows))
        return image[y0:y1, x0:x1]

    def AspectRatio(self):
        """Vertical / horizontal size of a pixel."""
        ratio = self.dataset.get("PixelAspectRatio")
        if ratio is not None and len(ratio) == 2 and float(ratio[1]) > 0:
            return float(ratio[0]) / float(ratio[1])
        return 1.0

    def DisplayedSize(self):
        """(columns, rows) of the region as a viewer shows it."""
        rows, columns = self.image.shape[:2]
        aspect = self.AspectRatio()
        if aspect > 1:
            return columns, rows * aspect
        return columns / aspect, rows

    def AnswerSize(self, rows=None, columns=None):
        """(width, height) of the answer, as floats before rounding."""
        width, height = self.DisplayedSize()
        scale = 1.0
        if columns:
            scale = min(scale, columns / width)
        if rows:
            scale = min(scale, rows / height)
        return width * scale, height * scale

    def Rgb(self):
        if self.image.ndim == 2:
            return numpy.repeat(self.image[..., numpy.newaxis], 3, axis=2)
        return self.image


def Decode(body):
    image = Image.open(io.BytesIO(body))
    image.load()
    return image


def AnswerPixels(image):
    return numpy.asarray(image.convert("RGB"), dtype=numpy.uint8)


def SizeMatches(answerSize, expectedSize):
    """The answer's (width, height) is the expected one, rounded either way."""
    return all(abs(a - e) < 1.0 for a, e in zip(answerSize, expectedSize))


def _Top(annotated):
    return ANNOTATION_BOTTOM if annotated else BANNER_BOTTOM


def _Coarse(pixels, cells):
    """pixels (h x w x 3, uint8) averaged by area onto cells (w, h)."""
    image = Image.fromarray(pixels)
    return numpy.asarray(image.resize(cells, Image.BOX), dtype=numpy.float64)


def Difference(answer, expected, annotated=False):
    """(mean, max) absolute difference in levels between the answer (RGB
    array) and the oracle's image, below the banner (and the annotation);
    the oracle is brought to the answer's size first when they differ."""
    reference = expected.Rgb()
    top = _Top(annotated)
    height, width = answer.shape[:2]
    if reference.shape[:2] == answer.shape[:2]:
        mine = answer[top:].astype(numpy.float64)
        theirs = reference[top:].astype(numpy.float64)
    else:
        cells = (max(1, width // COARSE_CELL), max(1, height // COARSE_CELL))
        mine = _Coarse(answer, cells)
        theirs = _Coarse(reference, cells)
        first = -(-top // COARSE_CELL)
        mine, theirs = mine[first:], theirs[first:]
    if mine.size == 0:
        raise AssertionError("the answer has no rows below the banner to compare")
    difference = numpy.abs(mine - theirs)
    return float(difference.mean()), float(difference.max())


def IsGreyBelowBanner(answer, annotated=False, lossy=False):
    """Grey under the banner: every sample for lossless answers, on average
    for JPEG, whose chroma subsampling bleeds the red banner's colour into
    the blocks below it."""
    part = answer[_Top(annotated):].astype(numpy.int64)
    chroma = numpy.maximum(numpy.abs(part[..., 0] - part[..., 1]), numpy.abs(part[..., 1] - part[..., 2]))
    return bool(chroma.mean() <= 1.0 if lossy else chroma.max() <= 2)


def RedInBanner(answer):
    """Pixels of the banner's box that are plainly red."""
    box = answer[10:24, 10:240].astype(numpy.int64)
    red, green, blue = box[..., 0], box[..., 1], box[..., 2]
    return int(((red > green + 60) & (red > blue + 60)).sum())
