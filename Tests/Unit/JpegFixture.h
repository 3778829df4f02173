// A store of one instance whose preview a test chooses, and checks of the
// JPEG the plugin answers with.
#pragma once

#include "Images.h"
#include "PluginFixture.h"

#include <array>
#include <string>

class JpegTest : public PluginTest
{
protected:
  static const char* const previewUri;

  void SetUp() override;

  void SetPreview(const std::string& bytes);

  // Runs a request without "contentType", expects exactly the four warning
  // lines and one "image/jpg" answer, and gives back its body.
  std::string RenderedBody();

  // RenderedBody(), decoded.
  Image Render();

  // Runs a request without "contentType" and expects it refused: -1, no
  // answer. Gives back the log lines after the four warning lines.
  std::vector<LogLine> Refused();

  // Stores `dicom` as the instance and asks for it as contentType; the log
  // must start with the four warning lines.
  WadoOutcome AskFor(const std::string& dicom, const std::string& contentType);
};

typedef std::array<int, 3> Rgb;

// Pixels below the banner's rows (or all of them, for an image too small to
// hold the banner) within `tolerance` of `expected`.
::testing::AssertionResult AwayFromBannerIs(const Image& image, const Rgb& expected, int tolerance);

// Some pixel of the banner's rows (10 to 22, from x = 10) is clearly red;
// chroma subsampling leaves some of the background's blue in thin glyphs.
::testing::AssertionResult HasRedBanner(const Image& image);
