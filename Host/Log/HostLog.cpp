// One-line log output on stderr, shared by the host and its plugins.
#include "Log/HostLog.h"

#include "Log/LogWriter.h"

#include <algorithm>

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

  // Marks a line cut to the writer's longest line.
  const char cutMark[] = " [line cut]";

  void CutToLength(std::string& line)
  {
    const size_t keep = LogWriter::maximumLine - 1 - (sizeof(cutMark) - 1);
    if (line.size() <= keep + sizeof(cutMark) - 1)
    {
      return;
    }
    size_t end = keep;
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80)
    {
      end--;
    }
    line.resize(end);
    line += cutMark;
  }
}

void LogLine(LogLevel level, const std::string& source, const std::string& message)
{
  try
  {
    // Nothing past the cut is copied.
    const size_t taken = std::min(message.size(), LogWriter::maximumLine);
    std::string line;
    line.reserve(taken + source.size() + 16);
    line += LevelText(level);
    line += " [";
    line += source;
    line += "] ";
    for (size_t i = 0; i < taken; i++)
    {
      const unsigned char u = static_cast<unsigned char>(message[i]);
      line += (u < 0x20 || u == 0x7f) ? ' ' : message[i];
    }
    CutToLength(line);
    line += '\n';
    LogWriter::Get().Write(std::move(line));
  }
  catch (...)
  {
    // Out of memory or threads: losing a log line beats failing the caller.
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
