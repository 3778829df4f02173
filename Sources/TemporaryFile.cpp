#include "TemporaryFile.h"

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <rpc.h>
#else
#  include <uuid.h>

#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
// Windows: the RPC runtime names the file, and a HANDLE, which knows no
// text mode, carries every byte unchanged.
namespace
{
  // ReadFile and WriteFile move at most a DWORD's worth at once.
  const size_t largestTransfer = 1u << 30;

  bool Rewind(HANDLE handle)
  {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0;
  }

  bool WriteAll(HANDLE handle, const std::string& content)
  {
    for (size_t done = 0; done < content.size();)
    {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min(content.size() - done, largestTransfer));
      if (!WriteFile(handle, content.data() + done, chunk, &written, nullptr) || written == 0)
      {
        return false;
      }
      done += written;
    }
    return true;
  }

  bool ReadAll(HANDLE handle, std::string& content)
  {
    for (size_t done = 0; done < content.size();)
    {
      DWORD read = 0;
      const DWORD chunk = static_cast<DWORD>(std::min(content.size() - done, largestTransfer));
      if (!ReadFile(handle, &content[done], chunk, &read, nullptr) || read == 0)
      {
        return false;
      }
      done += read;
    }
    return true;
  }

  bool SameFile(HANDLE first, HANDLE second)
  {
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(first, &a) && GetFileInformationByHandle(second, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }

  // Whatever the name gives now, the name itself if it is a link, opened
  // only to be told apart; INVALID_HANDLE_VALUE when nothing is there.
  HANDLE OpenNamed(const std::string& path)
  {
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
}


std::string TemporaryFile::GenerateUuid()
{
  UUID uuid;
  const RPC_STATUS created = UuidCreate(&uuid);
  // A random UUID needs no network card: "local only" never applies to it.
  if (created != RPC_S_OK && created != RPC_S_UUID_LOCAL_ONLY)
  {
    throw std::runtime_error("Unable to generate a UUID for the temporary file");
  }

  RPC_CSTR text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK)
  {
    throw std::runtime_error("Unable to generate a UUID for the temporary file");
  }
  try
  {
    std::string copy(reinterpret_cast<const char*>(text));
    RpcStringFreeA(&text);
    return copy;
  }
  catch (...)
  {
    RpcStringFreeA(&text);
    throw;
  }
}


TemporaryFile::TemporaryFile() :
  path_(GenerateUuid() + ".tmp"),
  handle_(nullptr)
{
}


TemporaryFile::~TemporaryFile()
{
  if (handle_ == nullptr)
  {
    return;
  }
  // The name is removed only while it still names the file made here: what
  // someone else put under it stays.
  const HANDLE named = OpenNamed(path_);
  if (named != INVALID_HANDLE_VALUE)
  {
    const bool mine = SameFile(handle_, named);
    CloseHandle(named);
    if (mine)
    {
      DeleteFileA(path_.c_str());
    }
  }
  CloseHandle(handle_);
}


void TemporaryFile::Write(const std::string& content)
{
  if (handle_ == nullptr)
  {
    // New, and the name itself if it is a link, never its target. It takes
    // the folder's inherited permissions, as any file the host writes there.
    // Others may open, rename or delete it as on Linux: this object keeps
    // its own file whatever becomes of the name.
    const HANDLE handle = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
      throw std::runtime_error("Unable to create the temporary file: " + path_);
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
      CloseHandle(handle);
      throw std::runtime_error("Unable to create the temporary file: " + path_);
    }
    handle_ = handle;
  }

  if (!Rewind(handle_) || !SetEndOfFile(handle_) || !WriteAll(handle_, content))
  {
    throw std::runtime_error("Unable to write to temporary file: " + path_);
  }
}


void TemporaryFile::Read(std::string& content) const
{
  if (handle_ == nullptr)
  {
    throw std::runtime_error("Unable to open the temporary file: " + path_);
  }

  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) > content.max_size() || !Rewind(handle_))
  {
    throw std::runtime_error("Unable to read the temporary file: " + path_);
  }

  content.resize(static_cast<size_t>(size.QuadPart));
  if (!ReadAll(handle_, content))
  {
    throw std::runtime_error("Unable to read the temporary file: " + path_);
  }
}

#else

namespace
{
  // Moves `size` bytes from offset 0 on with `transfer(offset)`, which
  // moves what it can from there, as pread and pwrite do.
  template <typename Transfer>
  bool TransferAll(size_t size, Transfer transfer)
  {
    for (size_t done = 0; done < size;)
    {
      const ssize_t n = transfer(done);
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

  bool WriteAll(int descriptor, const std::string& content)
  {
    return TransferAll(content.size(), [&](size_t done) {
      return ::pwrite(descriptor, content.data() + done, content.size() - done, static_cast<off_t>(done));
    });
  }

  bool ReadAll(int descriptor, std::string& content)
  {
    return TransferAll(content.size(), [&](size_t done) {
      return ::pread(descriptor, &content[done], content.size() - done, static_cast<off_t>(done));
    });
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

#endif
