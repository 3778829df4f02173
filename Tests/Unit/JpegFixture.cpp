/*
 * Drives the plugin with requests for one stored instance and checks the JPEG, or the refusal,
 * that comes back. SetUp publishes the instance, a test sets its preview, and Render, Refused or
 * AskFor then runs the request against the fake host. Each of these clears the recorded calls
 * first, so what it inspects belongs to its own request. The two free functions judge decoded
 * pixels, one away from the banner and one inside it.
 */
#include "JpegFixture.h"

#include "WadoService.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

// The i1 in this path has to match the instance id that SetUp stores.
const char* const JpegTest::previewUri = "/instances/i1/preview";


void JpegTest::SetUp()
{
  PluginTest::SetUp();
  StoreBuilder store;
  store.Chain("st", "1", "se", "1.1", "i1", "1.1.1");
  store.PublishTo(host_);
}


void JpegTest::SetPreview(const std::string& bytes)
{
  host_.SetRest(previewUri, bytes);
}


std::string JpegTest::RenderedBody()
{
  host_.ClearCalls();
  Answer answer{};
  if (!OnlyAnswer(Run(WadoPairs("1", "1.1", "1.1.1")), answer))
  {
    return std::string();
  }
  EXPECT_EQ(Output(), answer.output);
  EXPECT_EQ("image/jpg", answer.mimeType);
  EXPECT_TRUE(LooksLikeJpeg(answer.body));
  // The preview must be the last thing the request fetched from the host.
  EXPECT_EQ(previewUri, host_.Gets().back());
  return answer.body;
}


Image JpegTest::Render()
{
  const std::string body = RenderedBody();
  if (body.empty())
  {
    return Image();
  }
  try
  {
    return DecodeJpeg(body);
  }
  catch (const std::exception& e)
  {
    // A body that does not decode becomes a test failure, and the caller gets an image of width 0
    // and no channels instead of an exception.
    ADD_FAILURE() << e.what();
    return Image();
  }
}


WadoOutcome JpegTest::AskFor(const std::string& dicom, const std::string& contentType)
{
  host_.SetDicom("i1", dicom);
  host_.ClearCalls();
  WadoOutcome outcome;
  outcome.result = Run(WadoPairs("1", "1.1", "1.1.1", contentType));
  outcome.answers = host_.Answers();
  const std::vector<LogLine> logs = host_.Logs();
  const std::vector<LogLine> prologue = Prologue("1", "1.1", "1.1.1");
  // Checked before slicing, since the iterators below would run past the end of a shorter log.
  // With four prologue lines and six logged, two end up in more.
  if (logs.size() < prologue.size())
  {
    ADD_FAILURE() << "fewer log lines than the prologue: " << testing::PrintToString(logs);
    return outcome;
  }
  EXPECT_EQ(prologue, std::vector<LogLine>(logs.begin(), logs.begin() + prologue.size()));
  outcome.more.assign(logs.begin() + prologue.size(), logs.end());
  return outcome;
}


std::vector<LogLine> JpegTest::Refused()
{
  host_.ClearCalls();
  EXPECT_EQ(-1, Run(WadoPairs("1", "1.1", "1.1.1")));
  EXPECT_TRUE(host_.Answers().empty());
  std::vector<LogLine> lines = host_.Logs();
  const std::vector<LogLine> prologue = Prologue("1", "1.1", "1.1.1");
  // The size test comes first because std::equal reads as many lines as the prologue has.
  if (lines.size() < prologue.size() || !std::equal(prologue.begin(), prologue.end(), lines.begin()))
  {
    ADD_FAILURE() << "the request did not start with the four warning lines";
    return lines;
  }
  return std::vector<LogLine>(lines.begin() + prologue.size(), lines.end());
}


::testing::AssertionResult AwayFromBannerIs(const Image& image, const Rgb& expected, int tolerance)
{
  if (image.channels != 3)
  {
    return ::testing::AssertionFailure() << image.channels << " components";
  }
  const bool bannerFits = image.width > 10 && image.height > 10;
  // A 64x32 image is compared in rows 30 and 31 only. A 20x20 one starts at row 0 and skips the
  // corner where x and y are both at least 10. An 8x8 one is compared whole.
  const int firstRow = (bannerFits && image.height > 30) ? 30 : 0;
  for (int y = firstRow; y < image.height; y++)
  {
    for (int x = 0; x < image.width; x++)
    {
      if (bannerFits && firstRow == 0 && x >= 10 && y >= 10)
      {
        continue;
      }
      for (int c = 0; c < 3; c++)
      {
        if (std::abs(image.At(x, y, c) - expected[c]) > tolerance)
        {
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") is " << int(image.At(x, y, 0)) << "," << int(image.At(x, y, 1))
                 << "," << int(image.At(x, y, 2)) << ", expected " << expected[0] << "," << expected[1] << ","
                 << expected[2];
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}


::testing::AssertionResult HasRedBanner(const Image& image)
{
  if (image.channels != 3)
  {
    return ::testing::AssertionFailure() << image.channels << " components";
  }
  // Lower than any possible difference (-255 at least), so the first pixel looked at is always
  // recorded.
  int best = -1000, bestX = -1, bestY = -1;
  for (int y = 10; y < 23 && y < image.height; y++)
  {
    for (int x = 10; x < image.width; x++)
    {
      const int r = image.At(x, y, 0), g = image.At(x, y, 1), b = image.At(x, y, 2);
      // All four limits must hold: (180, 90, 115) passes with r - b = 65, while (170, 80, 115)
      // fails with 55.
      if (r >= 150 && g <= 100 && b <= 120 && r - b >= 60)
      {
        return ::testing::AssertionSuccess();
      }
      if (r - std::max(g, b) > best)
      {
        best = r - std::max(g, b);
        bestX = x;
        bestY = y;
      }
    }
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure() << "no red pixel in the banner's rows";
  // Stays -1 when the image has no pixel at or beyond (10, 10), and then there is none to report.
  if (bestX >= 0)
  {
    failure << "; the reddest is (" << bestX << ", " << bestY << "): " << int(image.At(bestX, bestY, 0)) << ","
            << int(image.At(bestX, bestY, 1)) << "," << int(image.At(bestX, bestY, 2));
  }
  return failure;
}
