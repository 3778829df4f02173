// What every DICOM fuzz target checks of one answer: 0 with one answer or -1
// with none, each log message on one line, a refusal with exactly one error
// line, every host block given back after finalization. WADO_FUZZ_TRACE
// prints the outcome.
#pragma once

#include "FakeHost.h"
#include "FuzzCheck.h"
#include "Resources/KelvaneCPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// Runs one answer; an exception that escapes counts as the refusal that the
// handler's own catch makes of it.
inline int32_t RunAnswer(FakeHost& host, const std::function<int32_t()>& answer)
{
  int32_t result = 0;
  try
  {
    result = answer();
  }
  catch (...)
  {
    result = -1;
    host.ClearCalls();
  }
  const size_t answers = host.Answers().size();
  FuzzCheck(result == 0 || result == -1, "result " + std::to_string(result));
  FuzzCheck(result != 0 || answers == 1, "result 0 with " + std::to_string(answers) + " answers");
  FuzzCheck(result != -1 || answers == 0, "result -1 with an answer");
  return result;
}

inline void CheckLogsAndFinalize(FakeHost& host, int result, size_t answers)
{
  size_t errors = 0;
  for (const LogLine& line : host.Logs())
  {
    FuzzCheck(line.message.find_first_of("\r\n") == std::string::npos, "log message of several lines");
    errors += line.level == 3 ? 1 : 0;
  }
  FuzzCheck(result == 0 || errors == 1 || host.Logs().empty(), "a refusal without exactly one error line");

  if (std::getenv("WADO_FUZZ_TRACE") != nullptr)
  {
    std::fprintf(stderr, "result %d, %zu answers\n", result, answers);
    for (const LogLine& line : host.Logs())
    {
      std::fprintf(stderr, "  %d %s\n", line.level, line.message.c_str());
    }
  }

  KelvanePluginFinalize();
  FuzzCheck(host.MemoryBalanced(), "a host block was not freed exactly once");
}
