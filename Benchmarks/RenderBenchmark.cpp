// Rendered answers, in process against the lean host:
// - a 256x256 quality-75 thumbnail of a 2048x2048 16-bit CT, against a floor
//   that parses the same bytes with DCMTK, renders its window scaled to
//   256x256 in 8 bits (DicomImage::createScaledImage, averaging), and
//   encodes that with libjpeg-turbo at quality 75 in colour, as the answer is
//   (its banner is red); both get the object as a copy of the stored bytes;
// - frame 250 of a 500-frame 512x512 object against its frame 1: only the
//   frame asked for is decoded, so the two should cost about the same.
#include "BenchStoreWriter.h"
#include "ImageFloor.h"
#include "PluginBench.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
  const unsigned thumbnailSource = 2048;
  const unsigned thumbnailSide = 256;
  const int thumbnailQuality = 75;
  const unsigned cineSide = 512;
  const unsigned cineFrames = 500;

  std::string Object(unsigned side, unsigned frames)
  {
    std::string bytes, error;
    if (!MakeBenchObject(bytes, side, frames, error))
    {
      throw std::runtime_error(error);
    }
    return bytes;
  }

  const std::string& Ct2048()
  {
    static const std::string bytes = Object(thumbnailSource, 1);
    return bytes;
  }

  const std::string& Cine()
  {
    static const std::string bytes = Object(cineSide, cineFrames);
    return bytes;
  }

  const std::vector<std::pair<std::string, std::string> > thumbnail = {
    {"imageQuality", "75"}, {"rows", "256"}, {"columns", "256"}};

  void Answer(benchmark::State& state, const std::string& dicom, const std::string& contentType,
              const std::vector<std::pair<std::string, std::string> >& arguments)
  {
    BenchStore store(1);
    store.SetDicom(dicom);
    PluginSession session(store);
    for (auto _ : state)
    {
      if (session.Request(contentType, arguments) != 0 || session.LastAnswer().body.empty())
      {
        state.SkipWithError("the plugin refused the request");
        break;
      }
    }
    state.counters["answer_bytes"] = static_cast<double>(session.LastAnswer().body.size());
  }

  void Thumbnail(benchmark::State& state)
  {
    Answer(state, Ct2048(), "image/jpeg", thumbnail);
  }

  // DCMTK and libjpeg-turbo called directly, from the same bytes.
  bool FloorThumbnail(const std::string& dicom, std::string& jpeg)
  {
    DcmInputBufferStream stream;
    stream.setBuffer(dicom.data(), static_cast<offile_off_t>(dicom.size()));
    stream.setEos();
    DcmFileFormat file;
    file.transferInit();
    const OFCondition read = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    if (read.bad())
    {
      return false;
    }
    DicomImage image(&file, file.getDataset()->getOriginalXfer(), CIF_UsePartialAccessToPixelData, 0, 1);
    if (image.getStatus() != EIS_Normal || !image.setWindow(0))
    {
      return false;
    }
    std::unique_ptr<DicomImage> scaled(image.createScaledImage(static_cast<unsigned long>(thumbnailSide), static_cast<unsigned long>(thumbnailSide), 1, 0));
    if (!scaled)
    {
      return false;
    }
    const Uint8* grey = static_cast<const Uint8*>(scaled->getOutputData(8));
    if (grey == nullptr)
    {
      return false;
    }
    Rgb rgb;
    rgb.width = static_cast<unsigned>(scaled->getWidth());
    rgb.height = static_cast<unsigned>(scaled->getHeight());
    rgb.pixels.resize(size_t(rgb.width) * rgb.height * 3);
    for (size_t i = 0, n = size_t(rgb.width) * rgb.height; i < n; i++)
    {
      rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = grey[i];
    }
    return EncodeJpeg(rgb, thumbnailQuality, jpeg);
  }

  void Floor(benchmark::State& state)
  {
    const std::string& dicom = Ct2048();
    std::string jpeg;
    for (auto _ : state)
    {
      // The plugin, too, gets the object as a block of its own from the host.
      const std::string block(dicom);
      if (!FloorThumbnail(block, jpeg))
      {
        state.SkipWithError("the floor failed");
        break;
      }
    }
    state.counters["answer_bytes"] = static_cast<double>(jpeg.size());
  }

  void Frame(benchmark::State& state)
  {
    Answer(state, Cine(), "image/jpeg", {{"frameNumber", std::to_string(state.range(0))}});
  }
}

BENCHMARK(Thumbnail)->Name("render/thumbnail/plugin")->Unit(benchmark::kMillisecond);
BENCHMARK(Floor)->Name("render/thumbnail/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(Frame)->Name("render/frame")->ArgName("frame")->Arg(1)->Arg(250)->Unit(benchmark::kMillisecond);
