#include "ScratchDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

ScratchDirectory::ScratchDirectory() :
  previous_(-1)
{
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-unit-XXXXXX").string();
  if (mkdtemp(&pattern[0]) == nullptr)
  {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}


ScratchDirectory::~ScratchDirectory()
{
  Leave();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}


void ScratchDirectory::Enter()
{
  if (previous_ != -1)
  {
    return;
  }
  previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous_ == -1 || chdir(path_.c_str()) != 0)
  {
    throw std::system_error(errno, std::generic_category(), "entering " + path_);
  }
}


void ScratchDirectory::Leave()
{
  if (previous_ == -1)
  {
    return;
  }
  if (fchdir(previous_) != 0)
  {
    std::abort();  // every later test would run in the wrong place
  }
  close(previous_);
  previous_ = -1;
}


void ScratchDirectory::RemoveWhileInside()
{
  Enter();
  if (rmdir(path_.c_str()) != 0)
  {
    throw std::system_error(errno, std::generic_category(), "removing " + path_);
  }
}


std::vector<std::string> ScratchDirectory::Entries() const
{
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end; it.increment(error))
  {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}


std::vector<std::string> ScratchDirectory::ScratchFiles() const
{
  std::vector<std::string> names = Entries();
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0;
                             }),
              names.end());
  return names;
}


void ScratchDirectory::WriteFile(const std::string& name, const std::string& content, bool executable) const
{
  const std::string file = path_ + "/" + name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
    {
      throw std::runtime_error("cannot write " + file);
    }
  }
  if (executable)
  {
    chmod(file.c_str(), 0755);
  }
}


bool IsScratchFileName(const std::string& name)
{
  if (name.size() != 40 || name.compare(36, 4, ".tmp") != 0)
  {
    return false;
  }
  for (size_t i = 0; i < 36; i++)
  {
    const char c = name[i];
    const bool hyphen = (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
    {
      return false;
    }
  }
  return true;
}
