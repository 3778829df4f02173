// What the host does for its plugins: the services behind InvokeService
// (logging, routes, answers, files, REST reads), the table of registered
// routes, and the calls of the routes' callbacks.
#pragma once

#include "KelvaneCPlugin.h"
#include "Plugin/AnswerMemory.h"
#include "Web/RestSource.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <string>
#include <vector>

// What one plugin callback answered; the callback sees it as its opaque
// KelvanePluginRestOutput handle.
struct PluginAnswer
{
  bool answered = false;
  std::string body;
  std::string mimeType;
  std::shared_ptr<void> memory;  // body's share of the answers' memory
  bool overMemory = false;       // answered, but the body would pass that bound
};

// The plugin on whose behalf a service runs. owner tells the plugins apart
// when their routes are removed.
struct PluginCaller
{
  const void* owner;
  std::string name;
};

struct PluginRoute
{
  KelvanePluginRestCallback callback = nullptr;
  const PluginCaller* caller = nullptr;
};

class PluginServices
{
public:
  // Answers together hold at most answerMemory bytes.
  PluginServices(RestSource& rest, uint64_t answerMemory)
    : rest_(rest), answerMemory_(answerMemory)
  {
  }

  PluginServices(const PluginServices&) = delete;
  PluginServices& operator=(const PluginServices&) = delete;

  // Performs one service; 0 on success. A call against the interface is
  // refused and logged. Never throws.
  int32_t Invoke(const PluginCaller& caller, _KelvanePluginService service, const void* params);

  // The route registered first among those whose expression matches the
  // whole path.
  bool FindRoute(const std::string& path, PluginRoute& route) const;

  // Calls the route's callback and collects its answer. A callback that
  // throws counts as a refusal.
  int32_t Call(const PluginRoute& route, const std::string& url,
               const KelvanePluginHttpRequest& request, PluginAnswer& answer);

  void RemoveRoutesOf(const void* owner);

private:
  struct Route
  {
    std::string expression;
    std::regex pattern;
    KelvanePluginRestCallback callback;
    const PluginCaller* caller;
  };

  int32_t Log(const PluginCaller& caller, _KelvanePluginService service, const void* params);
  int32_t RegisterRoute(const PluginCaller& caller, const void* params);
  int32_t Answer(const PluginCaller& caller, const void* params);
  int32_t GetDicomForInstance(const PluginCaller& caller, const void* params);
  int32_t RestApiGet(const PluginCaller& caller, const void* params);

  RestSource& rest_;
  AnswerMemory answerMemory_;

  mutable std::shared_mutex routesMutex_;
  std::vector<Route> routes_;

  std::mutex answersMutex_;
  std::map<const void*, PluginAnswer*> openAnswers_;  // by the handles of callbacks now running
  uintptr_t lastHandle_ = 0;
};
