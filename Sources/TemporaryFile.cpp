#include "TemporaryFile.h"

#include <uuid.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace
{
  bool WriteAll(int descriptor, const std::string& content)
  {
    for (size_t done = 0; done < content.size();)
    {
      const ssize_t n = ::pwrite(descriptor, content.data() + done, content.size() - done,
                                 static_cast<off_t>(done));
      if (n < 0 && errno == EINTR)
      {
        continue;
      }
      if (n <= 0)
      {
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool ReadAll(int descriptor, std::string& content)
  {
    for (size_t done = 0; done < content.size();)
    {
      const ssize_t n = ::pread(descriptor, &content[done], content.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR)
      {
        continue;
      }
      if (n <= 0)
      {
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
}


std::string TemporaryFile::GenerateUuid()
{
  uuid_t uuid;
  uuid_generate_random(uuid);

  char text[37];
  uuid_unparse_lower(uuid, text);
  return std::string(text);
}


TemporaryFile::TemporaryFile() :
  path_(GenerateUuid() + ".tmp"),
  descriptor_(-1)
{
}


TemporaryFile::~TemporaryFile()
{
  if (descriptor_ < 0)
  {
    return;
  }
  // The name is removed only while it still names the file made here: what
  // someone else put under it stays.
  struct stat mine, named;
  if (::fstat(descriptor_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
  {
    std::remove(path_.c_str());
  }
  ::close(descriptor_);
}


void TemporaryFile::Write(const std::string& content)
{
  if (descriptor_ < 0)
  {
    // The file holds patient pixels: readable by the owner only, never
    // through a link planted under the name, and new.
    descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor_ < 0)
    {
      throw std::runtime_error("Unable to create the temporary file: " + path_);
    }
  }

  if (::ftruncate(descriptor_, 0) != 0 || !WriteAll(descriptor_, content))
  {
    throw std::runtime_error("Unable to write to temporary file: " + path_);
  }
}


void TemporaryFile::Read(std::string& content) const
{
  if (descriptor_ < 0)
  {
    throw std::runtime_error("Unable to open the temporary file: " + path_);
  }

  struct stat status;
  if (::fstat(descriptor_, &status) != 0 || status.st_size < 0)
  {
    throw std::runtime_error("Unable to read the temporary file: " + path_);
  }

  content.resize(static_cast<size_t>(status.st_size));
  if (!ReadAll(descriptor_, content))
  {
    throw std::runtime_error("Unable to read the temporary file: " + path_);
  }
}
