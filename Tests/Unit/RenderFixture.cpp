/*
 * Runs the renderer inside a fake host and reads back what that host recorded. SetUp initialises
 * the plugin, Render serves an object and asks for its image, and TheAnswer, Decoded and Errors
 * then look at the host's answers and log. Render clears the host's record first, so these speak
 * of the latest rendering.
 */
#include "RenderFixture.h"


namespace
{
  // A made-up non-null handle, passed on and not dereferenced here.
  KelvanePluginRestOutput* const output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);
}


void RenderTest::SetUp()
{
  ASSERT_EQ(0, KelvanePluginInitialize(host_.Context()));
  host_.ClearCalls();
}


void RenderTest::TearDown()
{
  // Checked before finalising, so the balance covers the test's own renderings.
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
    // ADD_FAILURE does not return, so the caller gets a placeholder to go on with.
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
    const DecodedGif gif = DecodeGif(answer.body);
    return gif.frames.empty() ? Image() : gif.frames.front();
  }
  // Any other type lands here, "image/jpg" as well as "image/jpeg".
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
