"""Rendered answers in a real browser: headless chromium, on a page of the
host's own origin, shows an animated GIF of a multi-frame object and a PNG
from /wado. Both must decode at their size; the PNG's pixels must be the
ones PIL reads; the GIF must hold every frame, and its frames must differ
(read through the browser's ImageDecoder, frame by frame, so that nothing
depends on the animation's timing)."""

import base64
import os
import tempfile
import unittest
import urllib.parse

import numpy

import browsertools
import hosttools
import renderfixtures
from renderoracle import AnswerPixels, Decode

SHOW = """(async () => {
  const image = new Image();
  const loaded = new Promise(resolve => { image.onload = () => resolve(true);
                                          image.onerror = () => resolve(false); });
  image.src = %s;
  document.body.appendChild(image);
  if (!await loaded) return {error: "the image did not load"};
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let text = "";
  for (let i = 0; i < pixels.length; i += 8192)
    text += String.fromCharCode.apply(null, pixels.subarray(i, i + 8192));
  return {width: image.naturalWidth, height: image.naturalHeight, rgba: btoa(text)};
})()"""

FRAMES = """(async () => {
  if (typeof ImageDecoder === "undefined") return {error: "no ImageDecoder in this browser"};
  const answer = await fetch(%s);
  const decoder = new ImageDecoder({data: answer.body, type: answer.headers.get("Content-Type")});
  await decoder.tracks.ready;
  await decoder.completed;
  const track = decoder.tracks.selectedTrack;
  const sums = [];
  for (let index = 0; index < track.frameCount; index++) {
    const frame = (await decoder.decode({frameIndex: index})).image;
    const canvas = new OffscreenCanvas(frame.displayWidth, frame.displayHeight);
    const context = canvas.getContext("2d");
    context.drawImage(frame, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
    sums.push(sum / (pixels.length / 4) / 3);
    frame.close();
  }
  return {frameCount: track.frameCount, animated: track.animated, means: sums};
})()"""


class RenderedInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        chromium = browsertools.RequireChromium()
        cls.temp = tempfile.TemporaryDirectory(prefix="kelvane-e2e-rendered-browser-")
        renderfixtures.WriteMultiFrame(cls.temp.name)
        renderfixtures.WriteWideCt(cls.temp.name)
        cls.samples = {os.path.basename(sample.path): sample
                       for sample in hosttools.SamplesByPath(cls.temp.name)}
        cls.host = hosttools.Host(cls.temp.name).Start()
        cls.browser = browsertools.StartClassBrowser(chromium, cls.host, cls.temp,
                                                     "http://127.0.0.1:%d/" % cls.host.port)

    @classmethod
    def tearDownClass(cls):
        cls.browser.Stop()
        hosttools.StopClassHost(cls.host, cls.temp)

    def Target(self, name, parameters):
        sample = self.samples[name]
        query = [("requestType", "WADO"), ("studyUID", sample.studyUID),
                 ("seriesUID", sample.seriesUID), ("objectUID", sample.sopUID)]
        return "/wado?" + urllib.parse.urlencode(query + sorted(parameters.items()))

    def test_a_png_decodes_to_the_pixels_it_holds(self):
        target = self.Target("wide-ct.dcm", {"contentType": "image/png", "rows": "256"})
        answer = self.host.Get(target)
        self.assertEqual((answer.status, answer.contentType), (200, "image/png"))
        expected = AnswerPixels(Decode(answer.body))
        shown = self.browser.Evaluate(SHOW % repr(target))
        self.assertNotIn("error", shown)
        self.assertEqual((shown["width"], shown["height"]), (expected.shape[1], expected.shape[0]))
        rgba = numpy.frombuffer(base64.b64decode(shown["rgba"]), numpy.uint8)
        rgb = rgba.reshape(expected.shape[0], expected.shape[1], 4)[..., :3]
        self.assertLessEqual(int(numpy.abs(rgb.astype(int) - expected.astype(int)).max()), 1)

    def test_an_animated_gif_shows_every_frame(self):
        target = self.Target("multiframe.dcm", {"contentType": "image/gif"})
        answer = self.host.Get(target)
        self.assertEqual((answer.status, answer.contentType), (200, "image/gif"))
        shown = self.browser.Evaluate(SHOW % repr(target))
        self.assertNotIn("error", shown)
        self.assertEqual((shown["width"], shown["height"]), (64, 64))
        frames = self.browser.Evaluate(FRAMES % repr(target))
        self.assertNotIn("error", frames)
        self.assertEqual(frames["frameCount"], renderfixtures.MULTI_FRAME_COUNT)
        self.assertTrue(frames["animated"])
        # Each frame's level is its own: their means climb frame after frame.
        means = frames["means"]
        self.assertEqual(len(means), renderfixtures.MULTI_FRAME_COUNT)
        self.assertGreater(means[-1] - means[0], 30, means)


if __name__ == "__main__":
    unittest.main()
