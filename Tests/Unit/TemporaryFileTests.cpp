/*
 * Checks the contract of TemporaryFile: its names, its round trips, the errors it raises, and what
 * it removes on destruction. The fixture makes a scratch directory the working directory, so the
 * relative names TemporaryFile gives land there and Entries() shows whatever is left behind.
 * Several parameterised tests act as another party that puts a file, link, folder or FIFO under
 * the same name, at a moment set by the case. Because the working directory is process-wide, these
 * tests cannot run in parallel within one process.
 */
#include "PlatformSkips.h"
#include "ScratchDirectory.h"

#include "TemporaryFile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#  include <sys/stat.h>
#endif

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
      // Must come before any TemporaryFile is used, since its path is a bare name resolved against
      // the working directory.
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

    // Reads by name, without going through TemporaryFile, so that it shows what the directory
    // really holds. A file that cannot be opened gives an empty string.
    static std::string ReadDirectly(const std::string& path)
    {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Turns the outcome into text, so that a call that does not throw fails the comparison with a
    // readable value and the test goes on. Only std::runtime_error is caught; another exception
    // type would fail the test by itself.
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
    // A UUID of 36 characters plus the 4 of ".tmp".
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
        // Names are gathered per thread and merged under the lock afterwards, so the mutex does
        // not serialise the part under test, which is the drawing of names.
        std::vector<std::string> mine;
        for (int i = 0; i < perThread; i++)
        {
          // The TemporaryFile is destroyed at the end of this statement; only the name is kept.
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
    // The set drops duplicates, so a single repeated name among the 8 * 1000 would leave 7999 or
    // fewer.
    EXPECT_EQ(static_cast<size_t>(threads * perThread), paths.size());
    EXPECT_EQ(0u, badForm);
    EXPECT_TRUE(scratch_.Entries().empty());
  }


  TEST_F(TemporaryFileTest, ConstructionAndDestructionCreateNoFile)
  {
    {
      TemporaryFile tmp;
      EXPECT_TRUE(scratch_.Entries().empty());
      // Checked while the object is alive: having a name does not mean having a file.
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
    // The whole listing is compared, so an extra helper file left beside the expected one fails
    // too.
    EXPECT_EQ(std::vector<std::string>{ tmp.GetPath() }, scratch_.Entries());
    EXPECT_EQ(content.size(), std::filesystem::file_size(tmp.GetPath()));
    // Compared inside EXPECT_TRUE, so that a failure does not print the content, which may be a
    // mebibyte of it.
    EXPECT_TRUE(ReadDirectly(tmp.GetPath()) == content);

    // Starting from a non-empty string shows that Read() replaces its argument rather than
    // appending to it, which matters most for the empty content.
    std::string read = "previous, longer content that must go entirely";
    tmp.Read(read);
    EXPECT_EQ(content.size(), read.size());
    EXPECT_TRUE(read == content);
  }

  // The s suffix keeps the NUL bytes: as a plain literal, the third content would end at its
  // leading NUL and be empty. The CR and LF bytes would come back changed, or make the file size
  // differ, if the file were opened in text mode on Windows.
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
    // The first content has 27 characters, so a write that did not truncate would leave 27 here
    // instead of 2.
    EXPECT_EQ(2u, std::filesystem::file_size(tmp.GetPath()));
    std::string read;
    tmp.Read(read);
    EXPECT_EQ("ab", read);
    // An empty write must still truncate, or "ab" would be read again.
    tmp.Write("");
    tmp.Read(read);
    EXPECT_EQ("", read);
  }


  TEST_F(TemporaryFileTest, ReadBeforeWriteRaisesAndLeavesTheOutput)
  {
    TemporaryFile tmp;
    std::string output = "unchanged";
    // Read() does not create the file: the error names the path, and the next check shows that the
    // output was not cleared before the failure.
    EXPECT_EQ("Unable to open the temporary file: " + tmp.GetPath(), MessageOf([&] { tmp.Read(output); }));
    EXPECT_EQ("unchanged", output);

    tmp.Write("usable afterwards");
    tmp.Read(output);
    EXPECT_EQ("usable afterwards", output);
  }


  TEST_F(TemporaryFileTest, ReadGivesWhatOtherCodeWroteIntoTheFile)
  {
    TemporaryFile tmp;
    tmp.Write("first");
    {
      // Truncating and writing in place keeps the same file under the name, unlike the swaps
      // below, so here Read() must see the new content.
      std::ofstream out(tmp.GetPath(), std::ios::binary | std::ios::trunc);
      out << "replaced by someone else";
    }
    std::string read;
    tmp.Read(read);
    EXPECT_EQ("replaced by someone else", read);
  }


  struct SwapCase
  {
    const char* name;
    // Puts something else under path; other names a file that must keep its content. A plain
    // function pointer is enough because the lambdas capture nothing.
    void (*plant)(const std::string& path, const std::string& other);
    const char* windowsSkip;  // why the case is skipped on Windows, or null
  };

  class TemporaryFileSwapTest : public TemporaryFileTest, public testing::WithParamInterface<SwapCase>
  {
  };

  // Someone who can write in the working directory swaps the name between
  // the write and the read: the read still gives what was written, never
  // blocks on what was put there, and later writes never reach it.
  TEST_P(TemporaryFileSwapTest, ReadAndWriteStayWithTheFileThatWasWritten)
  {
    if (GetParam().windowsSkip != nullptr)
    {
      SKIP_ON_WINDOWS(GetParam().windowsSkip);
    }
    const std::string other = scratch_.Path() + "/other";
    scratch_.WriteFile("other", "another image");
    TemporaryFile tmp;
    tmp.Write("the preview");
    // Runs after the first write, so the name no longer leads to the file that was written.
    GetParam().plant(tmp.GetPath(), other);

    std::string read;
    tmp.Read(read);
    EXPECT_EQ("the preview", read);
    // A write that opened the path again would follow a planted link into "other", which the last
    // check would show.
    tmp.Write("the answer");
    tmp.Read(read);
    EXPECT_EQ("the answer", read);
    EXPECT_EQ("another image", ReadDirectly(other));
  }

  INSTANTIATE_TEST_SUITE_P(
    Swaps, TemporaryFileSwapTest,
    testing::Values(
      SwapCase{ "RenamedOver",
                [](const std::string& path, const std::string& other) {
                  // A copy is renamed, because the test still reads "other" under its own name at
                  // the end.
                  const std::string copy = other + ".copy";
                  std::filesystem::copy_file(other, copy);
                  std::filesystem::rename(copy, path);
                },
                SkipReason::renamingOverAnOpenFile },
      SwapCase{ "LinkRenamedOver",
                [](const std::string& path, const std::string& other) {
                  // create_symlink() fails on an existing name, so the link is made aside and then
                  // renamed over the file.
                  std::filesystem::create_symlink(other, path + ".link");
                  std::filesystem::rename(path + ".link", path);
                },
                SkipReason::symbolicLinks },
      SwapCase{ "Removed", [](const std::string& path, const std::string&) { std::filesystem::remove(path); },
                nullptr },
      // Opening a FIFO for reading waits for a writer that never comes.
      SwapCase{ "Fifo",
                [](const std::string& path, const std::string&) {
                  // mkfifo() also fails on an existing name, so the file goes first.
                  std::filesystem::remove(path);
#ifndef _WIN32
                  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
#endif
                },
                SkipReason::fifos }),
    [](const testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });


  TEST_F(TemporaryFileTest, WriteWhereNoFileCanBeCreatedRaises)
  {
    SKIP_ON_WINDOWS(SkipReason::removingTheWorkingDirectory);
    // The process stays in a directory that no longer exists, so creating a relative name fails.
    // TearDown() can still go back, since the previous path is kept.
    scratch_.RemoveWhileInside();
    TemporaryFile tmp;
    EXPECT_EQ("Unable to create the temporary file: " + tmp.GetPath(), MessageOf([&] { tmp.Write("x"); }));
    // Empty content must raise as well: having nothing to write is no reason to skip creating the
    // file.
    EXPECT_EQ("Unable to create the temporary file: " + tmp.GetPath(), MessageOf([&] { tmp.Write(""); }));
  }


  // The file holds patient pixels.
  TEST_F(TemporaryFileTest, WriteMakesAFileOnlyItsOwnerCanReadAndWrite)
  {
#ifdef _WIN32
    SKIP_ON_WINDOWS(SkipReason::filePermissions);
#else
    // The mask is fixed so that the result does not depend on the environment. With 022, a file
    // created with the usual 0666 would come out as 0644, so 0600 can only come from the code
    // under test.
    const mode_t previous = ::umask(022);
    TemporaryFile tmp;
    tmp.Write("pixels");
    ::umask(previous);
    struct stat status;
    ASSERT_EQ(0, ::stat(tmp.GetPath().c_str(), &status));
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(0600u, status.st_mode & 07777);
#endif
  }


  struct PlantedCase
  {
    const char* name;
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
    if (c.link)
    {
      SKIP_ON_WINDOWS(SkipReason::symbolicLinks);
    }
    const std::string target = scratch_.Path() + "/target";
    scratch_.WriteFile("target", "not to be touched");
    TemporaryFile tmp;
    if (c.link)
    {
      std::filesystem::create_symlink(target, tmp.GetPath());
    }
    else
    {
      // GetPath() is a bare name, so joining it to the scratch path gives the same file as the
      // relative name does.
      scratch_.WriteFile(tmp.GetPath(), "planted");
    }
    // The message is kept and compared later, so the target is checked even when the write wrongly
    // succeeds.
    const std::string message = MessageOf([&] { tmp.Write("pixels"); });
    EXPECT_EQ("not to be touched", ReadDirectly(target));
    EXPECT_EQ("Unable to create the temporary file: " + tmp.GetPath(), message);
    // Reading through the link would only read the target again, which was checked above.
    if (!c.link)
    {
      EXPECT_EQ("planted", ReadDirectly(tmp.GetPath()));
    }
  }

  INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryFilePlantedTest,
    testing::Values(PlantedCase{ "LinkBeforeTheFirstWrite", true },
                    PlantedCase{ "FileBeforeTheFirstWrite", false }),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });


  struct ExitCase
  {
    const char* name;
    bool byException;
  };

  class TemporaryFileRemovalTest : public TemporaryFileTest, public testing::WithParamInterface<ExitCase>
  {
  };

  TEST_P(TemporaryFileRemovalTest, DestructionRemovesTheFile)
  {
    // Declared outside the try block, because the name is needed after the object is gone.
    std::string path;
    try
    {
      TemporaryFile tmp;
      path = tmp.GetPath();
      tmp.Write("content");
      // Without this, the absence checked at the end would also hold for a file that was never
      // made.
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

  INSTANTIATE_TEST_SUITE_P(WaysOut, TemporaryFileRemovalTest,
                           testing::Values(ExitCase{ "EndOfScope", false }, ExitCase{ "Exception", true }),
                           [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });


  struct ForeignCase
  {
    const char* name;
    bool written;  // the instance made its file before the name was taken
    // Puts something under the bare name, in the scratch directory that is also the working
    // directory.
    void (*plant)(ScratchDirectory& scratch, const std::string& name);
    const char* windowsSkip;  // why the case is skipped on Windows, or null
  };

  class TemporaryFileForeignTest : public TemporaryFileTest, public testing::WithParamInterface<ForeignCase>
  {
  };

  // Only what the instance created is removed: a file, link or folder that
  // someone else put under the name, before or after, stays.
  TEST_P(TemporaryFileForeignTest, DestructionLeavesWhatSomeoneElsePutUnderTheName)
  {
    const ForeignCase& c = GetParam();
    if (c.windowsSkip != nullptr)
    {
      SKIP_ON_WINDOWS(c.windowsSkip);
    }
    std::string path;
    {
      TemporaryFile tmp;
      path = tmp.GetPath();
      if (c.written)
      {
        tmp.Write("mine");
        // Frees the name, so that what is planted next is a different file from the one the
        // instance made.
        std::filesystem::remove(path);
      }
      c.plant(scratch_, path);
      if (!c.written)
      {
        // The name is already taken, so the write must fail, and the destructor then has nothing
        // of its own to remove.
        EXPECT_THROW(tmp.Write("pixels"), std::runtime_error);
      }
    }
    // symlink_status() looks at the link itself. PlantLink() points to a target that does not
    // exist, so following the link would report it missing even when it was left in place.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.name;
  }

  void PlantFile(ScratchDirectory& scratch, const std::string& name)
  {
    scratch.WriteFile(name, "planted");
  }

  void PlantLink(ScratchDirectory&, const std::string& name)
  {
    std::filesystem::create_symlink("somewhere", name);
  }

  void PlantFolder(ScratchDirectory&, const std::string& name)
  {
    std::filesystem::create_directory(name);
  }

  // The last case makes the file through the path, as code that is only handed the name might;
  // without a successful Write() it does not count as the instance's own.
  INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryFileForeignTest,
    testing::Values(ForeignCase{ "FileBeforeTheWrite", false, PlantFile, nullptr },
                    ForeignCase{ "LinkBeforeTheWrite", false, PlantLink, SkipReason::symbolicLinks },
                    ForeignCase{ "EmptyFolderBeforeTheWrite", false, PlantFolder, nullptr },
                    ForeignCase{ "FileAfterTheWrite", true, PlantFile, SkipReason::removingAnOpenFile },
                    ForeignCase{ "LinkAfterTheWrite", true, PlantLink, SkipReason::symbolicLinks },
                    ForeignCase{ "FileMadeThroughThePathWithoutAWrite", false,
                                 [](ScratchDirectory& scratch, const std::string& name) {
                                   std::ofstream(scratch.Path() + "/" + name) << "made through the path";
                                 },
                                 nullptr }),
    [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });
}
