// The threads that run plugin callbacks and store reads, apart from the
// threads that move bytes, so a slow callback never holds a connection loop.
#include "Http/WorkerPool.h"

WorkerPool::WorkerPool(unsigned threads)
{
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; i++)
  {
    threads_.emplace_back([this] { Work(); });
  }
}

WorkerPool::~WorkerPool()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_)
  {
    thread.join();
  }
}

void WorkerPool::Post(std::function<void()> task)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void WorkerPool::Work()
{
  for (;;)
  {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty())
      {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}
