// A uniquely named scratch file in the working directory, through which the
// preview passes on its way to the image code. The file is created new and
// kept open: every later write and read goes through the descriptor (on
// Windows the handle) that created it, so a name swapped by someone else is
// never read or written, and only the file this object made is removed.
#pragma once

#include <string>

class TemporaryFile
{
private:
  std::string path_;
#ifdef _WIN32
  void* handle_;  // the HANDLE of the file this object created, null until the first write
#else
  int descriptor_;  // the file this object created, -1 until the first write
#endif

  static std::string GenerateUuid();

public:
  TemporaryFile();

  ~TemporaryFile();

  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& GetPath() const
  {
    return path_;
  }

  void Write(const std::string& content);

  void Read(std::string& content) const;
};
