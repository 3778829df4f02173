// One-line log output on stderr, shared by the host and its plugins.
#pragma once

#include <string>

enum class LogLevel
{
  Info,
  Warning,
  Error
};

// Writes "LEVEL [source] message" as one line. Control characters in the
// message become blanks, so a line never breaks, and lines written from
// several threads never interleave. A line longer than 4 KiB is cut, ending
// in " [line cut]". The line is queued, never waited for: when stderr takes
// nothing, lines that no longer fit are dropped, and a line "N log lines
// dropped" tells so once it takes lines again.
void LogLine(LogLevel level, const std::string& source, const std::string& message);

void LogHostInfo(const std::string& message);
void LogHostWarning(const std::string& message);
void LogHostError(const std::string& message);
