/*
 * Calls the plugin's entry points in the usual order and in wrong ones against an in-process
 * FakeHost, then checks which service calls arrived. Initialize binds one process-wide context,
 * reached through KelvaneContext::GetInstance(); Finalize logs through it and then unbinds it.
 * That binding outlives a test, so the tests that initialize also finalize before they end, and
 * those of the unbound state rely on it. Errors raised with no host bound are looked for on stderr
 * instead.
 */
#include "FakeHost.h"
#include "Query.h"

#include "KelvaneContext.h"
#include "WadoService.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
  void ExpectStartCalls(const FakeHost& host)
  {
    const std::vector<ServiceCall> calls = host.Calls();
    // A fatal assertion leaves only this helper, not the calling test; it keeps the two indexes
    // below in range.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(_KelvanePluginService_LogWarning, calls[0].code);
    EXPECT_EQ("Initializing WADO sample", calls[0].message);
    EXPECT_EQ(_KelvanePluginService_RegisterRestCallback, calls[1].code);
    EXPECT_EQ("/wado", calls[1].path);
    EXPECT_EQ(&Wado, calls[1].callback);
  }

  void ExpectUnbound()
  {
    EXPECT_THROW(KelvaneContext::GetInstance().LogWarning("x"), std::runtime_error);
  }


  TEST(EntryPoints, InitializeLogsThenRegistersTheRoute)
  {
    FakeHost host;
    EXPECT_EQ(0, KelvanePluginInitialize(host.Context()));
    ExpectStartCalls(host);
    KelvanePluginFinalize();
  }


  TEST(EntryPoints, SecondInitializeReplacesTheRecordAndRegistersAgain)
  {
    FakeHost first, second;
    ASSERT_EQ(0, KelvanePluginInitialize(first.Context()));
    EXPECT_EQ(0, KelvanePluginInitialize(second.Context()));
    // Exactly two calls on the first host also shows that being replaced sends it no finalizing
    // line.
    ExpectStartCalls(first);
    ExpectStartCalls(second);

    Query query;
    // This request and the finalize after it show which host is bound: both must log to the
    // second.
    EXPECT_EQ(-1, Wado(nullptr, "/wado", query.Record()));
    KelvanePluginFinalize();

    EXPECT_EQ(2u, first.Calls().size()) << "the replaced host is called again";
    EXPECT_EQ((std::vector<LogLine>{ Warning("Initializing WADO sample"), Warning("Processing a WADO request"),
                                     Error("Invalid WADO request"), Warning("Finalizing WADO sample") }),
              second.Logs());
  }


  TEST(EntryPoints, FinalizeLogsWhileBoundThenUnbinds)
  {
    FakeHost host;
    ASSERT_EQ(0, KelvanePluginInitialize(host.Context()));
    // Drops the two start calls, so the single call expected below can only come from finalizing.
    host.ClearCalls();
    KelvanePluginFinalize();
    const std::vector<ServiceCall> calls = host.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(_KelvanePluginService_LogWarning, calls[0].code);
    EXPECT_EQ("Finalizing WADO sample", calls[0].message);

    // Caught by hand, not with EXPECT_THROW, so that the message can be compared too.
    try
    {
      KelvaneContext::GetInstance().LogError("after finalize");
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ("The Kelvane plugin context is not initialized", e.what());
    }
    EXPECT_EQ(1u, host.Calls().size());
  }


  TEST(EntryPoints, HandlerAfterFinalizeRefusesWithoutCallingTheHost)
  {
    FakeHost host;
    ASSERT_EQ(0, KelvanePluginInitialize(host.Context()));
    KelvanePluginFinalize();
    host.ClearCalls();

    Query query(WadoPairs("1", "2", "3"));
    // With nothing bound the error cannot reach a host's log, so it is expected on stderr,
    // captured from before the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, Wado(nullptr, "/wado", query.Record()));
    EXPECT_EQ("wado-sample: Error while processing a WADO request: The Kelvane plugin context is not initialized\n",
              testing::internal::GetCapturedStderr());
    EXPECT_TRUE(host.Calls().empty());
  }


  TEST(EntryPoints, NameAndVersionNeverChange)
  {
    const std::string name = KelvanePluginGetName(), version = KelvanePluginGetVersion();
    EXPECT_EQ("wado-sample", name);
    EXPECT_EQ("1.0", version);

    FakeHost host;
    ASSERT_EQ(0, KelvanePluginInitialize(host.Context()));
    host.ClearCalls();
    EXPECT_STREQ("wado-sample", KelvanePluginGetName());
    EXPECT_STREQ("1.0", KelvanePluginGetVersion());
    EXPECT_TRUE(host.Calls().empty());
    KelvanePluginFinalize();

    EXPECT_STREQ("wado-sample", KelvanePluginGetName());
    EXPECT_STREQ("1.0", KelvanePluginGetVersion());
  }


  TEST(EntryPoints, NullContextIsRefusedWithoutACrash)
  {
    testing::internal::CaptureStderr();
    EXPECT_NE(0, KelvanePluginInitialize(nullptr));
    EXPECT_EQ("wado-sample: Unable to initialize the WADO sample: The Kelvane plugin context is not initialized\n",
              testing::internal::GetCapturedStderr());
    ExpectUnbound();
  }


  TEST(EntryPoints, FinalizeWithoutContextDoesNotCrash)
  {
    testing::internal::CaptureStderr();
    KelvanePluginFinalize();
    KelvanePluginFinalize();
    // Both calls must print this line, hence the text twice below: the first failure does not
    // silence the second.
    const std::string line =
      "wado-sample: Unable to finalize the WADO sample: The Kelvane plugin context is not initialized\n";
    EXPECT_EQ(line + line, testing::internal::GetCapturedStderr());
    ExpectUnbound();
  }


  // DCMTK's logger is the process's where the library is shared, and is
  // left as it was; the Windows DLL's DCMTK is its own, and is silenced.
  TEST(EntryPoints, InitializeSilencesOnlyAPrivateDicomToolkitLogger)
  {
    // Sets a known starting level, so the answer does not depend on earlier tests.
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    FakeHost host;
    ASSERT_EQ(0, KelvanePluginInitialize(host.Context()));
    // Read while the plugin is still bound, so finalizing cannot affect the result.
    const bool warns = OFLog::getLogger("dcmtk.dcmdata").isEnabledFor(OFLogger::WARN_LOG_LEVEL);
    KelvanePluginFinalize();
#ifdef _WIN32
    EXPECT_FALSE(warns);
#else
    EXPECT_TRUE(warns);
#endif
  }
}
