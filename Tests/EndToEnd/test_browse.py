"""The browse page at "/" in a real browser: headless chromium loads it from
the host, every thumbnail is a WADO JPEG at most 128 x 128 at quality 75
that decodes, with the full image behind its link, and every download
link brings the object's DICOM file. A screenshot of the page is left in
KELVANE_ARTEFACTS for people to look at."""

import hashlib
import io
import os
import shutil
import tempfile
import unittest
import urllib.parse

import pydicom
from PIL import Image

import browsertools
import hosttools

# Real files written by others: two compressed images (RLE, lossy JPEG), an
# RGB capture, one whose data set is implicit VR under an explicit-VR
# transfer syntax, a JPEG 2000 image, an RT dose grid, and four objects
# without pixels, one of them of the CT image class.
PYDICOM_FILES = ("CT_small.dcm", "MR_small_RLE.dcm", "JPEG-lossy.dcm", "SC_rgb_jpeg_dcmtk.dcm",
                 "SC_rgb_jpeg.dcm", "693_J2KI.dcm",
                 "rtdose_1frame.dcm", "rtplan.dcm", "reportsi.dcm", "waveform_ecg.dcm",
                 os.path.join("dicomdirtests", "TINY_ALPHA", "PT000000", "ST000000", "SE000000",
                              "IM000000"))

HOSTILE_NAME = "<b>Evil</b>^\"Q&A'"
HOSTILE_DESCRIPTION = "<img src=/nothing onerror=alert(1)> & more"

PAGE_FACTS = """(() => {
  const text = element => element.textContent;
  return {
    studies: document.querySelectorAll("section.study").length,
    series: document.querySelectorAll("div.series").length,
    instances: document.querySelectorAll("li.instance").length,
    noImage: document.querySelectorAll("li.instance .noimage").length,
    uids: Array.from(document.querySelectorAll(".uid"), text),
    headings: Array.from(document.querySelectorAll("h2, h3"), text),
    images: Array.from(document.images, image => ({
      src: image.getAttribute("src"), complete: image.complete,
      width: image.naturalWidth, height: image.naturalHeight,
      link: image.parentElement.tagName === "A" ? image.parentElement.getAttribute("href") : null})),
    boldElements: document.querySelectorAll("b").length,
    downloads: Array.from(document.querySelectorAll("a.download"), link => link.href),
  };
})()"""

FETCH_DOWNLOAD = """(async () => {
  const answer = await fetch(%s);
  const bytes = await answer.arrayBuffer();
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return {
    status: answer.status,
    type: answer.headers.get("Content-Type"),
    sha256: Array.from(new Uint8Array(digest), b => b.toString(16).padStart(2, "0")).join(""),
  };
})()"""


def WriteHostileFile(source, directory):
    """A copy of a real image under new UIDs, whose patient name and study
    description are markup."""
    dataset = pydicom.dcmread(source)
    dataset.PatientName = HOSTILE_NAME
    dataset.StudyDescription = HOSTILE_DESCRIPTION
    for keyword, suffix in (("StudyInstanceUID", "1"), ("SeriesInstanceUID", "2"),
                            ("SOPInstanceUID", "3")):
        setattr(dataset, keyword, "2.25.4242424242." + suffix)
    dataset.file_meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    path = os.path.join(directory, "hostile.dcm")
    dataset.save_as(path, write_like_original=False)
    return path


THUMBNAIL_SIDE = "128"
THUMBNAIL_QUALITY = "75"


def ThumbnailSize(path):
    """(width, height) of an image fitted into the thumbnails' box, never
    enlarged; these samples' pixels are square."""
    dataset = pydicom.dcmread(path, stop_before_pixels=True)
    columns, rows = int(dataset.Columns), int(dataset.Rows)
    side = int(THUMBNAIL_SIDE)
    scale = min(1.0, side / columns, side / rows)
    return columns * scale, rows * scale


def WadoArguments(url):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))


class BrowsePageInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        chromium = browsertools.RequireChromium()
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-browse-")
        cls.store = cls.temp.name
        hosttools.WriteGeneratedStore(cls.store)
        root = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
        for name in PYDICOM_FILES:
            shutil.copyfile(os.path.join(root, name),
                            os.path.join(cls.store, "pydicom-" + os.path.basename(name)))
        WriteHostileFile(os.path.join(root, "CT_small.dcm"), cls.store)
        cls.samples = hosttools.ReadStore(cls.store)

        cls.host = hosttools.Host(cls.store).Start()
        cls.browser = browsertools.StartClassBrowser(chromium, cls.host, cls.temp)
        cls.pageUrl = "http://127.0.0.1:%d/" % cls.host.port
        cls.browser.Navigate(cls.pageUrl)
        cls.facts = cls.browser.Evaluate(PAGE_FACTS)

    @classmethod
    def tearDownClass(cls):
        cls.browser.Stop()
        cls.host.Cleanup()
        cls.temp.cleanup()

    def test_page_lists_every_study_series_and_instance(self):
        samples = self.samples.values()
        self.assertEqual(self.facts["studies"], len({sample.studyUID for sample in samples}))
        self.assertEqual(self.facts["series"], len({sample.seriesUID for sample in samples}))
        self.assertEqual(self.facts["instances"], len(self.samples))
        for sample in samples:
            with self.subTest(file=os.path.basename(sample.path)):
                for uid in (sample.studyUID, sample.seriesUID, sample.sopUID):
                    self.assertIn(uid, self.facts["uids"])

    def test_every_thumbnail_is_a_loaded_wado_jpeg(self):
        withPixels = {sample.sopUID: sample for sample in self.samples.values()
                      if sample.hasPixels}
        images = self.facts["images"]
        self.assertEqual(len(images), len(withPixels))
        shown = set()
        for image in images:
            arguments = WadoArguments(image["src"])
            with self.subTest(objectUID=arguments.get("objectUID")):
                self.assertTrue(image["src"].startswith("/wado?"), image["src"])
                self.assertEqual(arguments.get("requestType"), "WADO")
                self.assertNotIn("contentType", arguments)
                self.assertEqual((arguments.get("rows"), arguments.get("columns"),
                                  arguments.get("imageQuality")),
                                 (THUMBNAIL_SIDE, THUMBNAIL_SIDE, THUMBNAIL_QUALITY))
                sample = withPixels[arguments["objectUID"]]
                self.assertEqual((arguments["studyUID"], arguments["seriesUID"]),
                                 (sample.studyUID, sample.seriesUID))
                self.assertTrue(image["complete"])
                self.assertGreater(image["width"], 0)
                self.assertGreater(image["height"], 0)
                expected = ThumbnailSize(sample.path)
                self.assertTrue(abs(image["width"] - expected[0]) < 1 and
                                abs(image["height"] - expected[1]) < 1,
                                "%dx%d, expected %.1fx%.1f" % ((image["width"], image["height"]) + expected))
                # The full image is behind the click.
                full = dict(arguments)
                del full["rows"], full["columns"], full["imageQuality"]
                self.assertEqual(WadoArguments(image["link"]), full)
                shown.add(arguments["objectUID"])
        self.assertEqual(shown, set(withPixels))

    def test_the_click_brings_the_full_image(self):
        sample = next(sample for sample in self.samples.values()
                      if os.path.basename(sample.path) == "pydicom-693_J2KI.dcm")
        image = next(image for image in self.facts["images"]
                     if WadoArguments(image["src"])["objectUID"] == sample.sopUID)
        full = self.host.Get(image["link"])
        self.assertEqual((full.status, full.contentType), (200, "image/jpg"))
        self.assertEqual(Image.open(io.BytesIO(full.body)).size, (512, 512))
        self.assertEqual((image["width"], image["height"]), (128, 128))

    def test_objects_without_pixels_have_no_thumbnail(self):
        withoutPixels = [sample for sample in self.samples.values() if not sample.hasPixels]
        self.assertGreaterEqual(len(withoutPixels), 5)
        self.assertEqual(self.facts["noImage"], len(withoutPixels))

    def test_download_links_bring_the_dicom_files(self):
        downloads = self.facts["downloads"]
        self.assertEqual(len(downloads), len(self.samples))
        for link in downloads:
            arguments = WadoArguments(link)
            with self.subTest(objectUID=arguments.get("objectUID")):
                self.assertEqual(arguments.get("contentType"), "application/dicom")
                sample = self.samples[arguments["objectUID"]]
                answer = self.browser.Evaluate(FETCH_DOWNLOAD % repr(link))
                self.assertEqual(answer["status"], 200)
                self.assertEqual(answer["type"], "application/dicom")
                self.assertEqual(answer["sha256"],
                                 hashlib.sha256(hosttools.ReadBytes(sample.path)).hexdigest())

    def test_values_from_the_files_stay_text(self):
        self.assertEqual(self.facts["boldElements"], 0)
        hostile = [heading for heading in self.facts["headings"] if "Evil" in heading]
        self.assertEqual(len(hostile), 1, self.facts["headings"])
        self.assertIn("<b>Evil</b>, \"Q&A'", hostile[0])
        self.assertIn(HOSTILE_DESCRIPTION, hostile[0])
        raw = self.host.Get("/").body.decode("utf-8")
        self.assertNotIn("<b>", raw)
        self.assertNotIn("<img src=/nothing", raw)
        self.assertIn("&lt;b&gt;Evil&lt;/b&gt;", raw)

    def test_screenshot_is_saved(self):
        directory = os.environ.get("KELVANE_ARTEFACTS") or tempfile.gettempdir()
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, "browse-page.png")
        self.browser.Screenshot(path)
        with Image.open(path) as screenshot:
            self.assertEqual(screenshot.format, "PNG")
            self.assertGreater(screenshot.width, self.browser.width // 2)
            self.assertGreater(screenshot.height, 0)
        print("screenshot: " + path)


class BrowsePageOverHttp(unittest.TestCase):
    def test_page_is_html_and_names_an_empty_store(self):
        with tempfile.TemporaryDirectory(prefix="kelvane-e2e-browse-") as store:
            with hosttools.Host(store) as host:
                page = host.Get("/")
                self.assertEqual(page.status, 200)
                self.assertEqual(page.contentType, "text/html; charset=utf-8")
                self.assertIn(b"The store holds no DICOM files.", page.body)
                self.assertIn(b"0 studies, 0 series, 0 instances", page.body)


if __name__ == "__main__":
    unittest.main()
