// A store file is read under a read lease: while a writer has it open or
// mapped it is not served, and a writer that opens it during a read makes
// that read fail instead of mixing in its bytes. The writer here is this
// process: its open breaks the lease as another process's would, and
// O_NONBLOCK makes it fail at once (EWOULDBLOCK) where it would wait.
#include "SampleFiles.h"
#include "ScratchDirectory.h"

#include "Store/DicomStore.h"
#include "Store/DicomToolkit.h"
#include "Store/StoreFile.h"
#include "Web/RestApi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
  class StoreLease : public ::testing::TestWithParam<const char*>
  {
  protected:
    static void SetUpTestSuite()
    {
      std::signal(SIGIO, SIG_IGN);
      StartDicomToolkit();
    }
    static void TearDownTestSuite() { StopDicomToolkit(); }

    void SetUp() override
    {
      original_ = ReadSampleDicom(GetParam());
      path_ = scratch_.Path() + "/object.dcm";
      std::ofstream(path_, std::ios::binary).write(original_.data(), static_cast<std::streamsize>(original_.size()));
      std::string error;
      ASSERT_TRUE(store_.Index(scratch_.Path(), error)) << error;
      ASSERT_EQ(store_.GetInstanceCount(), 1u);
      const StudyRecord* study = store_.FindStudy(store_.GetStudyIds().at(0));
      const SeriesRecord* series = store_.FindSeries(study->seriesIds.at(0));
      instance_ = store_.FindInstance(series->instanceIds.at(0));
      api_ = std::make_unique<RestApi>(store_);

      StoreFile probe;
      std::string problem;
      ASSERT_TRUE(probe.Open(path_, problem)) << problem;
      if (!probe.HasLease())
      {
        GTEST_SKIP() << "no read lease here (errno " << probe.GetLeaseError() << ")";
      }
    }

    RestAnswer GetFile(RestApi::Reading reading) const
    {
      return api_->Get("/instances/" + instance_->id + "/file", reading);
    }

    // A writer's open that must not wait: -1 with EWOULDBLOCK while a
    // lease is held.
    int OpenForWriting() const { return ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

    ScratchDirectory scratch_;
    std::string original_;
    std::string path_;
    DicomStore store_;
    const InstanceRecord* instance_ = nullptr;
    std::unique_ptr<RestApi> api_;
  };

  TEST_P(StoreLease, AFileOpenOrMappedForWritingIsNotServed)
  {
    const int writer = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    void* mapped = ::mmap(nullptr, original_.size(), PROT_READ | PROT_WRITE, MAP_SHARED, writer, 0);
    ASSERT_NE(mapped, MAP_FAILED);

    for (const bool descriptorOpen : {true, false})
    {
      SCOPED_TRACE(descriptorOpen ? "open" : "mapped only");
      if (!descriptorOpen)
      {
        ::close(writer);  // the mapping keeps the file open for writing
      }
      for (const RestApi::Reading reading : {RestApi::Reading::AsSent, RestApi::Reading::Whole})
      {
        const RestAnswer answer = GetFile(reading);
        EXPECT_EQ(answer.status, 404);
        EXPECT_NE(answer.body.find("open for writing by another process"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.source, nullptr);
      }
      const RestAnswer preview = api_->Get("/instances/" + instance_->id + "/preview");
      EXPECT_EQ(preview.status, 404);
    }

    ::munmap(mapped, original_.size());
    const RestAnswer after = GetFile(RestApi::Reading::AsSent);
    EXPECT_EQ(after.status, 200);
  }

  TEST_P(StoreLease, AWriterThatOpensDuringAReadFailsTheRead)
  {
    StoreFile file;
    std::string problem;
    ASSERT_TRUE(file.Open(path_, problem)) << problem;
    ASSERT_TRUE(file.HasLease());
    EXPECT_EQ(OpenForWriting(), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);

    std::string bytes;
    EXPECT_FALSE(file.ReadAll(bytes, problem));
    EXPECT_EQ(problem, "written to while being read");
    EXPECT_FALSE(file.IsUnchanged());
  }

  // A large file read whole keeps writers out until its answer is gone
  // (the writer that asks meanwhile fails the read); sent as the client
  // reads, it lets them in once its header is checked. A small file is read
  // before the answer is made.
  TEST_P(StoreLease, WritersWaitOnlyForAnswersReadWhole)
  {
    const bool large = original_.size() > 256 * 1024;
    {
      const RestAnswer whole = GetFile(RestApi::Reading::Whole);
      ASSERT_EQ(whole.status, 200);
      ASSERT_EQ(whole.source != nullptr, large);
      if (large)
      {
        EXPECT_EQ(OpenForWriting(), -1) << "a writer got in while the answer is held";
        EXPECT_EQ(errno, EWOULDBLOCK);
        std::string block(whole.source->GetSize(), '\0');
        EXPECT_FALSE(whole.source->Read(0, &block[0], block.size()));
      }
    }
    {
      const RestAnswer sent = GetFile(RestApi::Reading::AsSent);
      ASSERT_EQ(sent.status, 200);
      if (large)
      {
        const int writer = OpenForWriting();
        EXPECT_GE(writer, 0) << "a slow client would hold the writer out";
        ::close(writer);
      }
    }
    const int writer = OpenForWriting();
    EXPECT_GE(writer, 0);
    ::close(writer);
  }

  // Small files are read whole and held; waveform_ecg.dcm (291 kB) is sent
  // from its descriptor.
  INSTANTIATE_TEST_SUITE_P(Files, StoreLease, ::testing::Values("CT_small.dcm", "waveform_ecg.dcm"),
                           [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("CT") == 0 ? std::string("Held")
                                                                            : std::string("Streamed");
                           });
}
