// One store file opened for one read, checked through its open descriptor.
#include "Store/StoreFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
  int64_t Nanoseconds(const struct timespec& time)
  {
    // The seconds are widened before they are multiplied, so the product is computed in 64 bits: 2
    // s and 5 ns become 2000000005.
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
  }
}

FileIdentity FileIdentity::Of(const struct stat& status)
{
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.size = static_cast<int64_t>(status.st_size);
  identity.modifiedNs = Nanoseconds(status.st_mtim);
  identity.changedNs = Nanoseconds(status.st_ctim);
  return identity;
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
  return device == other.device && inode == other.inode && size == other.size &&
         modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

StoreFile::~StoreFile()
{
  if (descriptor_ >= 0)
  {
    ::close(descriptor_);
  }
}

bool StoreFile::Open(const std::string& path, std::string& error)
{
  // O_NONBLOCK: a FIFO put in the file's place must not hold the request.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0)
  {
    const int code = errno;
    error = code == ENOENT || code == ENOTDIR
                ? "deleted"
                : std::string("unreadable (") + std::strerror(code) + ")";
    return false;
  }
  // Taken before the identity: a write that ended before the lease is in
  // the identity, and none can start under it.
  bool leased = false;
  if (::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0)
  {
    // No signal when the lease is broken: the read checks it instead.
    ::fcntl(descriptor, F_SETOWN, 0);
    leased = true;
  }
  else if (errno == EAGAIN)
  {
    error = "open for writing by another process";
    ::close(descriptor);
    return false;
  }
  else
  {
    leaseError_ = errno;
  }
  struct stat status;
  if (::fstat(descriptor, &status) != 0)
  {
    error = std::string("unreadable (") + std::strerror(errno) + ")";
    ::close(descriptor);
    return false;
  }
  if (!S_ISREG(status.st_mode))
  {
    error = "no longer a regular file";
    ::close(descriptor);
    return false;
  }
  descriptor_ = descriptor;
  identity_ = FileIdentity::Of(status);
  leased_ = leased;
  return true;
}

void StoreFile::ReleaseLease()
{
  if (leased_)
  {
    ::fcntl(descriptor_, F_SETLEASE, F_UNLCK);
    leased_ = false;
  }
}

std::string StoreFile::GetOpenedPath() const
{
  // The name stands for the descriptor, so it works only while this object is alive and open.
  return "/proc/self/fd/" + std::to_string(descriptor_);
}

bool StoreFile::ReadAll(std::string& bytes, std::string& error) const
{
  bytes.resize(static_cast<size_t>(identity_.size));
  return ReadRange(0, &bytes[0], bytes.size(), error);
}

bool StoreFile::ReadRange(uint64_t offset, char* buffer, size_t size, std::string& error) const
{
  size_t done = 0;
  while (done < size)
  {
    const ssize_t got =
      ::pread(descriptor_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
    {
      continue;
    }
    if (got < 0)
    {
      error = std::string("unreadable (") + std::strerror(errno) + ")";
      return false;
    }
    if (got == 0)
    {
      error = "cut while being read";
      return false;
    }
    done += static_cast<size_t>(got);
  }
  // After the read: a write that could have reached these bytes has by now
  // changed the file's change time.
  if (!IsUnchanged())
  {
    error = "written to while being read";
    return false;
  }
  return true;
}

bool StoreFile::IsUnchanged() const
{
  // A broken lease reads F_UNLCK: a writer waits to open the file.
  if (leased_ && ::fcntl(descriptor_, F_GETLEASE) != F_RDLCK)
  {
    return false;
  }
  struct stat status;
  return ::fstat(descriptor_, &status) == 0 && FileIdentity::Of(status) == identity_;
}
