/*
 * Sets up and takes down the plugin around each test, sends it requests and checks what comes
 * back. A request goes from Run() through Wado(), which answers into the fake host; OnlyAnswer()
 * and DicomAnswer() then read the host's records. The free functions build the expected log lines
 * and check refusals. The scratch directory is entered first and left last, so the plugin starts,
 * works and ends inside it.
 */
#include "PluginFixture.h"

#include "WadoService.h"

#include <ostream>

void PluginTest::SetUp()
{
  scratch_.Enter();
  // On a failure here googletest skips the test body but still calls TearDown().
  ASSERT_EQ(0, KelvanePluginInitialize(host_.Context()));
  host_.ClearCalls();
}


void PluginTest::TearDown()
{
  // Checked before the plugin is finalised, so a block it would give back only then counts as a
  // failure.
  EXPECT_TRUE(host_.MemoryBalanced()) << testing::PrintToString(host_.FreeErrors());
  EXPECT_TRUE(scratch_.ScratchFiles().empty()) << testing::PrintToString(scratch_.ScratchFiles());
  KelvanePluginFinalize();
  scratch_.Leave();
}


int32_t PluginTest::Run(Query& query, KelvanePluginRestOutput* output)
{
  return Wado(output, "/wado", query.Record());
}


int32_t PluginTest::Run(const Query::Pairs& pairs, KelvanePluginRestOutput* output)
{
  Query query(pairs);
  return Run(query, output);
}


bool PluginTest::OnlyAnswer(int32_t result, Answer& answer)
{
  EXPECT_EQ(0, result);
  EXPECT_EQ(Prologue("1", "1.1", "1.1.1"), host_.Logs());
  const std::vector<Answer> answers = host_.Answers();
  // The number of answers alone decides the return value; the expectations above only record their
  // failures.
  if (answers.size() != 1)
  {
    ADD_FAILURE() << answers.size() << " answers";
    return false;
  }
  answer = answers[0];
  return true;
}


std::string PluginTest::DicomAnswer(int32_t result)
{
  Answer answer{};
  if (!OnlyAnswer(result, answer))
  {
    return std::string();
  }
  EXPECT_EQ("application/dicom", answer.mimeType);
  return answer.body;
}


void ExpectRefusedWithOneLine(const WadoOutcome& outcome, const std::string& error)
{
  EXPECT_EQ(-1, outcome.result);
  EXPECT_TRUE(outcome.answers.empty());
  // Fatal, because the lines below read the first element.
  ASSERT_EQ(1u, outcome.more.size()) << testing::PrintToString(outcome.more);
  EXPECT_EQ(3, outcome.more[0].level);
  const std::string& line = outcome.more[0].message;
  // "Bad size..." compares eight characters, while a bare "..." is compared whole. A shorter line
  // fails the comparison, since substr() stops at its end.
  if (error.size() > 3 && error.compare(error.size() - 3, 3, "...") == 0)
  {
    EXPECT_EQ(error.substr(0, error.size() - 3), line.substr(0, error.size() - 3)) << line;
  }
  else
  {
    EXPECT_EQ(error, line);
  }
}


std::vector<LogLine> Prologue(const std::string& studyUID,
                              const std::string& seriesUID,
                              const std::string& objectUID)
{
  return { Warning("Processing a WADO request"),
           Warning("  StudyInstanceUID: " + studyUID),
           Warning("  SeriesInstanceUID: " + seriesUID),
           Warning("  SOPInstanceUID: " + objectUID) };
}


std::vector<LogLine> PrologueThen(const std::string& studyUID,
                                  const std::string& seriesUID,
                                  const std::string& objectUID,
                                  const std::vector<LogLine>& more)
{
  std::vector<LogLine> lines = Prologue(studyUID, seriesUID, objectUID);
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}


void PrintTo(const LogLine& line, std::ostream* os)
{
  // Levels count from 1, so entry 0 only fills the place.
  static const char* const levels[] = { "?", "info", "warning", "error" };
  *os << (line.level >= 1 && line.level <= 3 ? levels[line.level] : "?") << " \"" << line.message << "\"";
}
