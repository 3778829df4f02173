/*
 * Plays the host's side of the plugin interface in memory. A service call enters through
 * InvokeService, which finds the host in the context and passes the call to Handle; fetches are
 * answered by Fill from the scripted tables, and the finished call is appended to the record that
 * the query methods copy out. Free gets no context, so it asks each live host in a global registry
 * whether the block is its own. Both entry points raise a per-thread depth, which tells the
 * failing allocator to leave the host's own allocations alone. Each host guards its state with its
 * own mutex; where both locks are needed, the registry's is taken first.
 */
#include "FakeHost.h"

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace
{
  // Free receives only a pointer, so the live hosts are found through here.
  std::mutex registryMutex;
  std::vector<FakeHost*> registry;

  std::string Describe(const void* pointer)
  {
    std::ostringstream s;
    s << pointer;
    return s.str();
  }
}


#ifdef _WIN32
// mingw's thread_local allocates a thread's copy on first use, which would
// re-enter a failing allocator: the count sits in a TLS slot of Windows.
namespace
{
  // The slot index is stored plus one because 0 is itself a valid index: slot 5 is kept as 6, and
  // 0 can mean "none yet".
  LONG depthSlotPlusOne = 0;  // 0 until the first use takes a slot

  DWORD DepthSlot()
  {
    // Comparing with 0 and exchanging for 0 changes nothing; it is an atomic read.
    LONG slot = InterlockedCompareExchange(&depthSlotPlusOne, 0, 0);
    if (slot == 0)
    {
      const DWORD fresh = TlsAlloc();
      if (fresh == TLS_OUT_OF_INDEXES)
      {
        std::abort();
      }
      // Returns the value found before the exchange. 0 means this thread's slot was installed;
      // anything else is the winner's slot plus one, and is used instead.
      slot = InterlockedCompareExchange(&depthSlotPlusOne, static_cast<LONG>(fresh) + 1, 0);
      if (slot != 0)
      {
        TlsFree(fresh);  // another thread was first
      }
      else
      {
        slot = static_cast<LONG>(fresh) + 1;
      }
    }
    return static_cast<DWORD>(slot - 1);
  }

  void AddDepth(int change)
  {
    TlsSetValue(DepthSlot(), reinterpret_cast<void*>(static_cast<intptr_t>(FakeHostDepth() + change)));
  }
}

int FakeHostDepth()
{
  // TlsGetValue clears the thread's last error, which the allocator's caller may be about to read.
  const DWORD lastError = GetLastError();
  // A thread that never set the slot reads null, which is depth 0. The count itself is stored as
  // the pointer value, so no memory is needed for it.
  const int depth = static_cast<int>(reinterpret_cast<intptr_t>(TlsGetValue(DepthSlot())));
  SetLastError(lastError);
  return depth;
}
#else
namespace
{
  // One count per thread, so a host call on one thread does not shield plugin allocations on
  // another from being refused.
  thread_local int depth = 0;

  void AddDepth(int change)
  {
    depth += change;
  }
}

// The allocator asks before the sanitizer has set itself up.
__attribute__((no_sanitize("address", "thread", "undefined"))) int FakeHostDepth()
{
  return depth;
}
#endif

namespace
{
  // Raises the depth for a scope and lowers it on every way out, exceptions included. It counts
  // rather than flags, so nested scopes work.
  struct InsideFakeHost
  {
    InsideFakeHost() { AddDepth(1); }
    ~InsideFakeHost() { AddDepth(-1); }
  };
}


// Recognised by address, not by content, when it turns up in Free.
const char FakeHost::poison[] = "POISON";


LogLine Warning(const std::string& message)
{
  return LogLine{ _KelvanePluginService_LogWarning, message };
}


LogLine Error(const std::string& message)
{
  return LogLine{ _KelvanePluginService_LogError, message };
}


FakeHost::FakeHost() :
  freeCount_(0)
{
  // InvokeService gets back to this object through pluginsManager, so the host has to stay at one
  // address while the context is in use.
  context_.pluginsManager = this;
  context_.kelvaneVersion = "0.0-fake";
  context_.Free = &FakeHost::Free;
  context_.InvokeService = &FakeHost::InvokeService;

  std::lock_guard<std::mutex> lock(registryMutex);
  registry.push_back(this);
}


FakeHost::~FakeHost()
{
  {
    // Leaves the registry first, so that a Free on another thread can no longer reach this host
    // while its blocks are released.
    std::lock_guard<std::mutex> lock(registryMutex);
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
  }
  // The only place where blocks return to the allocator, whether or not the plugin gave them back.
  for (const auto& block : blocks_)
  {
    std::free(block.first);
  }
}


void FakeHost::SetRest(const std::string& uri, const std::string& body)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Result 0 marks a success. A later call for the same uri replaces the entry, failure or not.
  rest_[uri] = std::make_pair(0, body);
}


void FakeHost::FailRest(const std::string& uri, int32_t result)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The result should be non-zero: with 0 the entry would count as a successful fetch of an empty
  // body.
  rest_[uri] = std::make_pair(result, std::string());
}


void FakeHost::SetDicom(const std::string& instanceId, const std::string& bytes)
{
  std::lock_guard<std::mutex> lock(mutex_);
  dicom_[instanceId] = std::make_pair(0, bytes);
}


void FakeHost::FailDicom(const std::string& instanceId, int32_t result)
{
  std::lock_guard<std::mutex> lock(mutex_);
  dicom_[instanceId] = std::make_pair(result, std::string());
}


std::vector<ServiceCall> FakeHost::Calls() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}


std::vector<int32_t> FakeHost::Codes() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> codes;
  for (const ServiceCall& call : calls_)
  {
    codes.push_back(call.code);
  }
  return codes;
}


std::vector<LogLine> FakeHost::Logs() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogLine> logs;
  for (const ServiceCall& call : calls_)
  {
    // Relies on the three log codes being consecutive, from info to error.
    if (call.code >= _KelvanePluginService_LogInfo && call.code <= _KelvanePluginService_LogError)
    {
      logs.push_back(LogLine{ call.code, call.message });
    }
  }
  return logs;
}


std::vector<std::string> FakeHost::Gets() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> uris;
  for (const ServiceCall& call : calls_)
  {
    if (call.code == _KelvanePluginService_RestApiGet)
    {
      uris.push_back(call.uri);
    }
  }
  return uris;
}


std::vector<Answer> FakeHost::Answers() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Answer> answers;
  for (const ServiceCall& call : calls_)
  {
    if (call.code == _KelvanePluginService_AnswerBuffer)
    {
      answers.push_back(Answer{ call.output, call.body, call.bodySize, call.bodyNull, call.mimeType });
    }
  }
  return answers;
}


std::vector<ServiceCall> FakeHost::CallsWithCode(int32_t code) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ServiceCall> selected;
  for (const ServiceCall& call : calls_)
  {
    if (call.code == code)
    {
      selected.push_back(call);
    }
  }
  return selected;
}


void FakeHost::ClearCalls()
{
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}


size_t FakeHost::BlocksHandedOut() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Freed blocks stay in the map, so this is a total and does not fall as the plugin frees them.
  return blocks_.size();
}


size_t FakeHost::BlocksNotFreed() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(blocks_.begin(), blocks_.end(),
                                           [](const std::pair<void* const, Block>& b) { return b.second.frees == 0; }));
}


std::vector<std::string> FakeHost::FreeErrors() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return freeErrors_;
}


size_t FakeHost::FreeCount() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every pointer that reached this host's books, double and unknown frees included.
  return freeCount_;
}


bool FakeHost::MemoryBalanced() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Unknown pointers leave no trace in blocks_, so the error list has to be checked as well as the
  // counts. With no blocks and no errors the result is true.
  if (!freeErrors_.empty())
  {
    return false;
  }
  for (const auto& block : blocks_)
  {
    if (block.second.frees != 1)
    {
      return false;
    }
  }
  return true;
}


int32_t KELVANE_PLUGIN_CALL FakeHost::InvokeService(KelvanePluginContext* context,
                                                    _KelvanePluginService service,
                                                    const void* params)
{
  // Constructed before anything else, so that the strings and records made while handling the call
  // are never refused.
  const InsideFakeHost inside;
  FakeHost* host = static_cast<FakeHost*>(context->pluginsManager);
  return host->Handle(static_cast<int32_t>(service), params);
}


void KELVANE_PLUGIN_CALL FakeHost::Free(void* buffer)
{
  const InsideFakeHost inside;
  // Held throughout, so no host can be destroyed while it is being asked.
  std::lock_guard<std::mutex> lock(registryMutex);
  bool known = false;
  for (FakeHost* host : registry)
  {
    // Release stands on the left of || so that it runs for every host, even after one has claimed
    // the pointer.
    known = host->Release(buffer) || known;
  }
  if (!known)
  {
    // The pointer does not tell whose it was, so every live host records the error and none of
    // them stays balanced.
    for (FakeHost* host : registry)
    {
      host->RecordUnknownFree(buffer);
    }
  }
}


bool FakeHost::Release(void* buffer)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = blocks_.find(buffer);
  if (found == blocks_.end())
  {
    return false;
  }
  // Counted before the double-free check: a block freed twice adds 2 here, ends with frees at 2
  // and leaves one error.
  freeCount_++;
  if (found->second.frees > 0)
  {
    freeErrors_.push_back("Free of an already freed block " + Describe(buffer));
  }
  found->second.frees++;
  // Kept until the host goes, so that a later read shows as garbage rather
  // than as the old bytes, and no address is handed out twice.
  std::memset(buffer, 0xEE, std::max<size_t>(found->second.size, 1));
  return true;
}


void FakeHost::RecordUnknownFree(void* buffer)
{
  std::lock_guard<std::mutex> lock(mutex_);
  freeCount_++;
  freeErrors_.push_back(buffer == poison ? std::string("Free of the poisoned pointer of a failed call")
                                         : "Free of an unknown pointer " + Describe(buffer));
}


// The rule runs while mutex_ is held, so it must not call this host's locking methods; that would
// lock the same mutex twice.
void FakeHost::SetFailureRule(FailureRule rule)
{
  std::lock_guard<std::mutex> lock(mutex_);
  failureRule_ = std::move(rule);
}


// Answers one fetch from a table, with the caller already holding mutex_. On success the target
// gets a fresh block that the plugin must give to Free; on failure it gets the poison pointer.
int32_t FakeHost::Fill(int32_t code,
                       const std::map<std::string, std::pair<int32_t, std::string> >& table,
                       const std::string& key,
                       KelvanePluginMemoryBuffer* target)
{
  const auto found = table.find(key);
  int32_t result = (found == table.end() ? 1 : found->second.first);
  // The rule is asked only when the script would succeed, so a missing key still yields 1 and a
  // scripted failure keeps its own result.
  if (result == 0 && failureRule_)
  {
    result = failureRule_(code, key);
  }
  if (result != 0)
  {
    target->data = const_cast<char*>(poison);
    // Without the terminating zero: 6 for "POISON".
    target->size = sizeof(poison) - 1;
    return result;
  }

  const std::string& body = found->second.second;
  // An empty body still gets a block of one byte, so it has an address of its own to be tracked
  // and freed, while the reported size stays 0.
  void* data = std::malloc(std::max<size_t>(body.size(), 1));
  if (!body.empty())
  {
    std::memcpy(data, body.data(), body.size());
  }
  blocks_[data] = Block{ body.size(), 0 };
  target->data = data;
  target->size = static_cast<uint32_t>(body.size());
  return 0;
}


int32_t FakeHost::Handle(int32_t code, const void* params)
{
  // Held from here until the call is recorded, so the record keeps the order in which calls were
  // handled, even across threads.
  std::lock_guard<std::mutex> lock(mutex_);
  ServiceCall call;
  call.code = code;
  call.paramsNull = (params == nullptr);

  if (params == nullptr)
  {
    // A call without parameters is refused but still recorded, with paramsNull set.
    call.result = -1;
  }
  else
  {
    switch (code)
    {
      case _KelvanePluginService_LogInfo:
      case _KelvanePluginService_LogWarning:
      case _KelvanePluginService_LogError:
        call.message = static_cast<const char*>(params);
        break;

      case _KelvanePluginService_RegisterRestCallback:
      {
        const auto* p = static_cast<const _KelvanePluginRestCallback*>(params);
        call.path = (p->pathRegularExpression == nullptr ? "" : p->pathRegularExpression);
        call.callback = p->callback;
        break;
      }

      case _KelvanePluginService_AnswerBuffer:
      {
        const auto* p = static_cast<const _KelvanePluginAnswerBuffer*>(params);
        call.output = p->output;
        call.bodyNull = (p->answer == nullptr);
        call.bodySize = p->answerSize;
        if (p->answer != nullptr)
        {
          // Copied by length, so zero bytes in a DICOM body survive, and copied now because the
          // plugin's buffer need not outlive the call.
          call.body.assign(p->answer, p->answerSize);
        }
        call.mimeType = (p->mimeType == nullptr ? "" : p->mimeType);
        break;
      }

      case _KelvanePluginService_RestApiGet:
      {
        const auto* p = static_cast<const _KelvanePluginRestApiGet*>(params);
        call.uri = p->uri;
        // Fill writes into the plugin's own buffer record; only the result is kept in the call.
        call.result = Fill(code, rest_, call.uri, p->target);
        break;
      }

      case _KelvanePluginService_GetDicomForInstance:
      {
        const auto* p = static_cast<const _KelvanePluginGetDicomForInstance*>(params);
        call.instanceId = p->instanceId;
        call.result = Fill(code, dicom_, call.instanceId, p->target);
        break;
      }

      default:
        call.result = -1;
        break;
    }
  }

  // Recorded last, once the result is known, and for failed and unknown services too.
  calls_.push_back(call);
  return call.result;
}
