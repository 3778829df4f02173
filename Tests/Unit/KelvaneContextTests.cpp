/*
 * Tests KelvaneContext, the singleton through which the plugin talks to its host, against a
 * FakeHost that records calls and counts memory blocks. Most tests run between Initialize and
 * Finalize in ContextTest, whose TearDown also checks that each block the host gave out came back.
 * Parameterized suites cover query arguments, log escaping, fetches, JSON parsing and answers. The
 * guarded suite repeats the operations after Finalize, and the last suite lets a process exit to
 * see what the singleton's destructor prints.
 */
#include "FakeHost.h"
#include "Query.h"

#include "KelvaneContext.h"

#include <gtest/gtest.h>

#include <json/value.h>

#ifndef _WIN32
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

using namespace std::string_literals;

namespace
{
  // Compared in full with the exception's text, so a change of wording in the context must be made
  // here too.
  const char* const notInitialized = "The Kelvane plugin context is not initialized";

  // The same object serves every test in the process, so a binding left behind by one would reach
  // the next.
  KelvaneContext& Context()
  {
    return KelvaneContext::GetInstance();
  }

  // Serves only as an address to register and compare; its result plays no part.
  int32_t KELVANE_PLUGIN_CALL SomeCallback(KelvanePluginRestOutput*, const char*, const KelvanePluginHttpRequest*)
  {
    return 0;
  }

  // Binds the singleton to a new fake host for each test. Finalize has to run before host_ is
  // destroyed, or the context would keep a pointer to a dead host.
  class ContextTest : public testing::Test
  {
  protected:
    FakeHost host_;

    void SetUp() override
    {
      Context().Initialize(host_.Context());
    }

    void TearDown() override
    {
      Context().Finalize();
      // Checked after Finalize, so that whatever Finalize does with host memory is counted as
      // well.
      EXPECT_TRUE(host_.MemoryBalanced()) << testing::PrintToString(host_.FreeErrors());
    }
  };


  struct ArgumentsCase
  {
    const char* name;
    Query::Pairs pairs;
    KelvaneContext::Arguments expected;
  };

  class ExtractGetArgumentsTest : public ContextTest, public testing::WithParamInterface<ArgumentsCase>
  {
  };

  TEST_P(ExtractGetArgumentsTest, ReplacesTheMapWithTheQueryArguments)
  {
    Query query(GetParam().pairs);
    // The entry left in the map must be gone afterwards, even when the query has no arguments.
    KelvaneContext::Arguments arguments{ { "stale", "left from an earlier request" } };
    Context().ExtractGetArguments(arguments, *query.Record());
    EXPECT_EQ(GetParam().expected, arguments);
    // The arguments come from the request record alone, without a service call to the host.
    EXPECT_TRUE(host_.Calls().empty());
  }

  // In the duplicate case the pairs a=1, b=x, a=2 are taken in order, and the second a overwrites
  // the first, leaving a=2 and b=x.
  INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractGetArgumentsTest,
    testing::Values(
      ArgumentsCase{ "NoArgumentsClearsTheMap", {}, {} },
      ArgumentsCase{ "OnePair", { { "a", "1" } }, { { "a", "1" } } },
      ArgumentsCase{ "DuplicateKeyKeepsTheLastValue", { { "a", "1" }, { "b", "x" }, { "a", "2" } },
                     { { "a", "2" }, { "b", "x" } } },
      ArgumentsCase{ "KeysAreCaseSensitive", { { "Key", "upper" }, { "key", "lower" } },
                     { { "Key", "upper" }, { "key", "lower" } } },
      ArgumentsCase{ "EmptyKeyAndValuesAreKept", { { "", "" }, { "k", "" } }, { { "", "" }, { "k", "" } } },
      ArgumentsCase{ "BytesAreKeptAsTheyCame", { { "k", " v\t\xe9\n" } }, { { "k", " v\t\xe9\n" } } }),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.name); });


  TEST_F(ContextTest, LogsGoToTheirLevelWithTheTextAsParameter)
  {
    Context().LogError("an error");
    Context().LogWarning("a warning");
    Context().LogInfo("some info");
    EXPECT_EQ((std::vector<LogLine>{ Error("an error"), Warning("a warning"),
                                     LogLine{ _KelvanePluginService_LogInfo, "some info" } }),
              host_.Logs());
  }


  // Holds a text as the caller passes it and the form in which the host must receive it.
  struct EscapeCase
  {
    const char* name;
    std::string text;
    std::string logged;
  };

  class LogEscapingTest : public ContextTest, public testing::WithParamInterface<EscapeCase>
  {
  };

  // One text goes through all three levels, so an escape missing from one of them shows up as a
  // single differing line.
  TEST_P(LogEscapingTest, ControlCharactersAreEscapedAtEveryLevel)
  {
    Context().LogError(GetParam().text);
    Context().LogWarning(GetParam().text);
    Context().LogInfo(GetParam().text);
    const std::string& logged = GetParam().logged;
    EXPECT_EQ((std::vector<LogLine>{ Error(logged), Warning(logged), LogLine{ _KelvanePluginService_LogInfo, logged } }),
              host_.Logs());
  }

  // Escaping keeps one message on one line, so that a value with a line feed cannot pass for a
  // second log entry. In BackslashBeforeAnEscape the two bytes backslash and LF become four
  // characters: two backslashes, then a backslash and an n. Bytes from 0x80 up stay as they are,
  // which keeps UTF-8 text readable. The NUL case needs the s suffix, as a plain literal would end
  // at the NUL.
  INSTANTIATE_TEST_SUITE_P(
    Cases, LogEscapingTest,
    testing::Values(
      EscapeCase{ "PrintableTextIsUnchanged", "Plain text, with \"quotes\" ~", "Plain text, with \"quotes\" ~" },
      EscapeCase{ "LineFeed", "a\nERROR x", "a\\nERROR x" },
      // Else the typed text x\ny would log as the value x<LF>y does.
      EscapeCase{ "Backslash", "x\\ny \\", "x\\\\ny \\\\" },
      EscapeCase{ "BackslashBeforeAnEscape", "\\\n", "\\\\\\n" },
      EscapeCase{ "CarriageReturnAndTab", "a\r\tb", "a\\r\\tb" },
      EscapeCase{ "NulByte", "a\0b"s, "a\\x00b" },
      EscapeCase{ "OtherControlBytes", "\x01\x1b[31m\x1f", "\\x01\\x1b[31m\\x1f" },
      EscapeCase{ "Delete", "a\x7f", "a\\x7f" },
      EscapeCase{ "HighBytesStay", "\x80\xc3\xa9\xff", "\x80\xc3\xa9\xff" },
      EscapeCase{ "Empty", "", "" }),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });


  TEST_F(ContextTest, RegisterPassesThePathAndTheCallback)
  {
    Context().Register("/some/route", SomeCallback);
    const std::vector<ServiceCall> calls = host_.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(_KelvanePluginService_RegisterRestCallback, calls[0].code);
    EXPECT_EQ("/some/route", calls[0].path);
    EXPECT_EQ(&SomeCallback, calls[0].callback);
  }


  // Describes one host reply for the three fetch tests. When succeeds is false, a failure of 0
  // means that the test scripts nothing and the fake host meets an unknown request.
  struct FetchCase
  {
    const char* name;
    bool succeeds;
    int32_t failure;   // the host's result when it does not succeed
    std::string body;  // served when it succeeds
  };

  // The bodies with NUL and with all 256 byte values would come back short or changed if the copy
  // relied on a terminator instead of the size.
  const std::vector<FetchCase> fetchCases{
    { "Body", true, 0, "{\"a\": 1}" },
    { "EmptyBody", true, 0, "" },
    { "NulBytes", true, 0, "\0a\0b\0"s },
    { "AllByteValues", true, 0, [] { std::string s; for (int i = 0; i < 256; i++) s += static_cast<char>(i); return s; }() },
    { "FailureOne", false, 1, "" },
    { "FailureMinusOne", false, -1, "" },
    { "NotScripted", false, 0, "" },
  };

  std::string FetchName(const testing::TestParamInfo<FetchCase>& info)
  {
    return info.param.name;
  }

  // Shared by the byte and file fetches, which keep the same contract on success and on failure.
  class FetchTest : public ContextTest, public testing::WithParamInterface<FetchCase>
  {
  protected:
    // On success the one block handed out must already be back with the host when the call
    // returns. On failure no block exists, and the caller's string keeps its earlier content.
    void ExpectCopyOrUntouched(bool ok, const std::string& result)
    {
      const FetchCase& c = GetParam();
      EXPECT_EQ(c.succeeds, ok);
      if (c.succeeds)
      {
        EXPECT_EQ(c.body, result);
        EXPECT_EQ(1u, host_.BlocksHandedOut());
        EXPECT_EQ(1u, host_.FreeCount());
      }
      else
      {
        EXPECT_EQ("previous content", result);
        EXPECT_EQ(0u, host_.BlocksHandedOut());
        EXPECT_EQ(0u, host_.FreeCount());
      }
    }
  };

  TEST_P(FetchTest, RestApiDoGetCopiesTheBodyOrLeavesTheResult)
  {
    const FetchCase& c = GetParam();
    if (c.succeeds)
    {
      host_.SetRest("/some/uri", c.body);
    }
    else if (c.failure != 0)
    {
      host_.FailRest("/some/uri", c.failure);
    }

    std::string result = "previous content";
    const bool ok = Context().RestApiDoGet(result, "/some/uri");
    ExpectCopyOrUntouched(ok, result);
    // One request and no other service call: a failed fetch is not tried again.
    EXPECT_EQ(std::vector<std::string>{ "/some/uri" }, host_.Gets());
    EXPECT_EQ(std::vector<int32_t>{ _KelvanePluginService_RestApiGet }, host_.Codes());
  }

  TEST_P(FetchTest, GetDicomForInstanceCopiesTheFileOrLeavesTheResult)
  {
    const FetchCase& c = GetParam();
    if (c.succeeds)
    {
      host_.SetDicom("instance id", c.body);
    }
    else if (c.failure != 0)
    {
      host_.FailDicom("instance id", c.failure);
    }

    std::string result = "previous content";
    const bool ok = Context().GetDicomForInstance(result, "instance id");
    ExpectCopyOrUntouched(ok, result);
    const std::vector<ServiceCall> calls = host_.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(_KelvanePluginService_GetDicomForInstance, calls[0].code);
    // The id must reach the host unchanged, including its space.
    EXPECT_EQ("instance id", calls[0].instanceId);
  }

  // This variant lends the host's block to a function instead of copying it, so the order matters:
  // use first, free afterwards.
  TEST_P(FetchTest, UseDicomForInstanceShowsTheHostsBlockThenGivesItBack)
  {
    const FetchCase& c = GetParam();
    if (c.succeeds)
    {
      host_.SetDicom("instance id", c.body);
    }
    else if (c.failure != 0)
    {
      host_.FailDicom("instance id", c.failure);
    }

    std::string seen = "previous content";
    int uses = 0;
    const bool ok = Context().UseDicomForInstance("instance id", [&](const char* data, size_t size) {
      uses++;
      // Still zero while the function runs; the free is expected only after it returns.
      EXPECT_EQ(0u, host_.FreeCount()) << "the block went back before it was used";
      // An empty file may come as a null pointer, which must not be handed to assign even with
      // size 0.
      seen.assign(data == nullptr ? "" : data, size);
    });
    ExpectCopyOrUntouched(ok, seen);
    // On failure the function must not run at all, which is also why seen keeps its first content.
    EXPECT_EQ(c.succeeds ? 1 : 0, uses);
  }

  // The block must be returned while the exception unwinds, and the exception must reach the
  // caller with its type intact.
  TEST_F(ContextTest, UseDicomForInstanceGivesTheBlockBackWhenItsUserRaises)
  {
    host_.SetDicom("instance id", "DICM bytes");
    EXPECT_THROW(Context().UseDicomForInstance("instance id", [](const char*, size_t) { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(1u, host_.FreeCount());
    EXPECT_TRUE(host_.MemoryBalanced());
  }

  INSTANTIATE_TEST_SUITE_P(Cases, FetchTest, testing::ValuesIn(fetchCases), FetchName);


  // When served is false the host fails the request and body is unused; expected counts only when
  // parses is true.
  struct JsonCase
  {
    const char* name;
    bool served;
    std::string body;
    bool parses;
    Json::Value expected;
  };

  class JsonFetchTest : public ContextTest, public testing::WithParamInterface<JsonCase>
  {
  };

  TEST_P(JsonFetchTest, ParsesAnyJsonValueAndRefusesTheRest)
  {
    const JsonCase& c = GetParam();
    if (c.served)
    {
      host_.SetRest("/doc", c.body);
    }
    else
    {
      host_.FailRest("/doc", -1);
    }

    Json::Value result;
    EXPECT_EQ(c.parses, Context().RestApiDoGet(result, "/doc"));
    // After a failed parse the content of result is left unchecked, so callers should not rely on
    // it.
    if (c.parses)
    {
      EXPECT_EQ(c.expected, result);
    }
    EXPECT_EQ(std::vector<std::string>{ "/doc" }, host_.Gets());
    // The body goes back to the host even when it does not parse; a failed GET has nothing to
    // free.
    EXPECT_EQ(c.served ? 1u : 0u, host_.FreeCount());
  }

  // The reader takes any JSON value at the top level, not just objects and arrays, and accepts
  // comments. The two deeply nested bodies are well formed, with as many closing as opening
  // brackets, so only their depth makes them fail; the call must answer false and let no exception
  // out.
  INSTANTIATE_TEST_SUITE_P(
    Cases, JsonFetchTest,
    testing::Values(
      JsonCase{ "FailedGet", false, "", false, Json::Value() },
      JsonCase{ "EmptyBody", true, "", false, Json::Value() },
      JsonCase{ "Malformed", true, "{\"a\": ", false, Json::Value() },
      JsonCase{ "NotJson", true, "<html>", false, Json::Value() },
      JsonCase{ "BareNumber", true, "42", true, Json::Value(42) },
      JsonCase{ "BareString", true, "\"text\"", true, Json::Value("text") },
      JsonCase{ "Array", true, "[\"a\", \"b\"]", true, [] { Json::Value v; v.append("a"); v.append("b"); return v; }() },
      JsonCase{ "ObjectWithComment", true, "// a comment\n{\"k\": \"v\"}", true, [] { Json::Value v; v["k"] = "v"; return v; }() },
      // The reader raises beyond its nesting limit instead of failing.
      JsonCase{ "NestedBeyondTheReadersLimit", true, std::string(5000, '[') + std::string(5000, ']'), false, Json::Value() },
      JsonCase{ "ObjectsNestedBeyondTheLimit", true, [] { std::string s; for (int i = 0; i < 3000; i++) s += "{\"a\":"; return s + "1" + std::string(3000, '}'); }(), false, Json::Value() }),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });


  struct AnswerCase
  {
    const char* name;
    std::string answer;
  };

  class AnswerBufferTest : public ContextTest, public testing::WithParamInterface<AnswerCase>
  {
  };

  TEST_P(AnswerBufferTest, PassesTheWholeAnswerAndNullWhenEmpty)
  {
    const std::string& answer = GetParam().answer;
    // A made-up address: the test only checks that the same pointer arrives at the host.
    KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x1230);
    Context().AnswerBuffer(output, answer, "application/x-test");

    const std::vector<Answer> answers = host_.Answers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(output, answers[0].output);
    // An empty answer must be passed as a null body with size 0, not as a pointer to an empty
    // string.
    EXPECT_EQ(answer.empty(), answers[0].bodyNull);
    EXPECT_EQ(answer.size(), answers[0].size);
    EXPECT_EQ(answer, answers[0].body);
    EXPECT_EQ("application/x-test", answers[0].mimeType);
  }

  // The last text is 7 bytes long, while a length taken up to the first NUL would be 2.
  INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerBufferTest,
    testing::Values(AnswerCase{ "Empty", "" }, AnswerCase{ "Text", "abc" },
                    AnswerCase{ "NulBytesInside", "ab\0\0cd\0"s }),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });


  // Wraps one context operation so that the same test body can run each of them.
  struct GuardedCase
  {
    const char* name;
    std::function<void()> call;
  };

  // Does not build on ContextTest, because the operation has to run on a context that is already
  // finalized.
  class GuardedOperationTest : public testing::TestWithParam<GuardedCase>
  {
  };

  TEST_P(GuardedOperationTest, RaisesAfterFinalizeAndMakesNoHostCall)
  {
    FakeHost host;
    // Binding a host first makes the check at the end meaningful: the context had a host it could
    // have called by mistake.
    Context().Initialize(host.Context());
    Context().Finalize();
    try
    {
      GetParam().call();
      // Reached only if the operation returned normally; FAIL then leaves the test.
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(notInitialized, e.what());
    }
    EXPECT_TRUE(host.Calls().empty());
  }

  INSTANTIATE_TEST_SUITE_P(
    Cases, GuardedOperationTest,
    testing::Values(
      GuardedCase{ "ExtractGetArguments", [] {
        Query query{ { "a", "1" } };
        KelvaneContext::Arguments arguments{ { "kept", "x" } };
        // The inner handler checks that the map was not cleared before the refusal, then rethrows
        // so that the test body can still check the exception.
        try
        {
          Context().ExtractGetArguments(arguments, *query.Record());
        }
        catch (...)
        {
          EXPECT_EQ((KelvaneContext::Arguments{ { "kept", "x" } }), arguments);
          throw;
        }
      } },
      GuardedCase{ "LogError", [] { Context().LogError("x"); } },
      GuardedCase{ "LogWarning", [] { Context().LogWarning("x"); } },
      GuardedCase{ "LogInfo", [] { Context().LogInfo("x"); } },
      GuardedCase{ "Register", [] { Context().Register("/wado", SomeCallback); } },
      GuardedCase{ "RestApiDoGetBytes", [] { std::string s; Context().RestApiDoGet(s, "/studies"); } },
      GuardedCase{ "RestApiDoGetJson", [] { Json::Value v; Context().RestApiDoGet(v, "/studies"); } },
      GuardedCase{ "GetDicomForInstance", [] { std::string s; Context().GetDicomForInstance(s, "id"); } },
      GuardedCase{ "UseDicomForInstance", [] { Context().UseDicomForInstance("id", [](const char*, size_t) {}); } }),
    [](const testing::TestParamInfo<GuardedCase>& info) { return std::string(info.param.name); });


#ifndef _WIN32
  // Runs `body` in a child process that then ends through exit(0), so that
  // static destructors run; gives back what the child wrote to stderr.
  std::string StderrOfChildExit(const std::function<void()>& body, int& status)
  {
    // Flushes the parent's buffers before the fork; otherwise the child would hold copies and
    // write them out a second time at its exit.
    std::fflush(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
    {
      ADD_FAILURE() << "pipe";
      return "";
    }
    const pid_t child = fork();
    if (child == 0)
    {
      close(pipeEnds[0]);
      // From here on the child's standard error goes into the pipe, including what destructors
      // print during exit.
      dup2(pipeEnds[1], STDERR_FILENO);
      close(pipeEnds[1]);
      body();
      // Must be std::exit and not _exit, which would skip the static destructors under test.
      std::exit(0);
    }
    // The parent has to drop its own write end, or read would never report the end of the data
    // after the child exits.
    close(pipeEnds[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    // Reads to the end before waiting for the child, so a child that fills the pipe cannot block
    // while the parent waits for it.
    while ((n = read(pipeEnds[0], chunk, sizeof(chunk))) > 0)
    {
      text.append(chunk, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    waitpid(child, &status, 0);
    return text;
  }
#else
  // What matches exactly `text`, in GoogleTest's own regular expressions;
  // stderr is in text mode, where a line may end in CR LF.
  std::string ExactlyPattern(const std::string& text)
  {
    // The text "a.\n" becomes ^a\.\r?\n$, and an empty text becomes ^$, which matches only
    // silence.
    std::string pattern = "^";
    for (const char c : text)
    {
      if (c == '\n')
      {
        pattern += "\\r?\\n";
      }
      else
      {
        // Only punctuation gets a backslash. A letter must not, since a backslash before d or w
        // would turn it into a character class.
        if (std::ispunct(static_cast<unsigned char>(c)))
        {
          pattern += '\\';
        }
        pattern += c;
      }
    }
    return pattern + "$";
  }
#endif

  // Says whether the child finalizes the context before it exits, and the exact text expected on
  // its standard error.
  struct DestructorCase
  {
    const char* name;
    bool finalize;
    std::string stderrText;
  };

  class ContextDestructorTest : public testing::TestWithParam<DestructorCase>
  {
  };

  TEST_P(ContextDestructorTest, ReportsAContextStillStoredAtUnload)
  {
    const bool finalize = GetParam().finalize;
    // Captures the flag by value and runs in the child process, so the binding it leaves behind
    // does not touch the context of the test process.
    const auto body = [finalize] {
      static FakeHost host;  // outlives the singleton's destructor
      Context().Initialize(host.Context());
      if (finalize)
      {
        Context().Finalize();
      }
    };
#ifdef _WIN32
    // No fork: GoogleTest runs the body in a new copy of this program.
    EXPECT_EXIT({ body(); std::exit(0); }, testing::ExitedWithCode(0), ExactlyPattern(GetParam().stderrText));
#else
    int status = 0;
    const std::string text = StderrOfChildExit(body, status);
    // The exit code below has meaning only for a child that ended by itself, not for one killed by
    // a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Compared as a whole, so the finalized case also proves that nothing else was printed.
    EXPECT_EQ(GetParam().stderrText, text);
#endif
  }

  INSTANTIATE_TEST_SUITE_P(
    Cases, ContextDestructorTest,
    testing::Values(DestructorCase{ "StillBound", false, "The Kelvane plugin was not properly finalized\n" },
                    DestructorCase{ "Finalized", true, "" }),
    [](const testing::TestParamInfo<DestructorCase>& info) { return std::string(info.param.name); });
}
