#include "JpegFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
  // Converter programs the image library would run if it fell back on them.
  const char* const converters[] = { "convert", "magick", "gm", "medcon", "ffmpeg", "dcraw", "cjpeg", "djpeg" };

  // Puts executable traps first on PATH and in the working directory; each
  // records its name in a trace file if anything runs it.
  class ImageLibraryProgramTest : public JpegTest
  {
  protected:
    ScratchDirectory traps_;
    std::string trace_;
    std::string savedPath_;
    bool hadPath_ = false;

    void SetUp() override
    {
      JpegTest::SetUp();
      trace_ = traps_.Path() + "/trace";
      for (const char* name : converters)
      {
        const std::string script = "#!/bin/sh\necho \"$0 $*\" >> '" + trace_ + "'\n";
        traps_.WriteFile(name, script, true);
        scratch_.WriteFile(name, script, true);
      }
      const char* path = std::getenv("PATH");
      hadPath_ = (path != nullptr);
      savedPath_ = hadPath_ ? path : "";
      setenv("PATH", (traps_.Path() + ":" + savedPath_).c_str(), 1);
    }

    void TearDown() override
    {
      if (hadPath_)
      {
        setenv("PATH", savedPath_.c_str(), 1);
      }
      else
      {
        unsetenv("PATH");
      }
      JpegTest::TearDown();
    }
  };

  TEST_F(ImageLibraryProgramTest, RenderingRunsNoOutsideProgram)
  {
    SetPreview(EncodePng(Uniform(64, 32, { 128 })));
    EXPECT_EQ(64, Render().width);

    SetPreview("<html>not a png</html>");
    EXPECT_EQ(1u, Refused().size());

    EXPECT_FALSE(std::filesystem::exists(trace_)) << "a converter program was run";

    // The traps are armed: a program looked up on PATH is caught.
    ASSERT_EQ(0, std::system("convert probe"));
    EXPECT_TRUE(std::filesystem::exists(trace_));
  }
}
