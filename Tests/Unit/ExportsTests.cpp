// The real shared library, as a host sees it: its export table, and one
// request through a dlopen'ed copy.
#include "FakeHost.h"
#include "Query.h"
#include "SampleFiles.h"
#include "StoreBuilder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace
{
  const char* const library = KELVANE_PLUGIN_LIBRARY;
  const char* const wadoSymbol = "_Z4WadoP26_KelvanePluginRestOutput_tPKcPK24KelvanePluginHttpRequest";

  TEST(Exports, OnlyTheEntryPointsAndTheHandlerAreExported)
  {
    const std::string command = std::string(KELVANE_NM) + " -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string listing;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    {
      listing.append(chunk, n);
    }
    ASSERT_EQ(0, pclose(pipe)) << listing;

    std::map<std::string, std::string> symbols;  // name -> type letter
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line))
    {
      std::istringstream fields(line);
      std::string address, type, name;
      if (fields >> address >> type >> name)
      {
        symbols[name] = type;
      }
    }
    const std::map<std::string, std::string> expected{
      { "KelvanePluginFinalize", "T" }, { "KelvanePluginGetName", "T" }, { "KelvanePluginGetVersion", "T" },
      { "KelvanePluginInitialize", "T" }, { wadoSymbol, "T" } };
    EXPECT_EQ(expected, symbols) << listing;
  }


  class LoadedLibrary
  {
  public:
    LoadedLibrary() :
      handle_(dlopen(library, RTLD_NOW | RTLD_LOCAL))
    {
    }

    ~LoadedLibrary()
    {
      if (handle_ != nullptr)
      {
        dlclose(handle_);
      }
    }

    void* Handle() const
    {
      return handle_;
    }

    template <typename Function>
    Function Get(const char* name) const
    {
      return reinterpret_cast<Function>(dlsym(handle_, name));
    }

    int Close()
    {
      const int result = dlclose(handle_);
      handle_ = nullptr;
      return result;
    }

  private:
    void* handle_;
  };

  TEST(Exports, LoadedLibraryServesARequestThroughTheRegisteredCallback)
  {
    LoadedLibrary plugin;
    ASSERT_NE(nullptr, plugin.Handle()) << dlerror();
    const auto initialize = plugin.Get<KelvanePluginInitializeFunction>("KelvanePluginInitialize");
    const auto finalize = plugin.Get<KelvanePluginFinalizeFunction>("KelvanePluginFinalize");
    const auto getName = plugin.Get<KelvanePluginGetNameFunction>("KelvanePluginGetName");
    const auto getVersion = plugin.Get<KelvanePluginGetVersionFunction>("KelvanePluginGetVersion");
    ASSERT_TRUE(initialize && finalize && getName && getVersion);
    EXPECT_STREQ("wado-sample", getName());
    EXPECT_STREQ("1.0", getVersion());

    const std::string file = ReadSampleDicom("CT_small.dcm");
    {
      FakeHost host;
      StoreBuilder store;
      store.Chain("st", "1", "se", "1.1", "i1", "1.1.1").PublishTo(host);
      host.SetDicom("i1", file);

      ASSERT_EQ(0, initialize(host.Context()));
      const std::vector<ServiceCall> registrations = host.CallsWithCode(_KelvanePluginService_RegisterRestCallback);
      ASSERT_EQ(1u, registrations.size());
      EXPECT_EQ("/wado", registrations[0].path);
      ASSERT_NE(nullptr, registrations[0].callback);
      EXPECT_EQ(reinterpret_cast<void*>(registrations[0].callback), dlsym(plugin.Handle(), wadoSymbol));

      Query query(WadoPairs("1", "1.1", "1.1.1", "application/dicom"));
      KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x7770);
      EXPECT_EQ(0, registrations[0].callback(output, "/wado", query.Record()));
      finalize();

      const std::vector<Answer> answers = host.Answers();
      ASSERT_EQ(1u, answers.size());
      EXPECT_EQ(output, answers[0].output);
      EXPECT_EQ("application/dicom", answers[0].mimeType);
      EXPECT_TRUE(answers[0].body == file);
      EXPECT_EQ(Warning("Finalizing WADO sample"), host.Logs().back());
      EXPECT_TRUE(host.MemoryBalanced());
    }
    EXPECT_EQ(0, plugin.Close()) << dlerror();
  }
}
