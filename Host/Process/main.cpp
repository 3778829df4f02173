// The development host: reads the command line, indexes the store, loads the
// plugins, serves HTTP, and on SIGINT or SIGTERM stops in order: requests
// first, then the plugins.
#include "Http/HttpServer.h"
#include "Routes/Router.h"
#include "Log/HostLog.h"
#include "Plugin/PluginLoader.h"
#include "Plugin/PluginServices.h"
#include "Process/CommandLine.h"
#include "Process/SignalWatcher.h"
#include "Store/DicomStore.h"
#include "Store/DicomToolkit.h"
#include "Web/RestApi.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
  // Every connection, idle ones too, holds a descriptor; the usual soft
  // limit of 1024 would cap the host far below what it can serve.
  void RaiseDescriptorLimit()
  {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  std::string UrlHost(const std::string& address)
  {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
  }

  int Run(const HostOptions& options, SignalWatcher& watcher)
  {
    std::string error;
    DicomStore store;
    if (!store.Index(options.store, error))
    {
      LogHostError(error);
      return 1;
    }
    LogHostInfo("Indexed " + std::to_string(store.GetInstanceCount()) + " instances, " +
                std::to_string(store.GetSeriesCount()) + " series, " +
                std::to_string(store.GetStudyCount()) + " studies (" +
                std::to_string(store.GetSkippedCount()) + " files skipped)");

    RestApi restApi(store, options.previewMemory);
    PluginServices services(restApi, options.answerMemory);
    Router router(services, restApi);
    HttpServer server(router, options.threads, CrossOrigin(options.allowedOrigins),
                      std::chrono::seconds(options.headerTimeout), std::chrono::seconds(options.idleTimeout));
    if (!server.Bind(options.bindAddress, options.port, error))
    {
      LogHostError(error);
      return 1;
    }

    // From here a signal ends Serve() once the running requests are
    // answered, and the plugins are finalized below.
    watcher.SetAction([&server] { server.Stop(); });

    PluginLoader loader(services);
    for (const std::string& path : options.plugins)
    {
      if (!loader.Load(path, error))
      {
        LogHostError(error);
        watcher.SetAction(nullptr);
        loader.FinalizeAll();
        return 1;
      }
    }

    if (!watcher.StopRequested())
    {
      std::printf("Listening on http://%s:%d\n", UrlHost(options.bindAddress).c_str(),
                  server.GetPort());
      std::fflush(stdout);
    }
    const bool served = server.Serve();

    watcher.SetAction(nullptr);
    loader.FinalizeAll();
    if (!served)
    {
      return 1;
    }
    LogHostInfo("Stopped");
    return 0;
  }
}

int main(int argc, char** argv)
{
  // Before any thread exists, so that only the watcher ever sees them.
  SignalWatcher::BlockSignals();
  std::signal(SIGPIPE, SIG_IGN);
  // A store file's read lease, when a writer breaks it, would signal SIGIO,
  // whose default ends the process; the read checks its lease instead.
  std::signal(SIGIO, SIG_IGN);

  // DICOM files and answers of a few hundred kilobytes are allocated and
  // freed on every request; by default glibc maps and unmaps them, or gives
  // the freed memory back at once, and every request pays for fresh zeroed
  // pages (a fifth of the throughput of /wado answers).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);

  HostOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, options, error))
  {
    LogHostError(error);
    return 2;
  }
  if (options.help)
  {
    std::fputs(GetUsage().c_str(), stdout);
    return 0;
  }

  // Until the socket is bound nothing needs undoing, so an early signal
  // simply ends the process.
  RaiseDescriptorLimit();
  SignalWatcher watcher([] { _exit(0); });
  StartDicomToolkit();
  const int status = Run(options, watcher);
  StopDicomToolkit();
  return status;
}
