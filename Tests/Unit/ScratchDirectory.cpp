/*
 * Gives a test its own directory and moves the process in and out of it. The working directory
 * belongs to the whole process, so only one object should be entered at a time, and threads that
 * use relative paths share the effect. previous_ doubles as the state: it is non-empty exactly
 * while the object is entered, which makes repeated Enter() and Leave() calls harmless.
 */
#include "ScratchDirectory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

// Portable: a name drawn at random until creating it succeeds, and the
// way back kept by path (Windows has neither mkdtemp nor fchdir).
ScratchDirectory::ScratchDirectory()
{
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory() returns false when the directory already exists, and another name is then
  // drawn; other failures throw at once.
  for (int attempt = 0; attempt < 100 && path_.empty(); attempt++)
  {
    // Sixteen hexadecimal digits for 64 bits, plus the terminating NUL.
    char suffix[17];
    std::snprintf(suffix, sizeof(suffix), "%016llx", static_cast<unsigned long long>(random()));
    const std::filesystem::path candidate = base / ("kelvane-unit-" + std::string(suffix));
    if (std::filesystem::create_directory(candidate))
    {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate.string();
    }
  }
  if (path_.empty())
  {
    throw std::runtime_error("cannot make a scratch directory under " + base.string());
  }
}


ScratchDirectory::~ScratchDirectory()
{
  Leave();
  // The overload with an error code does not throw for file system errors, which a destructor must
  // not let out.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}


void ScratchDirectory::Enter()
{
  // A second call would otherwise record the scratch directory itself as the place to go back to.
  if (!previous_.empty())
  {
    return;
  }
  const std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
  // Set only after the change succeeded, so a throw above leaves the object outside.
  previous_ = previous;
}


void ScratchDirectory::Leave()
{
  if (previous_.empty())
  {
    return;
  }
  std::error_code error;
  std::filesystem::current_path(previous_, error);
  if (error)
  {
    std::abort();  // every later test would run in the wrong place
  }
  previous_.clear();
}


void ScratchDirectory::RemoveWhileInside()
{
  Enter();
  // Removes only an empty directory and throws otherwise. previous_ stays set, so Leave() still
  // finds the way back.
  std::filesystem::remove(path_);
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
                               // The size test comes first because size() - 4 would wrap around
                               // for a shorter name.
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
    using std::filesystem::perms;
    std::filesystem::permissions(file, perms::owner_all | perms::group_read | perms::group_exec |
                                         perms::others_read | perms::others_exec);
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
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, and end at 36.
    const bool hyphen = (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
    {
      return false;
    }
  }
  return true;
}
