// The host's command line: its options, their defaults and the help text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostOptions
{
  std::string store;
  std::vector<std::string> plugins;
  int port = 8042;
  std::string bindAddress = "127.0.0.1";
  unsigned threads = 0;  // set to the default by ParseCommandLine
  unsigned headerTimeout = 30;  // seconds from a request's first byte to its last header
  unsigned idleTimeout = 10;    // seconds of silence before a connection is closed
  std::vector<std::string> allowedOrigins;  // "*" for any
  uint64_t answerMemory = 0;  // bytes; set to the default by ParseCommandLine
  uint64_t previewMemory = 0;  // bytes; set to the default by ParseCommandLine
  bool help = false;
};

// Returns false with a one-line error for a command line that cannot run.
// With --help anywhere, only options.help is meaningful.
bool ParseCommandLine(int argc, const char* const* argv, HostOptions& options, std::string& error);

std::string GetUsage();

unsigned GetDefaultThreadCount();
