// A store file is served only while its bytes carry the three UIDs of its
// record. The file's identity (inode, size, times) says when to look again;
// the UIDs say whose bytes they are, also where the identity cannot tell, as
// when a file's times come out the same after a rewrite. The tests record the
// rewritten file's identity themselves to stand for that case.
#include "SampleFiles.h"
#include "ScratchDirectory.h"

#include "Store/DicomStore.h"
#include "Store/DicomToolkit.h"
#include "Store/StoreFile.h"
#include "Web/RestApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace
{
  class ServedObject : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite() { StartDicomToolkit(); }
    static void TearDownTestSuite() { StopDicomToolkit(); }

    void SetUp() override
    {
      original_ = ReadSampleDicom("CT_small.dcm");
      path_ = scratch_.Path() + "/object.dcm";
      Write(original_);
      std::string error;
      ASSERT_TRUE(store_.Index(scratch_.Path(), error)) << error;
      ASSERT_EQ(store_.GetInstanceCount(), 1u);
      const StudyRecord* study = store_.FindStudy(store_.GetStudyIds().at(0));
      const SeriesRecord* series = store_.FindSeries(study->seriesIds.at(0));
      instance_ = store_.FindInstance(series->instanceIds.at(0));
      api_ = std::make_unique<RestApi>(store_);
    }

    void Write(const std::string& bytes) const
    {
      std::ofstream stream(path_, std::ios::binary | std::ios::trunc);
      stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // What the file is now becomes the instance's recorded version.
    void RecordCurrentIdentity()
    {
      StoreFile file;
      std::string problem;
      ASSERT_TRUE(file.Open(path_, problem)) << problem;
      store_.RecordIdentity(*instance_, file.GetIdentity());
    }

    RestAnswer Get(const char* resource) const
    {
      return api_->Get("/instances/" + instance_->id + "/" + resource);
    }

    ScratchDirectory scratch_;
    std::string original_;
    std::string path_;
    DicomStore store_;
    const InstanceRecord* instance_ = nullptr;
    std::unique_ptr<RestApi> api_;
  };

  TEST_F(ServedObject, AnotherObjectUnderARecordedIdentityIsRefusedByItsUids)
  {
    const std::string other = ReadSampleDicom("MR_small.dcm");
    Write(other);
    RecordCurrentIdentity();

    for (const char* resource : {"file", "preview"})
    {
      SCOPED_TRACE(resource);
      const RestAnswer answer = Get(resource);
      EXPECT_EQ(answer.status, 404);
      EXPECT_NE(answer.body.find("now holds SOP instance 1.3.6.1.4.1.5962.1.1.4.1.1."),
                std::string::npos)
        << answer.body;
      EXPECT_EQ(answer.body.find("DICM"), std::string::npos);
    }
  }

  TEST_F(ServedObject, TheObjectItselfUnderARecordedIdentityIsServed)
  {
    // Rewritten with the same bytes: a new identity, the same UIDs.
    Write(original_);
    RecordCurrentIdentity();
    const RestAnswer file = Get("file");
    EXPECT_EQ(file.status, 200);
    EXPECT_TRUE(file.body == original_);
    const RestAnswer preview = Get("preview");
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.mimeType, "image/png");
  }

  TEST_F(ServedObject, BytesThatDoNotCarryTheUidsAreNotTheInstance)
  {
    std::string otherSop = original_;
    const std::string sop = instance_->sopInstanceUid;
    const size_t at = otherSop.rfind(sop);  // the data set's, after the meta header's
    ASSERT_NE(at, std::string::npos);
    otherSop[at + sop.size() - 1] = sop.back() == '1' ? '2' : '1';

    std::string otherSeries = original_;
    const std::string series = instance_->seriesInstanceUid;
    const size_t seriesAt = otherSeries.find(series);
    ASSERT_NE(seriesAt, std::string::npos);
    otherSeries[seriesAt + series.size() - 1] = series.back() == '1' ? '2' : '1';

    const struct
    {
      const char* name;
      std::string bytes;
      const char* change;  // empty: the instance
    } cases[] = {
      {"the object", original_, ""},
      {"another SOP instance", otherSop, "now holds SOP instance "},
      {"another series", otherSeries, "now places its SOP instance in series "},
      {"the header cut", original_.substr(0, 300), "no longer a usable DICOM file"},
      {"not DICOM", std::string(4096, 'x'), "no longer a usable DICOM file"},
      {"nothing", std::string(), "no longer a usable DICOM file"},
    };
    for (const auto& row : cases)
    {
      SCOPED_TRACE(row.name);
      std::string change;
      const bool holds = DicomStore::HoldsInstance(*instance_, row.bytes, change);
      EXPECT_EQ(holds, std::string(row.change).empty());
      EXPECT_EQ(change.compare(0, std::strlen(row.change), row.change), 0) << change;
    }
  }
}
