#include "TemporaryFile.h"

#include <uuid.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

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
  created_(false)
{
}


TemporaryFile::~TemporaryFile()
{
  std::remove(path_.c_str());
}


void TemporaryFile::Write(const std::string& content)
{
  // The file holds patient pixels: readable by the owner only, never
  // through a link planted under the name, and new when first made.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (created_ ? O_TRUNC : O_EXCL);
  const int descriptor = ::open(path_.c_str(), flags, 0600);
  if (descriptor < 0)
  {
    throw std::runtime_error("Unable to create the temporary file: " + path_);
  }
  created_ = true;
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr)
  {
    ::close(descriptor);
    throw std::runtime_error("Unable to create the temporary file: " + path_);
  }

  if (!content.empty() &&
      std::fwrite(content.data(), content.size(), 1, file) != 1)
  {
    std::fclose(file);
    throw std::runtime_error("Unable to write to temporary file: " + path_);
  }

  // Buffered bytes reach the disk only here: a full disk shows up now.
  if (std::fclose(file) != 0)
  {
    throw std::runtime_error("Unable to write to temporary file: " + path_);
  }
}


void TemporaryFile::Read(std::string& content) const
{
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr)
  {
    throw std::runtime_error("Unable to open the temporary file: " + path_);
  }

  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);

  if (size < 0)
  {
    std::fclose(file);
    throw std::runtime_error("Unable to read the temporary file: " + path_);
  }

  content.resize(static_cast<size_t>(size));
  if (size > 0 &&
      std::fread(&content[0], static_cast<size_t>(size), 1, file) != 1)
  {
    std::fclose(file);
    throw std::runtime_error("Unable to read the temporary file: " + path_);
  }

  std::fclose(file);
}
