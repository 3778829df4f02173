// A uniquely named scratch file in the working directory, removed when its
// owner goes out of scope. The image library reads and writes files by name.
#pragma once

#include <string>

class TemporaryFile
{
private:
  std::string path_;
  bool created_;  // this instance made the file: later writes may replace it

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
