// An in-process stand-in for the host: fills a context record, answers REST
// GETs and DICOM fetches from a scripted table, and records every service
// call and every Free in order. Safe to use from several threads at once.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Above zero while the fake host's own code runs on this thread: a test that
// makes the plugin's allocations fail leaves the host's alone. Called from
// inside the allocator, so it allocates nothing itself.
int FakeHostDepth();

struct ServiceCall
{
  int32_t code = 0;
  int32_t result = 0;
  bool paramsNull = false;

  // 1, 2, 3: the message text
  std::string message;

  // 1000
  std::string path;
  KelvanePluginRestCallback callback = nullptr;

  // 2000
  KelvanePluginRestOutput* output = nullptr;
  std::string body;
  uint32_t bodySize = 0;
  bool bodyNull = false;
  std::string mimeType;

  // 3001: uri, 3000: instance id
  std::string uri;
  std::string instanceId;
};

struct LogLine
{
  int32_t level;  // a service code: 1 info, 2 warning, 3 error
  std::string message;

  bool operator==(const LogLine& other) const
  {
    return level == other.level && message == other.message;
  }
};

LogLine Warning(const std::string& message);
LogLine Error(const std::string& message);

struct Answer
{
  KelvanePluginRestOutput* output;
  std::string body;
  uint32_t size;
  bool bodyNull;
  std::string mimeType;
};

class FakeHost
{
public:
  // What a failed fetch leaves in the caller's buffer record: bytes the
  // plugin must neither copy nor hand back to Free.
  static const char poison[];

  FakeHost();
  ~FakeHost();

  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  KelvanePluginContext* Context()
  {
    return &context_;
  }

  // Scripted answers of code 3001 (by uri) and 3000 (by instance id).
  // Anything not scripted fails with result 1.
  void SetRest(const std::string& uri, const std::string& body);
  void FailRest(const std::string& uri, int32_t result);
  void SetDicom(const std::string& instanceId, const std::string& bytes);
  void FailDicom(const std::string& instanceId, int32_t result);

  // Consulted, under the lock, before each scripted fetch (code 3000 or
  // 3001 with the uri or instance id): a non-zero result fails that call.
  // An empty rule fails nothing beyond the script.
  typedef std::function<int32_t(int32_t code, const std::string& key)> FailureRule;
  void SetFailureRule(FailureRule rule);

  // The records, copied under the lock.
  std::vector<ServiceCall> Calls() const;
  std::vector<int32_t> Codes() const;
  std::vector<LogLine> Logs() const;
  std::vector<std::string> Gets() const;
  std::vector<Answer> Answers() const;
  std::vector<ServiceCall> CallsWithCode(int32_t code) const;

  // Forgets the recorded calls (not the memory bookkeeping).
  void ClearCalls();

  // Memory bookkeeping of the blocks handed out on successful fetches.
  size_t BlocksHandedOut() const;
  size_t BlocksNotFreed() const;   // handed out, never given back
  std::vector<std::string> FreeErrors() const;  // double or unknown frees
  size_t FreeCount() const;

  // True when every block was given back exactly once and no other
  // pointer reached Free.
  bool MemoryBalanced() const;

private:
  struct Block
  {
    size_t size;
    int frees;
  };

  KelvanePluginContext context_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int32_t, std::string> > rest_;
  std::map<std::string, std::pair<int32_t, std::string> > dicom_;
  std::vector<ServiceCall> calls_;
  std::map<void*, Block> blocks_;
  std::vector<std::string> freeErrors_;
  size_t freeCount_;
  FailureRule failureRule_;

  static int32_t KELVANE_PLUGIN_CALL InvokeService(KelvanePluginContext* context,
                                                   _KelvanePluginService service,
                                                   const void* params);
  static void KELVANE_PLUGIN_CALL Free(void* buffer);

  int32_t Handle(int32_t code, const void* params);
  int32_t Fill(int32_t code,
               const std::map<std::string, std::pair<int32_t, std::string> >& table,
               const std::string& key,
               KelvanePluginMemoryBuffer* target);
  bool Release(void* buffer);  // false when the pointer is not one of ours
  void RecordUnknownFree(void* buffer);
};
