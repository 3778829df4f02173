// The real shared library, as a host sees it: its export table, and one
// request through a copy loaded as the host loads it (dlopen, or on
// Windows LoadLibrary).
#include "FakeHost.h"
#include "Query.h"
#include "SampleFiles.h"
#include "StoreBuilder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <dbghelp.h>
#else
#  include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
  // Checks the built plugin library from outside, in two ways. The first test reads the export
  // table, through the loader's mapped image on Windows and through nm elsewhere, and compares it
  // with a fixed list of names. The second loads the library by path, looks up its entry points
  // and drives initialize, one request and finalize against a FakeHost. It closes the library only
  // after the host and its records are gone.
  const char* const library = KELVANE_PLUGIN_LIBRARY;
  // The mangled C++ name encodes the handler's name and parameter types, so changing either
  // changes this string and fails both tests.
  const char* const wadoSymbol = "_Z4WadoP26_KelvanePluginRestOutput_tPKcPK24KelvanePluginHttpRequest";

#ifdef _WIN32
  // The names in the export table of a module the loader mapped.
  std::vector<std::string> ExportedNames(HMODULE module)
  {
    ULONG size = 0;
    const auto* exports = static_cast<const IMAGE_EXPORT_DIRECTORY*>(
      ImageDirectoryEntryToData(module, TRUE, IMAGE_DIRECTORY_ENTRY_EXPORT, &size));
    std::vector<std::string> names;
    if (exports == nullptr)
    {
      return names;
    }
    // A module handle is the address the image is mapped at. The table holds offsets from that
    // base, both for the name array and for each name in it, so the base is added twice.
    const auto* base = reinterpret_cast<const char*>(module);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; i++)
    {
      names.push_back(base + nameOffsets[i]);
    }
    // Sorted so that the result compares with a list in byte order, where "K" comes before "_".
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string LastError()
  {
    return "Windows error " + std::to_string(GetLastError());
  }
#endif

  TEST(Exports, OnlyTheEntryPointsAndTheHandlerAreExported)
  {
#ifdef _WIN32
    // Nothing but these five: every function reachable by name, exactly once
    // and by name only.
    const HMODULE module = LoadLibraryA(library);
    ASSERT_NE(nullptr, module) << LastError();
    const std::vector<std::string> expected{ "KelvanePluginFinalize", "KelvanePluginGetName",
                                             "KelvanePluginGetVersion", "KelvanePluginInitialize", wadoSymbol };
    EXPECT_EQ(expected, ExportedNames(module));
    ULONG size = 0;
    const auto* exports = static_cast<const IMAGE_EXPORT_DIRECTORY*>(
      ImageDirectoryEntryToData(module, TRUE, IMAGE_DIRECTORY_ENTRY_EXPORT, &size));
    ASSERT_NE(nullptr, exports);
    // NumberOfFunctions counts address slots, not names. Five names over six slots would pass the
    // comparison above and fail here.
    EXPECT_EQ(expected.size(), exports->NumberOfFunctions) << "an entry exported by ordinal only";
    for (const std::string& name : expected)
    {
      EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(module, name.c_str()))) << name;
    }
    EXPECT_NE(0, FreeLibrary(module)) << LastError();
#else
    // -D reads the dynamic symbols, and --defined-only drops those the library merely imports. The
    // quotes keep a path with spaces in one piece.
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
    // A failing nm must stop the test here, since its empty or partial output would otherwise be
    // judged as an export list.
    ASSERT_EQ(0, pclose(pipe)) << listing;

    std::map<std::string, std::string> symbols;  // name -> type letter
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line))
    {
      std::istringstream fields(line);
      std::string address, type, name;
      // A line such as "0000000000001139 T KelvanePluginGetName" gives three fields; a line with
      // fewer is skipped.
      if (fields >> address >> type >> name)
      {
        symbols[name] = type;
      }
    }
    // "T" is a global symbol in the code section. The letter is compared too, so a weak or data
    // symbol under an expected name fails, as does any extra name.
    const std::map<std::string, std::string> expected{
      { "KelvanePluginFinalize", "T" }, { "KelvanePluginGetName", "T" }, { "KelvanePluginGetVersion", "T" },
      { "KelvanePluginInitialize", "T" }, { wadoSymbol, "T" } };
    EXPECT_EQ(expected, symbols) << listing;
#endif
  }


  // Owns one handle to the library. Close() clears the handle, so the destructor unloads only when
  // a test left early. Check Loaded() before asking for symbols.
  class LoadedLibrary
  {
  public:
#ifdef _WIN32
    LoadedLibrary() :
      handle_(LoadLibraryA(library))
    {
    }

    ~LoadedLibrary()
    {
      if (handle_ != nullptr)
      {
        FreeLibrary(handle_);
      }
    }

    void* Symbol(const char* name) const
    {
      return reinterpret_cast<void*>(GetProcAddress(handle_, name));
    }

    // 0 once unloaded, as dlclose reports.
    int Close()
    {
      const int result = FreeLibrary(handle_) ? 0 : -1;
      handle_ = nullptr;
      return result;
    }

    static std::string Error()
    {
      return LastError();
    }
#else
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

    void* Symbol(const char* name) const
    {
      return dlsym(handle_, name);
    }

    int Close()
    {
      const int result = dlclose(handle_);
      handle_ = nullptr;
      return result;
    }

    static std::string Error()
    {
      // dlerror returns null when there is nothing to report, and a std::string must not be built
      // from null.
      const char* error = dlerror();
      return error != nullptr ? error : "";
    }
#endif

    bool Loaded() const
    {
      return handle_ != nullptr;
    }

    // The caller names the function type and nothing checks it against the library. A missing
    // symbol comes back as null.
    template <typename Function>
    Function Get(const char* name) const
    {
      return reinterpret_cast<Function>(Symbol(name));
    }

  private:
#ifdef _WIN32
    HMODULE handle_;
#else
    void* handle_;
#endif
  };

  TEST(Exports, LoadedLibraryServesARequestThroughTheRegisteredCallback)
  {
    LoadedLibrary plugin;
    ASSERT_TRUE(plugin.Loaded()) << LoadedLibrary::Error();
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
      // The callback must be the very function found by name in this loaded copy.
      EXPECT_EQ(reinterpret_cast<void*>(registrations[0].callback), plugin.Symbol(wadoSymbol));

      Query query(WadoPairs("1", "1.1", "1.1.1", "application/dicom"));
      // The fake host only records this pointer and never follows it, so any distinctive value
      // will do.
      KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x7770);
      EXPECT_EQ(0, registrations[0].callback(output, "/wado", query.Record()));
      // Finalize comes before the records are read, because its warning is expected as the last
      // log line.
      finalize();

      const std::vector<Answer> answers = host.Answers();
      ASSERT_EQ(1u, answers.size());
      EXPECT_EQ(output, answers[0].output);
      EXPECT_EQ("application/dicom", answers[0].mimeType);
      // Compared as a bool so that a mismatch does not print the whole binary file.
      EXPECT_TRUE(answers[0].body == file);
      EXPECT_EQ(Warning("Finalizing WADO sample"), host.Logs().back());
      EXPECT_TRUE(host.MemoryBalanced());
    }
    EXPECT_EQ(0, plugin.Close()) << LoadedLibrary::Error();
  }
}
