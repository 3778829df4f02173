// The plugin initialised against a fresh fake host, run in a scratch working
// directory; the calls made by the initialisation are forgotten. Every test
// ends with each host block given back exactly once and no scratch file left.
#pragma once

#include "FakeHost.h"
#include "Query.h"
#include "ScratchDirectory.h"
#include "StoreBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class PluginTest : public testing::Test
{
protected:
  FakeHost host_;
  ScratchDirectory scratch_;

  void SetUp() override;
  void TearDown() override;

  // A distinct, recognisable answer handle.
  static KelvanePluginRestOutput* Output(uintptr_t n = 1)
  {
    return reinterpret_cast<KelvanePluginRestOutput*>(static_cast<uintptr_t>(0x5000) + 16 * n);
  }

  int32_t Run(Query& query, KelvanePluginRestOutput* output = Output());
  int32_t Run(const Query::Pairs& pairs, KelvanePluginRestOutput* output = Output());

  // The one answer of a request for object 1.1.1 that gave `result` 0 and
  // logged its prologue alone; false after a failure.
  bool OnlyAnswer(int32_t result, Answer& answer);

  // OnlyAnswer()'s body, which must be application/dicom; "" after a failure.
  std::string DicomAnswer(int32_t result);
};

// What a request came to: its result, its answers and the log lines after
// its prologue.
struct WadoOutcome
{
  int32_t result = 0;
  std::vector<Answer> answers;
  std::vector<LogLine> more;
};

// A refusal with one line: -1, no answer, and after the prologue one error
// line that is `error`, or starts with it when it ends in "...".
void ExpectRefusedWithOneLine(const WadoOutcome& outcome, const std::string& error);

// The lines every valid request starts with.
std::vector<LogLine> Prologue(const std::string& studyUID,
                              const std::string& seriesUID,
                              const std::string& objectUID);

// Prologue() followed by `more`.
std::vector<LogLine> PrologueThen(const std::string& studyUID,
                                  const std::string& seriesUID,
                                  const std::string& objectUID,
                                  const std::vector<LogLine>& more);

// Readable failure output for the recorded log lines.
void PrintTo(const LogLine& line, std::ostream* os);
