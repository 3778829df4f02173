// A host that does only what any host must for a request: serve bodies from
// memory into blocks the plugin frees, and keep one copy of each answer.
// The unit tests' fake host keeps every block for its checks (and records
// every body twice); that bookkeeping would be most of what is measured here.
#pragma once

#include "KelvaneCPlugin.h"

#include <atomic>
#include <string>
#include <unordered_map>

// What the plugin's answer handle points to.
struct LeanAnswer
{
  bool answered = false;
  std::string body;
  std::string mimeType;
};

class LeanHost
{
public:
  LeanHost();

  LeanHost(const LeanHost&) = delete;
  LeanHost& operator=(const LeanHost&) = delete;

  KelvanePluginContext* Context() { return &context_; }

  // Set up before requests run; read-only while they do.
  void SetRest(const std::string& uri, const std::string& body) { rest_[uri] = body; }
  void SetDicom(const std::string& instanceId, const std::string& bytes) { dicom_[instanceId] = bytes; }

  // The route the plugin registered at start.
  KelvanePluginRestCallback Callback() const { return callback_; }

  size_t LogCount() const { return logs_.load(); }

private:
  static int32_t KELVANE_PLUGIN_CALL InvokeService(KelvanePluginContext* context,
                                                   _KelvanePluginService service,
                                                   const void* params);
  static void KELVANE_PLUGIN_CALL Free(void* buffer);

  int32_t Fill(const std::unordered_map<std::string, std::string>& table, const char* key,
               KelvanePluginMemoryBuffer* target) const;

  KelvanePluginContext context_;
  std::unordered_map<std::string, std::string> rest_;
  std::unordered_map<std::string, std::string> dicom_;
  KelvanePluginRestCallback callback_ = nullptr;
  std::atomic<size_t> logs_{0};
};
