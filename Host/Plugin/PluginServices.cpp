// What the host does for its plugins: the services behind InvokeService,
// the table of registered routes, and the calls of the routes' callbacks.
//
// Plugins are C code from the host's point of view: every service checks its
// parameter record, answers a bad one with a non-zero result, and lets no
// exception escape.
#include "Plugin/PluginServices.h"

#include "Log/HostLog.h"
#include "Plugin/GivenBlocks.h"

#include <cstring>
#include <limits>

namespace
{
  // Blocks go to the plugin, which gives them back through the context's
  // Free; an empty one is still a real block so that Free is always valid.
  int32_t FillBuffer(KelvanePluginMemoryBuffer* target, const std::string& bytes)
  {
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
    {
      return -1;
    }
    void* block = GiveBlock(bytes.size());
    if (block == nullptr)
    {
      return -1;
    }
    if (!bytes.empty())
    {
      std::memcpy(block, bytes.data(), bytes.size());
    }
    target->data = block;
    target->size = static_cast<uint32_t>(bytes.size());
    return 0;
  }

  // A file the REST API did not hold is read straight into the block.
  int32_t FillBuffer(KelvanePluginMemoryBuffer* target, const RestAnswer& answer)
  {
    if (!answer.source)
    {
      return FillBuffer(target, answer.body);
    }
    const uint64_t size = answer.source->GetSize();
    if (size > std::numeric_limits<uint32_t>::max())
    {
      return -1;
    }
    void* block = GiveBlock(static_cast<size_t>(size));
    if (block == nullptr)
    {
      return -1;
    }
    if (!answer.source->Read(0, static_cast<char*>(block), static_cast<size_t>(size)))
    {
      TakeBlockBack(block);
      return -1;
    }
    target->data = block;
    target->size = static_cast<uint32_t>(size);
    return 0;
  }

  // A MIME type ends up in a header line: control characters would split it.
  bool IsValidMimeType(const char* text)
  {
    for (const char* c = text; *c != '\0'; c++)
    {
      const unsigned char u = static_cast<unsigned char>(*c);
      if (u < 0x20 || u == 0x7f)
      {
        return false;
      }
    }
    return true;
  }

  // A call that breaks the interface is the plugin's fault: one line says
  // which plugin and what, and the service does nothing.
  int32_t Refuse(const PluginCaller& caller, _KelvanePluginService service, const std::string& reason)
  {
    LogHostError("Refused a call of the plugin " + caller.name + " (service " +
                 std::to_string(static_cast<int>(service)) + "): " + reason);
    return -1;
  }
}

int32_t PluginServices::Invoke(const PluginCaller& caller, _KelvanePluginService service,
                               const void* params)
{
  try
  {
    if (params == nullptr)
    {
      return Refuse(caller, service, "no parameters");
    }
    switch (service)
    {
      case _KelvanePluginService_LogInfo:
      case _KelvanePluginService_LogWarning:
      case _KelvanePluginService_LogError:
        return Log(caller, service, params);
      case _KelvanePluginService_RegisterRestCallback:
        return RegisterRoute(caller, params);
      case _KelvanePluginService_AnswerBuffer:
        return Answer(caller, params);
      case _KelvanePluginService_GetDicomForInstance:
        return GetDicomForInstance(caller, params);
      case _KelvanePluginService_RestApiGet:
        return RestApiGet(caller, params);
      default:
        return Refuse(caller, service, "a service this host does not offer");
    }
  }
  catch (...)
  {
    return -1;
  }
}

int32_t PluginServices::Log(const PluginCaller& caller, _KelvanePluginService service,
                            const void* params)
{
  const char* message = static_cast<const char*>(params);
  const LogLevel level = service == _KelvanePluginService_LogError     ? LogLevel::Error
                         : service == _KelvanePluginService_LogWarning ? LogLevel::Warning
                                                                       : LogLevel::Info;
  LogLine(level, caller.name, message);
  return 0;
}

int32_t PluginServices::RegisterRoute(const PluginCaller& caller, const void* params)
{
  const auto* record = static_cast<const _KelvanePluginRestCallback*>(params);
  if (record->pathRegularExpression == nullptr || record->callback == nullptr)
  {
    return Refuse(caller, _KelvanePluginService_RegisterRestCallback,
                  "no path expression or no callback");
  }

  Route route;
  route.expression = record->pathRegularExpression;
  try
  {
    route.pattern = std::regex(route.expression);
  }
  catch (const std::regex_error&)
  {
    LogHostWarning("Refusing the route \"" + route.expression + "\" of " + caller.name +
                   ": not a valid regular expression");
    return -1;
  }
  route.callback = record->callback;
  route.caller = &caller;

  std::unique_lock<std::shared_mutex> lock(routesMutex_);
  routes_.push_back(std::move(route));
  return 0;
}

int32_t PluginServices::Answer(const PluginCaller& caller, const void* params)
{
  const _KelvanePluginService service = _KelvanePluginService_AnswerBuffer;
  const auto* record = static_cast<const _KelvanePluginAnswerBuffer*>(params);
  if (record->mimeType == nullptr)
  {
    return Refuse(caller, service, "no MIME type");
  }
  if (!IsValidMimeType(record->mimeType))
  {
    return Refuse(caller, service, "a MIME type with control characters");
  }
  if (record->answer == nullptr && record->answerSize != 0)
  {
    return Refuse(caller, service,
                  "no bytes for an answer of " + std::to_string(record->answerSize) + " bytes");
  }

  // Only the handle of a running callback is a PluginAnswer; anything else
  // is refused before it is touched.
  std::lock_guard<std::mutex> lock(answersMutex_);
  const auto open = openAnswers_.find(record->output);
  if (open == openAnswers_.end())
  {
    return Refuse(caller, service, "not the handle of a request being answered");
  }
  PluginAnswer* answer = open->second;
  if (answer->answered)
  {
    return Refuse(caller, service, "a second answer to one request");
  }
  answer->answered = true;
  answer->memory = answerMemory_.Take(record->answerSize);
  if (!answer->memory)
  {
    // The plugin did answer: the host refuses to send it, not the plugin.
    answer->overMemory = true;
    return 0;
  }
  answer->body.assign(record->answer == nullptr ? "" : record->answer, record->answerSize);
  answer->mimeType = record->mimeType;
  return 0;
}

int32_t PluginServices::GetDicomForInstance(const PluginCaller& caller, const void* params)
{
  const auto* record = static_cast<const _KelvanePluginGetDicomForInstance*>(params);
  if (record->target == nullptr || record->instanceId == nullptr)
  {
    return Refuse(caller, _KelvanePluginService_GetDicomForInstance,
                  "no target buffer or no instance identifier");
  }
  if (std::strchr(record->instanceId, '/') != nullptr)
  {
    return -1;  // names no instance
  }
  const RestAnswer file =
    rest_.Get(std::string("/instances/") + record->instanceId + "/file", RestSource::Reading::Whole);
  return file.status == 200 ? FillBuffer(record->target, file) : -1;
}

int32_t PluginServices::RestApiGet(const PluginCaller& caller, const void* params)
{
  const auto* record = static_cast<const _KelvanePluginRestApiGet*>(params);
  if (record->target == nullptr || record->uri == nullptr)
  {
    return Refuse(caller, _KelvanePluginService_RestApiGet, "no target buffer or no URI");
  }
  // The walk's documents straight from memory, without an answer in between.
  const std::shared_ptr<const std::string> document = rest_.FindDocument(record->uri);
  if (document != nullptr)
  {
    return FillBuffer(record->target, *document);
  }
  const RestAnswer answer = rest_.Get(record->uri, RestSource::Reading::Whole);
  return answer.status == 200 ? FillBuffer(record->target, answer) : -1;
}

bool PluginServices::FindRoute(const std::string& path, PluginRoute& route) const
{
  std::shared_lock<std::shared_mutex> lock(routesMutex_);
  for (const Route& candidate : routes_)
  {
    bool matches = false;
    try
    {
      matches = std::regex_match(path, candidate.pattern);
    }
    catch (const std::regex_error&)
    {
      matches = false;  // too complex for this path: no match rather than a failure
    }
    if (matches)
    {
      route.callback = candidate.callback;
      route.caller = candidate.caller;
      return true;
    }
  }
  return false;
}

int32_t PluginServices::Call(const PluginRoute& route, const std::string& url,
                             const KelvanePluginHttpRequest& request, PluginAnswer& answer)
{
  // A handle is never given twice, so that one a plugin kept from an
  // earlier request cannot pass for the answer of a later one on the same
  // stack address. It is never dereferenced.
  KelvanePluginRestOutput* output = nullptr;
  {
    std::lock_guard<std::mutex> lock(answersMutex_);
    if (++lastHandle_ == 0)
    {
      ++lastHandle_;  // wrapped round, in a 32-bit build: null is no handle
    }
    output = reinterpret_cast<KelvanePluginRestOutput*>(lastHandle_);
    openAnswers_.emplace(output, &answer);
  }

  int32_t result = -1;
  try
  {
    result = route.callback(output, url.c_str(), &request);
  }
  catch (...)
  {
    LogHostError("The callback of " + route.caller->name + " threw an exception");
    result = -1;
  }

  std::lock_guard<std::mutex> lock(answersMutex_);
  openAnswers_.erase(output);
  return result;
}

void PluginServices::RemoveRoutesOf(const void* owner)
{
  std::unique_lock<std::shared_mutex> lock(routesMutex_);
  std::vector<Route> kept;
  for (Route& route : routes_)
  {
    if (route.caller->owner != owner)
    {
      kept.push_back(std::move(route));
    }
  }
  routes_.swap(kept);
}
