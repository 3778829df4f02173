// The fake host is the instrument of every other test: these check that it
// sees what it claims to see.
#include "FakeHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
  // Passes the host's result code through: 0 for a served body, anything else for a failure.
  int32_t Get(FakeHost& host, KelvanePluginMemoryBuffer& buffer, const char* uri)
  {
    return KelvanePluginRestApiGet(host.Context(), &buffer, uri);
  }

  TEST(FakeHost, HandsOutScriptedBodiesAndCountsTheirRelease)
  {
    FakeHost host;
    // The explicit length keeps the NUL byte; a plain literal would end the body at "x".
    host.SetRest("/a", std::string("x\0y", 3));
    host.SetRest("/empty", "");
    KelvanePluginMemoryBuffer a, empty;
    ASSERT_EQ(0, Get(host, a, "/a"));
    ASSERT_EQ(0, Get(host, empty, "/empty"));
    EXPECT_EQ(std::string("x\0y", 3), std::string(static_cast<const char*>(a.data), a.size));
    EXPECT_EQ(0u, empty.size);
    // An empty body still gets a block of its own, so it has to be released too and counts among
    // the two blocks below.
    EXPECT_NE(nullptr, empty.data);
    EXPECT_FALSE(host.MemoryBalanced());
    EXPECT_EQ(2u, host.BlocksNotFreed());

    KelvanePluginFreeMemoryBuffer(host.Context(), &a);
    KelvanePluginFreeMemoryBuffer(host.Context(), &empty);
    EXPECT_TRUE(host.MemoryBalanced());
    EXPECT_EQ(2u, host.FreeCount());
  }

  TEST(FakeHost, FailuresPoisonTheRecordAndBadFreesAreErrors)
  {
    FakeHost host;
    host.FailRest("/fails", -1);
    host.SetRest("/ok", "body");
    KelvanePluginMemoryBuffer failed, unscripted, ok;
    EXPECT_EQ(-1, Get(host, failed, "/fails"));
    EXPECT_EQ(1, Get(host, unscripted, "/unscripted"));
    EXPECT_EQ(FakeHost::poison, failed.data);
    // Neither a scripted failure nor an unknown URI allocates, so the host is owed nothing for
    // them.
    EXPECT_EQ(0u, host.BlocksHandedOut());

    // The first of three bad releases: this one passes the poison pointer that the failed call
    // left behind. The others are the second release of `ok` and the address of a local variable.
    KelvanePluginFreeMemoryBuffer(host.Context(), &failed);
    ASSERT_EQ(0, Get(host, ok, "/ok"));
    KelvanePluginFreeMemoryBuffer(host.Context(), &ok);
    KelvanePluginFreeMemoryBuffer(host.Context(), &ok);
    int local = 0;
    host.Context()->Free(&local);

    EXPECT_EQ(3u, host.FreeErrors().size()) << testing::PrintToString(host.FreeErrors());
    // The one block handed out has been released, so it is the recorded errors that keep the
    // balance false.
    EXPECT_FALSE(host.MemoryBalanced());
  }

  TEST(FakeHost, RecordsEveryServiceCallInOrder)
  {
    FakeHost host;
    host.SetDicom("id", "file");
    KelvanePluginContext* context = host.Context();
    KelvanePluginMemoryBuffer buffer;
    KelvanePluginLogWarning(context, "w");
    KelvanePluginAnswerBuffer(context, nullptr, nullptr, 0, "text/plain");
    ASSERT_EQ(0, KelvanePluginGetDicomForInstance(context, &buffer, "id"));
    KelvanePluginFreeMemoryBuffer(context, &buffer);
    // The fake does not serve this code and answers -1, yet the call is recorded like the others.
    EXPECT_EQ(-1, context->InvokeService(context, _KelvanePluginService_Redirect, "x"));

    // Four codes, although a buffer was released in between: releasing memory is not recorded as a
    // service call.
    EXPECT_EQ((std::vector<int32_t>{ _KelvanePluginService_LogWarning, _KelvanePluginService_AnswerBuffer,
                                     _KelvanePluginService_GetDicomForInstance, _KelvanePluginService_Redirect }),
              host.Codes());
    const std::vector<Answer> answers = host.Answers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_TRUE(answers[0].bodyNull);
    EXPECT_EQ("text/plain", answers[0].mimeType);
    EXPECT_TRUE(host.MemoryBalanced());
  }
}
