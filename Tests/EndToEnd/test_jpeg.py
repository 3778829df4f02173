"""WADO answers as image/jpg, the default, or image/jpeg when asked for: the
host's preview, in colour, with the red banner, as a JPEG."""

import io
import os
import sys
import tempfile
import threading
import unittest

from PIL import Image, ImageChops, ImageStat

import hosttools
from hosttools import PluginLine

# The banner is drawn from (10, 10) with a 13-pixel font; these rows and
# columns frame it generously.
BANNER_TOP = 8
BANNER_BOTTOM = 27
BANNER_LEFT = 8
BANNER_RIGHT = 240

# JPEG at quality 100 stays this close to its source. Colour is compared by
# its average only: the encoder may subsample chroma, which blurs colour edges.
MAX_MEAN_LUMA_DIFFERENCE = 3.0
MAX_MEAN_COLOUR_SHIFT = 3.0
MAX_MEAN_CHROMA_OF_GREY = 2.0
MIN_BANNER_PIXELS = 50


def UidLines(study, series, instance):
    return [PluginLine("WARNING", "Processing a WADO request"),
            PluginLine("WARNING", "  StudyInstanceUID: " + study),
            PluginLine("WARNING", "  SeriesInstanceUID: " + series),
            PluginLine("WARNING", "  SOPInstanceUID: " + instance)]


def Decode(body):
    image = Image.open(io.BytesIO(body))
    image.load()
    return image


def AwayFromBanner(image):
    """The parts of the picture that the banner cannot touch."""
    width, height = image.size
    parts = []
    if height > BANNER_BOTTOM:
        parts.append(image.crop((0, BANNER_BOTTOM, width, height)))
    if BANNER_TOP > 0:
        parts.append(image.crop((0, 0, width, min(BANNER_TOP, height))))
    if width > BANNER_RIGHT:
        parts.append(image.crop((BANNER_RIGHT, 0, width, height)))
    return [part for part in parts if part.size[0] > 0 and part.size[1] > 0]


def MeanDifference(first, second):
    stat = ImageStat.Stat(ImageChops.difference(first, second))
    return sum(stat.mean) / len(stat.mean)


def ColourShift(first, second):
    """The largest difference between the two pictures' average channels."""
    return max(abs(a - b) for a, b in zip(ImageStat.Stat(first).mean, ImageStat.Stat(second).mean))


def IsGrey(image):
    if image.mode in ("1", "L", "I", "I;16", "F", "LA"):
        return True
    red, green, blue = image.convert("RGB").split()[:3]
    return ImageChops.difference(red, green).getbbox() is None and \
        ImageChops.difference(green, blue).getbbox() is None


def TurnedRed(preview, jpeg):
    """Pixels of the banner's box that the JPEG shows red where the preview
    was not."""
    width, height = jpeg.size
    box = (10, 10, min(width, BANNER_RIGHT), min(height, 24))
    if box[2] <= box[0] or box[3] <= box[1]:
        return 0
    before = preview.crop(box).getdata()
    after = jpeg.crop(box).getdata()
    count = 0
    for (r0, g0, b0), (r1, g1, b1) in zip(before, after):
        if r1 > g1 + 40 and r1 > b1 + 40 and (r1 - r0) + (g0 - g1) + (b0 - b1) > 40:
            count += 1
    return count


class JpegChecks:
    """Checks shared by the stores below; each class sets self.host."""

    report = None  # (label, outcome) pairs, printed after the class

    def CheckRendering(self, label, sample, instanceId, expectPreview=None):
        preview = self.host.Get("/instances/%s/preview" % instanceId)
        if expectPreview is not None:
            self.assertEqual(preview.status == 200, expectPreview, "preview status %d" % preview.status)
        answer, lines = self.host.PluginLinesOf(
            lambda: self.host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID))
        expectedLines = UidLines(sample.studyUID, sample.seriesUID, sample.sopUID)

        if preview.status != 200:
            # No preview: refused, with nothing logged beyond the four lines.
            self.report.append((label, "refused: the host serves no preview (%d)" % preview.status))
            self.assertEqual(answer.status, 400)
            self.assertEqual(answer.body.decode("utf-8").splitlines(), [hosttools.REFUSAL_BODY])
            self.assertEqual(lines, expectedLines)
            return

        png = Decode(preview.body)
        self.report.append((label, "rendered %dx%d from a %s preview" % (png.size + (png.mode,))))
        self.assertEqual(answer.status, 200, "\n".join(lines))
        self.assertEqual(answer.contentType, "image/jpg")
        self.assertEqual(lines, expectedLines)
        jpeg = Decode(answer.body)
        self.assertEqual(jpeg.format, "JPEG")
        self.assertEqual(jpeg.mode, "RGB")
        self.assertEqual(jpeg.size, png.size)

        source = png.convert("RGB")
        for part, sourcePart in zip(AwayFromBanner(jpeg), AwayFromBanner(source)):
            self.assertLess(MeanDifference(part.convert("L"), sourcePart.convert("L")),
                            MAX_MEAN_LUMA_DIFFERENCE)
            self.assertLess(ColourShift(part, sourcePart), MAX_MEAN_COLOUR_SHIFT)
            if IsGrey(png):
                red, green, blue = part.split()
                self.assertLess((MeanDifference(red, green) + MeanDifference(green, blue)) / 2,
                                MAX_MEAN_CHROMA_OF_GREY)
        width, height = jpeg.size
        if width >= 60 and height >= 26:
            self.assertGreaterEqual(TurnedRed(source, jpeg), MIN_BANNER_PIXELS, "no red banner")

        # Either JPEG type names the same rendering, answered under the type asked for.
        for contentType in ("image/jpg", "image/jpeg"):
            explicit = self.host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID, contentType)
            self.assertEqual(explicit.status, 200, contentType)
            self.assertEqual(explicit.contentType, contentType)
            self.assertEqual(explicit.body, answer.body, contentType)

    def CheckNoScratchFileLeft(self):
        self.assertEqual([name for name in os.listdir(self.host.workDir) if name.endswith(".tmp")],
                         [])

    @classmethod
    def PrintReport(cls, title):
        sys.stderr.write("\n%s:\n" % title)
        for label, outcome in cls.report:
            sys.stderr.write("  %-60s %s\n" % (label, outcome))


class GeneratedStore(unittest.TestCase, JpegChecks):
    @classmethod
    def setUpClass(cls):
        cls.report = []
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-jpeg-")
        hosttools.WriteGeneratedStore(cls.temp.name)
        cls.samples = hosttools.ReadStore(cls.temp.name)
        cls.host = hosttools.Host(cls.temp.name, extraArguments=["--threads", "4"]).Start()
        cls.indexed = {entry.sopUID: entry for entry in hosttools.WalkStore(cls.host)}

    @classmethod
    def tearDownClass(cls):
        cls.host.Cleanup()
        cls.temp.cleanup()
        cls.PrintReport("Generated store")

    def test_every_object(self):
        self.assertEqual(sorted(self.indexed), sorted(self.samples))
        for sop, sample in sorted(self.samples.items(), key=lambda item: item[1].path):
            label = os.path.basename(sample.path)
            with self.subTest(file=label):
                self.CheckRendering(label, sample, self.indexed[sop].instanceId,
                                    expectPreview=sample.hasPixels)
        self.CheckNoScratchFileLeft()

    def test_same_object_requested_at_once(self):
        sample = [s for s in self.samples.values() if s.path.endswith("study2-series1-2.dcm")][0]
        answers = [None] * 10
        start = threading.Barrier(len(answers), timeout=hosttools.START_TIMEOUT)

        def Client(number):
            start.wait()
            answers[number] = self.host.Wado(sample.studyUID, sample.seriesUID, sample.sopUID)

        threads = [threading.Thread(target=Client, args=(n,)) for n in range(len(answers))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=hosttools.HTTP_TIMEOUT)
        self.assertTrue(all(answer is not None for answer in answers))
        self.assertEqual({answer.status for answer in answers}, {200})
        self.assertEqual(len({answer.body for answer in answers}), 1)
        self.assertEqual(Decode(answers[0].body).format, "JPEG")
        self.CheckNoScratchFileLeft()


class PydicomSamples(unittest.TestCase, JpegChecks):
    """pydicom's image samples, compressed ones included; the objects for
    which the host has no preview must be refused."""

    @classmethod
    def setUpClass(cls):
        cls.report = []

    @classmethod
    def tearDownClass(cls):
        cls.PrintReport("pydicom samples")

    def test_every_indexed_sample(self):
        for number, group in enumerate(hosttools.PydicomSampleGroups()):
            with tempfile.TemporaryDirectory(prefix="kelvane-e2e-jpeg-") as store:
                samples = hosttools.CopySamples(store, group)
                names = {sample.path: relative for relative, sample in
                         ((relative, samples[sample.sopUID]) for relative, sample in group)}
                with hosttools.Host(store) as host:
                    self.host = host
                    indexed = hosttools.WalkStore(host)
                    for entry in indexed:
                        sample = samples.get(entry.sopUID)
                        if sample is None:
                            self.report.append((entry.instanceId, "indexed under a SOPInstanceUID "
                                                "that no file holds: %r" % entry.sopUID))
                            with self.subTest(instance=entry.instanceId):
                                self.fail("the host reports SOPInstanceUID %r, held by no file"
                                          % entry.sopUID)
                            continue
                        label = names[sample.path]
                        with self.subTest(file=label):
                            self.CheckRendering(label, sample, entry.instanceId)
                    self.CheckNoScratchFileLeft()
                    indexedSops = {entry.sopUID for entry in indexed}
                    for relative, sample in group:
                        if sample.sopUID not in indexedSops:
                            self.report.append((relative, "not indexed by the host"))


if __name__ == "__main__":
    unittest.main()
