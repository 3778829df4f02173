// One-line log output on stderr, shared by the host and its plugins.
#include "Log/HostLog.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace
{
  const char* LevelText(LogLevel level)
  {
    switch (level)
    {
      case LogLevel::Info:
        return "INFO";
      case LogLevel::Warning:
        return "WARNING";
      case LogLevel::Error:
      default:
        return "ERROR";
    }
  }

  std::mutex writeMutex;
}

void LogLine(LogLevel level, const std::string& source, const std::string& message)
{
  std::string line;
  try
  {
    line.reserve(message.size() + source.size() + 16);
    line += LevelText(level);
    line += " [";
    line += source;
    line += "] ";
    for (char c : message)
    {
      const unsigned char u = static_cast<unsigned char>(c);
      line += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    line += '\n';
  }
  catch (...)
  {
    return;  // out of memory: losing a log line beats failing the caller
  }

  // The lock keeps long lines whole; write() alone is atomic only up to PIPE_BUF.
  std::lock_guard<std::mutex> lock(writeMutex);
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0)
  {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void LogHostInfo(const std::string& message)
{
  LogLine(LogLevel::Info, "host", message);
}

void LogHostWarning(const std::string& message)
{
  LogLine(LogLevel::Warning, "host", message);
}

void LogHostError(const std::string& message)
{
  LogLine(LogLevel::Error, "host", message);
}
