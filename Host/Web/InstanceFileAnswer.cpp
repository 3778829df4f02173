#include "Web/InstanceFileAnswer.h"

#include "Log/HostLog.h"
#include "Store/StoreFile.h"

#include <algorithm>
#include <cstring>

namespace
{
  // Files up to this size are read whole and sent from memory; larger ones
  // from their descriptor, as the client takes them.
  const int64_t heldFileSize = 256 * 1024;

  // A store file read as it is sent. Its start goes out as it was read when
  // its UIDs were checked; every later piece is read from the checked
  // descriptor and the file's identity checked after it, so a file written
  // to meanwhile cuts the answer off instead of mixing in its new bytes.
  class StoreFileSource : public BodySource
  {
  public:
    StoreFileSource(const InstanceRecord& instance, std::shared_ptr<const StoreFile> file,
                    std::string start)
      : instance_(instance), file_(std::move(file)), start_(std::move(start))
    {
    }

    uint64_t GetSize() const override { return static_cast<uint64_t>(file_->GetIdentity().size); }

    bool Read(uint64_t offset, char* buffer, size_t size) const override
    {
      if (offset < start_.size())
      {
        const size_t held = std::min<uint64_t>(size, start_.size() - offset);
        std::memcpy(buffer, start_.data() + offset, held);
        offset += held;
        buffer += held;
        size -= held;
      }
      std::string error;
      if (size == 0 || file_->ReadRange(offset, buffer, size, error))
      {
        return true;
      }
      LogHostWarning("Cutting off the store file " + instance_.path + " of instance " +
                     instance_.id + " after " + std::to_string(offset) + " bytes: " + error);
      return false;
    }

  private:
    const InstanceRecord& instance_;  // records live as long as the store
    const std::shared_ptr<const StoreFile> file_;
    const std::string start_;
  };}

RestAnswer AnswerInstanceFile(InstanceFiles& files, const std::string& id, RestSource::Reading reading)
{
  return files.Read(id, [reading](const InstanceRecord& instance,
                                        const std::shared_ptr<StoreFile>& file, RestAnswer& answer,
                                        std::string& error) {
    // Whatever its identity says, the bytes must be of this object.
    if (file->GetIdentity().size <= heldFileSize)
    {
      if (!file->ReadAll(answer.body, error) ||
          !DicomStore::HoldsInstance(instance, answer.body, error))
      {
        return false;
      }
    }
    else
    {
      std::string start;
      if (!DicomStore::HoldsInstance(instance, *file, start, error))
      {
        return false;
      }
      // A slow client must not hold a writer out: from here its identity,
      // checked after every piece, cuts the answer off.
      if (reading == RestSource::Reading::AsSent)
      {
        file->ReleaseLease();
      }
      answer.source = std::make_shared<StoreFileSource>(instance, file, std::move(start));
    }
    answer.status = 200;
    answer.mimeType = "application/dicom";
    answer.version = file->GetIdentity();
    return true;
  });
}
