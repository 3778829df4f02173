#include "ScratchDirectory.h"

#include "TemporaryFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace
{
  // Every test runs in a directory of its own, so that what it leaves shows.
  class TemporaryFileTest : public testing::Test
  {
  protected:
    ScratchDirectory scratch_;

    void SetUp() override
    {
      scratch_.Enter();
    }

    void TearDown() override
    {
      scratch_.Leave();
    }

    static bool Exists(const std::string& path)
    {
      return std::filesystem::exists(path);
    }

    static std::string ReadDirectly(const std::string& path)
    {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    template <typename Call>
    static std::string MessageOf(Call call)
    {
      try
      {
        call();
      }
      catch (const std::runtime_error& e)
      {
        return e.what();
      }
      return "(no exception)";
    }
  };


  TEST_F(TemporaryFileTest, PathIsABareUuidFileName)
  {
    TemporaryFile tmp;
    EXPECT_EQ(40u, tmp.GetPath().size());
    EXPECT_TRUE(IsScratchFileName(tmp.GetPath())) << tmp.GetPath();
    EXPECT_EQ(std::string::npos, tmp.GetPath().find('/'));
  }


  TEST_F(TemporaryFileTest, PathsAreUniqueAcrossThreads)
  {
    const int threads = 8, perThread = 1000;
    std::mutex mutex;
    std::set<std::string> paths;
    size_t badForm = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
    {
      workers.emplace_back([&] {
        std::vector<std::string> mine;
        for (int i = 0; i < perThread; i++)
        {
          mine.push_back(TemporaryFile().GetPath());
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& path : mine)
        {
          badForm += IsScratchFileName(path) ? 0 : 1;
          paths.insert(path);
        }
      });
    }
    for (std::thread& worker : workers)
    {
      worker.join();
    }
    EXPECT_EQ(static_cast<size_t>(threads * perThread), paths.size());
    EXPECT_EQ(0u, badForm);
    EXPECT_TRUE(scratch_.Entries().empty());
  }


  TEST_F(TemporaryFileTest, ConstructionAndDestructionCreateNoFile)
  {
    {
      TemporaryFile tmp;
      EXPECT_TRUE(scratch_.Entries().empty());
      EXPECT_FALSE(Exists(tmp.GetPath()));
    }
    EXPECT_TRUE(scratch_.Entries().empty());
  }


  struct RoundTripCase
  {
    const char* name;
    std::string content;
  };

  class TemporaryFileRoundTripTest : public TemporaryFileTest, public testing::WithParamInterface<RoundTripCase>
  {
  };

  TEST_P(TemporaryFileRoundTripTest, ReadGivesBackExactlyWhatWasWritten)
  {
    const std::string& content = GetParam().content;
    TemporaryFile tmp;
    tmp.Write(content);
    EXPECT_EQ(std::vector<std::string>{ tmp.GetPath() }, scratch_.Entries());
    EXPECT_EQ(content.size(), std::filesystem::file_size(tmp.GetPath()));
    EXPECT_TRUE(ReadDirectly(tmp.GetPath()) == content);

    std::string read = "previous, longer content that must go entirely";
    tmp.Read(read);
    EXPECT_EQ(content.size(), read.size());
    EXPECT_TRUE(read == content);
  }

  INSTANTIATE_TEST_SUITE_P(
    Contents, TemporaryFileRoundTripTest,
    testing::Values(
      RoundTripCase{ "Empty", "" },
      RoundTripCase{ "Text", "some text" },
      RoundTripCase{ "NulCrLfAndHighBytes", "\0a\r\nb\n\r\0\x80\x9f\xa0\xfe\xff\r\n"s },
      RoundTripCase{ "EveryByteValue", [] { std::string s; for (int i = 0; i < 256; i++) s += static_cast<char>(i); return s; }() },
      RoundTripCase{ "OneMebibyte", std::string(1 << 20, '\n') }),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });


  TEST_F(TemporaryFileTest, WriteReplacesTheWholeContent)
  {
    TemporaryFile tmp;
    tmp.Write("a much longer first content");
    tmp.Write("ab");
    EXPECT_EQ(2u, std::filesystem::file_size(tmp.GetPath()));
    std::string read;
    tmp.Read(read);
    EXPECT_EQ("ab", read);
    tmp.Write("");
    tmp.Read(read);
    EXPECT_EQ("", read);
  }


  TEST_F(TemporaryFileTest, ReadBeforeWriteRaisesAndLeavesTheOutput)
  {
    TemporaryFile tmp;
    std::string output = "unchanged";
    EXPECT_EQ("Unable to open the temporary file: " + tmp.GetPath(), MessageOf([&] { tmp.Read(output); }));
    EXPECT_EQ("unchanged", output);

    tmp.Write("usable afterwards");
    tmp.Read(output);
    EXPECT_EQ("usable afterwards", output);
  }


  TEST_F(TemporaryFileTest, ReadGivesWhatOtherCodeWroteThroughThePath)
  {
    TemporaryFile tmp;
    tmp.Write("first");
    {
      std::ofstream out(tmp.GetPath(), std::ios::binary | std::ios::trunc);
      out << "replaced by someone else";
    }
    std::string read;
    tmp.Read(read);
    EXPECT_EQ("replaced by someone else", read);

    std::filesystem::remove(tmp.GetPath());
    EXPECT_EQ("Unable to open the temporary file: " + tmp.GetPath(), MessageOf([&] { tmp.Read(read); }));
  }


  TEST_F(TemporaryFileTest, WriteWhereNoFileCanBeCreatedRaises)
  {
    scratch_.RemoveWhileInside();
    TemporaryFile tmp;
    EXPECT_EQ("Unable to create the temporary file: " + tmp.GetPath(), MessageOf([&] { tmp.Write("x"); }));
    EXPECT_EQ("Unable to create the temporary file: " + tmp.GetPath(), MessageOf([&] { tmp.Write(""); }));
  }


  // The file holds patient pixels.
  TEST_F(TemporaryFileTest, WriteMakesAFileOnlyItsOwnerCanReadAndWrite)
  {
    const mode_t previous = ::umask(022);
    TemporaryFile tmp;
    tmp.Write("pixels");
    ::umask(previous);
    struct stat status;
    ASSERT_EQ(0, ::stat(tmp.GetPath().c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
  }


  struct PlantedCase
  {
    const char* name;
    bool afterFirstWrite;  // planted once the instance made its file
    bool link;             // a symbolic link, or else a file of its own
  };

  class TemporaryFilePlantedTest : public TemporaryFileTest, public testing::WithParamInterface<PlantedCase>
  {
  };

  // Whatever another party put under the name first is neither followed nor
  // overwritten.
  TEST_P(TemporaryFilePlantedTest, WriteRefusesWhatWasPlantedUnderTheName)
  {
    const PlantedCase& c = GetParam();
    const std::string target = scratch_.Path() + "/target";
    scratch_.WriteFile("target", "not to be touched");
    TemporaryFile tmp;
    if (c.afterFirstWrite)
    {
      tmp.Write("first");
      std::filesystem::remove(tmp.GetPath());
    }
    if (c.link)
    {
      std::filesystem::create_symlink(target, tmp.GetPath());
    }
    else
    {
      scratch_.WriteFile(tmp.GetPath(), "planted");
    }
    const std::string message = MessageOf([&] { tmp.Write("pixels"); });
    EXPECT_EQ("not to be touched", ReadDirectly(target));
    EXPECT_EQ("Unable to create the temporary file: " + tmp.GetPath(), message);
    if (!c.link)
    {
      EXPECT_EQ("planted", ReadDirectly(tmp.GetPath()));
    }
  }

  INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryFilePlantedTest,
    testing::Values(PlantedCase{ "LinkBeforeTheFirstWrite", false, true },
                    PlantedCase{ "FileBeforeTheFirstWrite", false, false },
                    PlantedCase{ "LinkAfterTheFirstWrite", true, true }),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });


  struct ExitCase
  {
    const char* name;
    bool byException;
    bool writtenByOtherCode;
  };

  class TemporaryFileRemovalTest : public TemporaryFileTest, public testing::WithParamInterface<ExitCase>
  {
  };

  TEST_P(TemporaryFileRemovalTest, DestructionRemovesTheFile)
  {
    std::string path;
    try
    {
      TemporaryFile tmp;
      path = tmp.GetPath();
      if (GetParam().writtenByOtherCode)
      {
        std::ofstream(path) << "made through the path";
      }
      else
      {
        tmp.Write("content");
      }
      ASSERT_TRUE(Exists(path));
      if (GetParam().byException)
      {
        throw std::runtime_error("leaving the scope");
      }
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(scratch_.Entries().empty());
  }

  INSTANTIATE_TEST_SUITE_P(
    WaysOut, TemporaryFileRemovalTest,
    testing::Values(ExitCase{ "EndOfScope", false, false }, ExitCase{ "Exception", true, false },
                    ExitCase{ "FileMadeByOtherCode", false, true }),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });
}
