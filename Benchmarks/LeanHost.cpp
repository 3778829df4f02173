/*
 * Answers the plugin's service calls from tables in memory. The constructor fills the context with
 * a pointer to the host and its two entry points; each call then arrives in InvokeService, which
 * finds the host through that pointer and acts on the service number. Bodies go out through Fill
 * as malloc blocks, which come back through Free.
 */
#include "LeanHost.h"

#include <cstdlib>
#include <cstring>

LeanHost::LeanHost()
{
  // The context holds this address, so the host must stay where it was built for as long as the
  // context is in use.
  context_.pluginsManager = this;
  context_.kelvaneVersion = "bench";
  context_.Free = &LeanHost::Free;
  context_.InvokeService = &LeanHost::InvokeService;
}

void KELVANE_PLUGIN_CALL LeanHost::Free(void* buffer)
{
  std::free(buffer);
}

int32_t LeanHost::Fill(const std::unordered_map<std::string, std::string>& table, const char* key,
                       KelvanePluginMemoryBuffer* target) const
{
  const auto found = table.find(key);
  if (found == table.end())
  {
    return 1;
  }
  const std::string& body = found->second;
  // malloc(0) may return null, which would look like a failure, so an empty body gets one byte and
  // a size of 0.
  void* block = std::malloc(body.empty() ? 1 : body.size());
  if (block == nullptr)
  {
    return 1;
  }
  std::memcpy(block, body.data(), body.size());
  target->data = block;
  target->size = static_cast<uint32_t>(body.size());
  return 0;
}

int32_t KELVANE_PLUGIN_CALL LeanHost::InvokeService(KelvanePluginContext* context,
                                                    _KelvanePluginService service,
                                                    const void* params)
{
  LeanHost& host = *static_cast<LeanHost*>(context->pluginsManager);
  switch (service)
  {
    case _KelvanePluginService_LogInfo:
    case _KelvanePluginService_LogWarning:
    case _KelvanePluginService_LogError:
      host.logs_++;
      return 0;
    case _KelvanePluginService_RegisterRestCallback:
      host.callback_ = static_cast<const _KelvanePluginRestCallback*>(params)->callback;
      return 0;
    case _KelvanePluginService_AnswerBuffer:
    {
      const auto* record = static_cast<const _KelvanePluginAnswerBuffer*>(params);
      // The handle must point to a LeanAnswer; nothing here can check that.
      LeanAnswer& answer = *reinterpret_cast<LeanAnswer*>(record->output);
      answer.body.assign(record->answer == nullptr ? "" : record->answer, record->answerSize);
      answer.mimeType = record->mimeType;
      answer.answered = true;
      return 0;
    }
    case _KelvanePluginService_RestApiGet:
    {
      const auto* record = static_cast<const _KelvanePluginRestApiGet*>(params);
      return host.Fill(host.rest_, record->uri, record->target);
    }
    case _KelvanePluginService_GetDicomForInstance:
    {
      const auto* record = static_cast<const _KelvanePluginGetDicomForInstance*>(params);
      return host.Fill(host.dicom_, record->instanceId, record->target);
    }
    default:
      // Services not handled above are reported to the plugin as failed.
      return 1;
  }
}
