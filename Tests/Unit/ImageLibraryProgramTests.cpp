#include "JpegFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
  // Converter programs the image library would run if it fell back on them.
  const char* const converters[] = { "convert", "magick", "gm", "medcon", "ffmpeg", "dcraw", "cjpeg", "djpeg" };

#ifdef _WIN32
  const char pathSeparator = ';';

  // A batch file that the command interpreter finds for the bare name.
  void WriteTrap(const ScratchDirectory& folder, const std::string& name, const std::string& trace)
  {
    folder.WriteFile(name + ".bat", "@echo %~n0 %*>>\"" + trace + "\"\r\n");
  }

  void SetPath(const std::string* value)
  {
    _putenv_s("PATH", value != nullptr ? value->c_str() : "");
  }
#else
  const char pathSeparator = ':';

  void WriteTrap(const ScratchDirectory& folder, const std::string& name, const std::string& trace)
  {
    folder.WriteFile(name, "#!/bin/sh\necho \"$0 $*\" >> '" + trace + "'\n", true);
  }

  void SetPath(const std::string* value)
  {
    if (value != nullptr)
    {
      setenv("PATH", value->c_str(), 1);
    }
    else
    {
      unsetenv("PATH");
    }
  }
#endif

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
        WriteTrap(traps_, name, trace_);
        WriteTrap(scratch_, name, trace_);
      }
      const char* path = std::getenv("PATH");
      hadPath_ = (path != nullptr);
      savedPath_ = hadPath_ ? path : "";
      const std::string trapped = traps_.Path() + pathSeparator + savedPath_;
      SetPath(&trapped);
    }

    void TearDown() override
    {
      SetPath(hadPath_ ? &savedPath_ : nullptr);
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
