/*
 * Answers a request for one instance as a PNG, JPEG or GIF. AnswerRendered parses the instance,
 * de-identifies it if asked, and hands it to Render. Render puts the header, the overlays, the
 * frame's cost and the choice of frames through their checks before it draws anything, then draws,
 * labels and encodes frame after frame. Each failure is returned as -1, and the output is touched
 * only once the whole answer has been encoded.
 */
#include "Rendering/RenderedAnswer.h"

#include "Dataset/Deidentifier.h"
#include "Dataset/PixelIdentity.h"
#include "JpegWriter.h"
#include "KelvaneContext.h"
#include "Rendering/Annotation.h"
#include "Rendering/AnnotationText.h"
#include "Rendering/ColourFrame.h"
#include "Rendering/DicomParser.h"
#include "Rendering/FrameTiming.h"
#include "Rendering/GifWriter.h"
#include "Rendering/GreyFrame.h"
#include "Rendering/ImageHeader.h"
#include "Rendering/OutputSize.h"
#include "Rendering/OverlayCheck.h"
#include "Rendering/PngWriter.h"
#include "Rendering/RenderBudget.h"
#include "Rendering/RleCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
  // Goes in front of the fragments the checks leave in `problem`, such as "its overlay in group
  // 6000 declares no size", to make a full log line.
  const std::string refused = "Cannot render this instance: ";

  std::string Frames(uint32_t count)
  {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
  }

  bool DrawFrame(DcmDataset& dataset, const ImageHeader& header, uint32_t frameIndex, const OutputSize& size,
                 const RenderOptions& options, RenderedFrame& frame, std::string& problem)
  {
    // RLE stores each byte of each sample as a segment of its own: 2 for 16-bit grey, 3 for 8-bit
    // RGB.
    const uint32_t segments = header.samplesPerPixel * ((header.bitsAllocated + 7) / 8);
    if (header.transferSyntax == EXS_RLELossless &&
        !CheckRleFrame(dataset, frameIndex, header.frames, segments, problem))
    {
      return false;
    }
    // The RLE check has to come before this, since both calls decode the frame.
    return header.IsMonochrome() ? RenderGreyFrame(dataset, header, frameIndex, size, options, frame, problem)
                                 : RenderColourFrame(dataset, header, frameIndex, size, frame, problem);
  }

  // The banner is red: a grey frame becomes three equal planes first.
  void Finish(cimg_library::CImg<unsigned char>& image, const std::vector<std::string>& lines)
  {
    if (image.spectrum() == 1)
    {
      cimg_library::CImg<unsigned char> colour(image.width(), image.height(), 1, 3);
      for (int c = 0; c < 3; c++)
      {
        // Samples are one byte, so image.size() is both the grey plane's pixel count and its
        // length in bytes.
        std::memcpy(colour.data(0, 0, 0, c), image.data(), image.size());
      }
      image.swap(colour);
    }
    DrawBanner(image);
    if (!lines.empty())
    {
      DrawAnnotation(image, lines);
    }
  }

  // Which frames are drawn: the one asked for; every frame for a GIF of a
  // multi-frame object when none is; else the first.
  bool ChooseFrames(const ImageHeader& header, const RenderOptions& options, const OutputSize& size,
                    uint32_t& first, uint32_t& count, std::string& error)
  {
    // Frame numbers count from 1, and 0 means that none was asked for, which passes this test.
    if (options.frameNumber > header.frames)
    {
      error = "Invalid WADO frameNumber: " + std::to_string(options.frameNumber) + " (the instance has " +
              Frames(header.frames) + ")";
      return false;
    }
    // From here on frames count from 0: a request for frame 5 gives 4.
    first = options.frameNumber > 0 ? options.frameNumber - 1 : 0;
    count = 1;
    if (options.format == ImageFormat::Gif && options.frameNumber == 0 && header.frames > 1)
    {
      count = header.frames;
      // Counted at the answer's size, so asking for fewer rows or columns can bring an animation
      // within the bound: 100 frames of 512 x 512 are 25 Mi pixels.
      const uint64_t pixels = uint64_t(count) * size.outputWidth * size.outputHeight;
      if (count > maxGifFrames || pixels > maxGifPixels)
      {
        error = refused + "an animation of its " + Frames(count) + " at " + std::to_string(size.outputWidth) +
                " x " + std::to_string(size.outputHeight) + " is past the bound of " + std::to_string(maxGifFrames) +
                " frames and " + std::to_string(maxGifPixels >> 20) +
                " Mi pixels (ask for a frameNumber, rows or columns)";
        return false;
      }
    }
    return true;
  }

  // Order matters here: the header feeds the overlay check and the output size, the size feeds the
  // cost and the animation's bound, and all of them must pass before the first frame is decoded.
  int32_t Render(KelvanePluginRestOutput* output, DcmFileFormat& file, const RenderOptions& options)
  {
    const KelvaneContext& context = KelvaneContext::GetInstance();
    std::string problem;
    DcmDataset& dataset = *file.getDataset();

    ImageHeader header;
    switch (ReadImageHeader(dataset, header, problem))
    {
      case HeaderResult::NoPixels:
        context.LogError("The instance has no pixel data to render");
        return -1;
      case HeaderResult::Refused:
        context.LogError(refused + problem);
        return -1;
      default:
        break;
    }

    // Drawing burns the overlays in and relies on this check having passed, so it stands ahead of
    // the loop.
    if (!CheckOverlays(dataset, header.rows, header.columns, problem))
    {
      context.LogError(refused + problem);
      return -1;
    }

    const OutputSize size = ComputeOutputSize(header.columns, header.rows, header.pixelAspect, options);
    // The cost is that of one frame, as frames are drawn singly; the number of frames is bounded
    // in ChooseFrames.
    const uint64_t cost = FrameCost(header, size);
    if (cost > maximumFrameCost)
    {
      context.LogError(refused + "a frame of " + std::to_string(header.columns) + " x " +
                       std::to_string(header.rows) + " drawn at " + std::to_string(size.outputWidth) + " x " +
                       std::to_string(size.outputHeight) + " would take about " + std::to_string(cost >> 20) +
                       " MiB, past the bound of " + std::to_string(maximumFrameCost >> 20) + " MiB");
      return -1;
    }

    uint32_t first = 0, count = 1;
    // Kept apart from `problem` because ChooseFrames writes the complete message, which is logged
    // without the prefix.
    std::string error;
    if (!ChooseFrames(header, options, size, first, count, error))
    {
      context.LogError(error);
      return -1;
    }

    // Frame after frame: a GIF's encoder holds what it has written, never
    // more than one drawn frame.
    std::unique_ptr<GifEncoder> gif;
    std::vector<uint16_t> delays;
    if (options.format == ImageFormat::Gif)
    {
      gif.reset(new GifEncoder(static_cast<int>(size.outputWidth), static_cast<int>(size.outputHeight), count));
      // One delay for each frame drawn, read below by the loop's index and not by the frame's
      // number in the object.
      delays = FrameDelays(dataset, count);
    }
    std::string answer;
    // `count` exceeds 1 only for a GIF, so the PNG and JPEG branches write the answer once.
    for (uint32_t i = 0; i < count; i++)
    {
      // Declared inside the loop so that its image is released before the next frame is drawn.
      RenderedFrame frame;
      if (!DrawFrame(dataset, header, first + i, size, options, frame, problem))
      {
        context.LogError(refused + problem);
        return -1;
      }
      FrameFacts facts;
      // Back to counting from 1 for the annotation.
      facts.frameNumber = first + i + 1;
      facts.frames = header.frames;
      // Known only once DrawFrame has filled the frame, so the facts are gathered after it.
      facts.window = frame.window;
      facts.width = size.outputWidth;
      facts.height = size.outputHeight;
      Finish(frame.image, AnnotationLines(dataset, options, facts));
      if (gif != nullptr)
      {
        gif->AddFrame(frame.image, delays[i]);
      }
      else if (options.format == ImageFormat::Png)
      {
        WritePng(answer, frame.image);
      }
      else
      {
        // Takes every format that is neither GIF nor PNG, and is the one place where imageQuality
        // counts.
        WriteJpeg(answer, frame.image, static_cast<unsigned int>(options.imageQuality));
      }
    }
    if (gif != nullptr)
    {
      // `answer` stays empty for a GIF until this call.
      gif->Finish(answer);
    }
    context.AnswerBuffer(output, answer, options.mimeType);
    return 0;
  }
}


int32_t AnswerRendered(KelvanePluginRestOutput* output, const std::string& instanceId, const RenderOptions& options,
                       bool deidentified)
{
  const KelvaneContext& context = KelvaneContext::GetInstance();
  DcmFileFormat file;
  // Nothing is logged here when parsing fails; the prefix is handed on to ParseInstance instead.
  if (!ParseInstance(file, instanceId, refused))
  {
    return -1;
  }
  std::string problem;
  if (deidentified)
  {
    // Pixels that may identify the patient refuse the request outright, with the reason logged;
    // cleaning the attributes would not change what the image shows.
    if (PixelsMayIdentify(*file.getDataset(), problem))
    {
      context.LogError("Cannot render this instance de-identified: " + problem);
      return -1;
    }
    // Runs before Render, so the annotation's lines are taken from the dataset as it stands after
    // this call.
    Deidentify(file);
  }
  // The encoders report failure by throwing CImg exceptions, which end here as a log line and -1.
  // Exceptions of other types, such as std::bad_alloc, go on to the caller.
  try
  {
    return Render(output, file, options);
  }
  catch (const cimg_library::CImgException& e)
  {
    context.LogError(std::string("Error with CImg: ") + e.what());
    return -1;
  }
}
