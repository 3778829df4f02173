// What the plugins' answers may hold together while they are sent. A plugin
// gives its answer as one buffer that it frees when its callback returns, so
// the host must keep a copy until the client has taken it all; without a
// bound, slow readers of large answers could take all of the memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class AnswerMemory
{
public:
  explicit AnswerMemory(uint64_t limit) : limit_(limit) {}

  AnswerMemory(const AnswerMemory&) = delete;
  AnswerMemory& operator=(const AnswerMemory&) = delete;

  // A share of size bytes, given back when the last copy of the returned
  // handle goes; null (and logged, at most once a second) when it would
  // pass the limit.
  std::shared_ptr<void> Take(uint64_t size);

  uint64_t GetLimit() const { return limit_; }

private:
  void Give(uint64_t size) { held_ -= size; }

  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
  std::atomic<int64_t> lastRefusalLogged_{0};  // steady clock, seconds
};

// A quarter of the machine's memory.
uint64_t GetDefaultAnswerMemory();
