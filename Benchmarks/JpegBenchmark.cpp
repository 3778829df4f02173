// The JPEG answer for a 512x512 grey and a 2048x2048 RGB preview, against a
// floor that decodes the same PNG with libpng and encodes the pixels with
// libjpeg at quality 100, all in memory; and the plugin's steps one by one
// (the PNG read from the scratch file, the grey-to-colour copy, the banner,
// the JPEG encoding), to show where the rest of the time goes.
#include "ImageFloor.h"
#include "JpegWriter.h"
#include "PluginBench.h"
#include "PngReader.h"
#include "Store/PngWriter.h"
#include "TemporaryFile.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
  struct Preview
  {
    const char* name;
    unsigned width, height, channels;
  };

  // The benchmark argument is an index into this table, so SetPreviews and the list in Png must be
  // kept in step with it.
  const Preview previews[] = {
    {"grey512", 512, 512, 1},
    {"rgb2048", 2048, 2048, 3},
  };

  // Smooth anatomy-like shading with some noise, so that neither codec
  // meets an unrealistically easy image.
  std::string MakePng(const Preview& preview)
  {
    std::vector<uint8_t> pixels(size_t(preview.width) * preview.height * preview.channels);
    uint32_t noise = 12345;
    size_t i = 0;
    for (unsigned y = 0; y < preview.height; y++)
    {
      for (unsigned x = 0; x < preview.width; x++)
      {
        for (unsigned c = 0; c < preview.channels; c++)
        {
          noise = noise * 1664525u + 1013904223u;
          // Shifting the centre by 40 pixels per channel makes the colour planes differ, so an RGB
          // preview is not just grey stored three times.
          const int dx = int(x) - int(preview.width / 2) + int(c) * 40;
          const int dy = int(y) - int(preview.height / 2);
          // For grey512 the divisor is 131072: the centre gets 255 and the corner at 0,0 gets 255
          // - 131072 * 255 / 131072 = 0.
          const int shade = 255 - (dx * dx + dy * dy) * 255 / int(preview.width * preview.width / 2);
          // The noise adds -4 to 3, so the value can run from -4 to 258 and has to be clamped
          // before it is stored in a byte.
          const int value = (shade < 0 ? 0 : shade) + int(noise >> 29) - 4;
          pixels[i++] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
      }
    }
    std::string png;
    EncodePng(pixels.data(), preview.width, preview.height, preview.channels, png);
    return png;
  }

  // Both PNGs are made on the first call and kept until exit. Callers fetch theirs before the
  // timed loop, so making them is never measured.
  const std::string& Png(int which)
  {
    static const std::string pngs[] = {MakePng(previews[0]), MakePng(previews[1])};
    return pngs[which];
  }

  void SetPreviews(benchmark::internal::Benchmark* b)
  {
    b->ArgName("preview")->Arg(0)->Arg(1);
  }

  void Label(benchmark::State& state)
  {
    state.SetLabel(previews[state.range(0)].name);
  }

  // Times whole requests through the plugin. The preview is put into the store before the session
  // starts, and the size of the last answer is read once the loop is over.
  void Plugin(benchmark::State& state)
  {
    BenchStore store(1);
    store.SetPreview(Png(static_cast<int>(state.range(0))));
    PluginSession session(store);
    for (auto _ : state)
    {
      if (session.Request("image/jpg") != 0)
      {
        state.SkipWithError("the plugin refused the request");
        break;
      }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(session.LastAnswer().body.size());
    Label(state);
  }

  void Floor(benchmark::State& state)
  {
    const std::string& png = Png(static_cast<int>(state.range(0)));
    // The image and the JPEG string live outside the loop, so later passes reuse their memory and
    // the floor does not pay for growing them each time.
    Rgb image;
    std::string jpeg;
    for (auto _ : state)
    {
      if (!DecodePngToRgb(png, image) || !EncodeJpeg(image, 100, jpeg))
      {
        state.SkipWithError("the floor failed");
        break;
      }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    Label(state);
  }

  // The plugin's steps, each alone.
  void ScratchWrite(benchmark::State& state)
  {
    const std::string& png = Png(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
      // The object is made and destroyed inside the loop, so its whole life is timed along with
      // the write.
      TemporaryFile tmp;
      tmp.Write(png);
    }
    Label(state);
  }

  void ReadPreview(benchmark::State& state)
  {
    const std::string& png = Png(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
      // A new image in each pass, so the memory for the pixels is part of the cost.
      cimg_library::CImg<unsigned char> img;
      ReadPng(img, png, "preview.png");
      benchmark::DoNotOptimize(img.data());
    }
    Label(state);
  }

  // Prepares the decoded preview for the steps that start from pixels; they call it before their
  // loops.
  cimg_library::CImg<unsigned char> Loaded(int which)
  {
    cimg_library::CImg<unsigned char> img;
    ReadPng(img, Png(which), "preview.png");
    return img;
  }

  void Expand(benchmark::State& state)
  {
    const cimg_library::CImg<unsigned char> grey = Loaded(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
      // Each pass needs a fresh grey image, since the expansion replaces it. CopyImage times this
      // copy alone, so the difference between the two is the expansion; for the RGB preview the
      // branch is skipped and both do the same work.
      cimg_library::CImg<unsigned char> img(grey);
      if (img.spectrum() == 1)
      {
        cimg_library::CImg<unsigned char> colour(img.width(), img.height(), 1, 3);
        for (int c = 0; c < 3; c++)
        {
          // CImg stores each channel as a separate plane, so going from grey to colour is three
          // block copies: for grey512, 262144 bytes each.
          std::memcpy(colour.data(0, 0, 0, c), img.data(), img.size());
        }
        // Exchanges the buffers without copying pixels.
        img.swap(colour);
      }
      benchmark::DoNotOptimize(img.data());
    }
    Label(state);
  }

  void CopyImage(benchmark::State& state)
  {
    const cimg_library::CImg<unsigned char> grey = Loaded(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
      cimg_library::CImg<unsigned char> img(grey);
      benchmark::DoNotOptimize(img.data());
    }
    Label(state);
  }

  void Banner(benchmark::State& state)
  {
    cimg_library::CImg<unsigned char> img = Loaded(static_cast<int>(state.range(0)));
    // Negative sizes are percentages, so -100 keeps width, height and depth, while the channels
    // become 3. With nearest-neighbour interpolation a grey plane is simply repeated.
    img.resize(-100, -100, -100, 3, 1, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    const unsigned char red[3] = {255, 0, 0};
    for (auto _ : state)
    {
      // The text lands on the same image in every pass. It is opaque and has no background, so
      // later passes write the same pixels again and the work stays equal.
      img.draw_text(10, 10, "Kelvane WADO sample plugin", red, 0, 1.0f, 13);
      benchmark::DoNotOptimize(img.data());
    }
    Label(state);
  }

  void EncodeAnswer(benchmark::State& state)
  {
    cimg_library::CImg<unsigned char> img = Loaded(static_cast<int>(state.range(0)));
    // Expanded ahead of the loop, so that only the encoding of a three-channel image is timed.
    img.resize(-100, -100, -100, 3, 1, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    std::string jpeg;
    for (auto _ : state)
    {
      WriteJpeg(jpeg, img, 100);
      benchmark::DoNotOptimize(jpeg.data());
    }
    Label(state);
  }

  // The decoding half of Floor, with the image's memory reused between passes in the same way.
  void FloorDecode(benchmark::State& state)
  {
    const std::string& png = Png(static_cast<int>(state.range(0)));
    Rgb image;
    for (auto _ : state)
    {
      DecodePngToRgb(png, image);
      benchmark::DoNotOptimize(image.pixels.data());
    }
    Label(state);
  }

  void FloorEncode(benchmark::State& state)
  {
    Rgb image;
    // Decoded once before the loop, which leaves only libjpeg's work in the timing.
    DecodePngToRgb(Png(static_cast<int>(state.range(0))), image);
    std::string jpeg;
    for (auto _ : state)
    {
      EncodeJpeg(image, 100, jpeg);
      benchmark::DoNotOptimize(jpeg.data());
    }
    Label(state);
  }
}

// Runs a function for both previews under one name, giving rows such as jpeg/plugin/preview:0, all
// in microseconds so that steps and totals compare directly.
#define JPEG_BENCHMARK(function, name) \
  BENCHMARK(function)->Name(name)->Apply(SetPreviews)->Unit(benchmark::kMicrosecond)

JPEG_BENCHMARK(Plugin, "jpeg/plugin");
JPEG_BENCHMARK(Floor, "jpeg/floor");
JPEG_BENCHMARK(ScratchWrite, "jpeg/step/scratch_write");
JPEG_BENCHMARK(ReadPreview, "jpeg/step/read_png");
JPEG_BENCHMARK(CopyImage, "jpeg/step/copy_image");
JPEG_BENCHMARK(Expand, "jpeg/step/copy_and_expand");
JPEG_BENCHMARK(Banner, "jpeg/step/draw_text");
JPEG_BENCHMARK(EncodeAnswer, "jpeg/step/write_jpeg");
JPEG_BENCHMARK(FloorDecode, "jpeg/floor_step/png_decode");
JPEG_BENCHMARK(FloorEncode, "jpeg/floor_step/jpeg_encode");
