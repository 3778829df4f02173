#include "RenderFixture.h"

#include <gif_lib.h>
#include <png.h>

#include <cstring>
#include <stdexcept>

namespace
{
  KelvanePluginRestOutput* const output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);

  struct GifSource
  {
    const std::string* bytes;
    size_t offset;
  };

  int ReadGif(GifFileType* file, GifByteType* buffer, int length)
  {
    GifSource& source = *static_cast<GifSource*>(file->UserData);
    const size_t left = source.bytes->size() - source.offset;
    const size_t taken = std::min<size_t>(left, static_cast<size_t>(length));
    std::memcpy(buffer, source.bytes->data() + source.offset, taken);
    source.offset += taken;
    return static_cast<int>(taken);
  }
}


void RenderTest::SetUp()
{
  ASSERT_EQ(0, KelvanePluginInitialize(host_.Context()));
  host_.ClearCalls();
}


void RenderTest::TearDown()
{
  EXPECT_TRUE(host_.MemoryBalanced()) << testing::PrintToString(host_.FreeErrors());
  KelvanePluginFinalize();
}


int32_t RenderTest::Render(const std::string& dicom, const RenderOptions& options)
{
  host_.ClearCalls();
  host_.SetDicom("i1", dicom);
  return AnswerRendered(output, "i1", options);
}


Answer RenderTest::TheAnswer() const
{
  const std::vector<Answer> answers = host_.Answers();
  if (answers.size() != 1)
  {
    ADD_FAILURE() << answers.size() << " answers; errors: " << testing::PrintToString(Errors());
    return Answer{ nullptr, std::string(), 0, true, std::string() };
  }
  return answers.front();
}


Image RenderTest::Decoded() const
{
  const Answer answer = TheAnswer();
  if (answer.mimeType == "image/png")
  {
    return DecodePng(answer.body);
  }
  if (answer.mimeType == "image/gif")
  {
    GifFrames gif = DecodeGifFrames(answer.body);
    return gif.frames.empty() ? Image() : gif.frames.front();
  }
  return DecodeJpeg(answer.body);
}


std::vector<std::string> RenderTest::Errors() const
{
  std::vector<std::string> errors;
  for (const LogLine& line : host_.Logs())
  {
    if (line.level == 3)
    {
      errors.push_back(line.message);
    }
  }
  return errors;
}


RenderOptions Png()
{
  RenderOptions options;
  options.format = ImageFormat::Png;
  options.mimeType = "image/png";
  return options;
}


RenderOptions Gif()
{
  RenderOptions options;
  options.format = ImageFormat::Gif;
  options.mimeType = "image/gif";
  return options;
}


Image DecodePng(const std::string& png)
{
  png_image info;
  std::memset(&info, 0, sizeof(info));
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, png.data(), png.size()))
  {
    throw std::runtime_error(std::string("not a PNG: ") + info.message);
  }
  const bool grey = (info.format & PNG_FORMAT_FLAG_COLOR) == 0;
  info.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  Image image;
  image.width = static_cast<int>(info.width);
  image.height = static_cast<int>(info.height);
  image.channels = grey ? 1 : 3;
  image.pixels.resize(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, image.pixels.data(), 0, nullptr))
  {
    throw std::runtime_error(std::string("cannot read the PNG: ") + info.message);
  }
  return image;
}


GifFrames DecodeGifFrames(const std::string& gif)
{
  GifSource source{ &gif, 0 };
  int error = 0;
  GifFileType* file = DGifOpen(&source, ReadGif, &error);
  if (file == nullptr)
  {
    throw std::runtime_error(std::string("not a GIF: ") + GifErrorString(error));
  }
  if (DGifSlurp(file) != GIF_OK)
  {
    DGifCloseFile(file, &error);
    throw std::runtime_error("cannot read the GIF");
  }
  GifFrames frames;
  for (int i = 0; i < file->ImageCount; i++)
  {
    const SavedImage& saved = file->SavedImages[i];
    const ColorMapObject* map = saved.ImageDesc.ColorMap != nullptr ? saved.ImageDesc.ColorMap : file->SColorMap;
    Image image;
    image.width = saved.ImageDesc.Width;
    image.height = saved.ImageDesc.Height;
    image.channels = 3;
    for (int p = 0; p < image.width * image.height; p++)
    {
      const GifColorType colour = map->Colors[saved.RasterBits[p]];
      image.pixels.push_back(colour.Red);
      image.pixels.push_back(colour.Green);
      image.pixels.push_back(colour.Blue);
    }
    frames.frames.push_back(image);
    GraphicsControlBlock control;
    frames.delays.push_back(DGifSavedExtensionToGCB(file, i, &control) == GIF_OK ? control.DelayTime : -1);
  }
  DGifCloseFile(file, &error);
  return frames;
}
