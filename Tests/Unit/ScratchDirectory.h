// A fresh directory under the system's temporary directory, to run code that
// writes into the working directory. Enter() makes it the working directory;
// Leave() (also run by the destructor) goes back to where the process was.
#pragma once

#include <string>
#include <vector>

class ScratchDirectory
{
public:
  ScratchDirectory();
  ~ScratchDirectory();

  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const
  {
    return path_;
  }

  void Enter();
  void Leave();

  // Removes the directory while it is the working directory, so that no
  // file can be created there any more.
  void RemoveWhileInside();

  // The names in the directory, sorted; empty once it is removed.
  std::vector<std::string> Entries() const;

  // Entries() filtered on the ".tmp" suffix.
  std::vector<std::string> ScratchFiles() const;

  // Writes a file into the directory.
  void WriteFile(const std::string& name, const std::string& content, bool executable = false) const;

private:
  std::string path_;
  std::string previous_;  // the working directory to go back to, empty when outside
};

// True for the plugin's scratch file names: a lowercase UUID (8-4-4-4-12
// hexadecimal digits) followed by ".tmp", and nothing else.
bool IsScratchFileName(const std::string& name);
