// The renderer against the fake host: the plugin initialised (its decoders
// registered), the object served as instance "i1", the answer decoded.
#pragma once

#include "FakeHost.h"
#include "ImageDecoders.h"
#include "Images.h"
#include "Rendering/RenderedAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class RenderTest : public testing::Test
{
protected:
  FakeHost host_;

  void SetUp() override;
  void TearDown() override;

  // Serves `dicom` and renders it; the result of AnswerRendered.
  int32_t Render(const std::string& dicom, const RenderOptions& options);

  // The one answer's bytes and type; fails the test when there is none.
  Answer TheAnswer() const;

  // The one answer, decoded (PNG, JPEG or the first frame of a GIF).
  Image Decoded() const;

  // The error lines logged by the rendering.
  std::vector<std::string> Errors() const;
};

RenderOptions Png();
RenderOptions Gif();
