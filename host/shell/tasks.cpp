/*
 * A fixed pool of threads that take tasks from one mutex-guarded queue, oldest first; posting
 * wakes one worker, destruction wakes them all and joins them.
 */
#include "host/shell/tasks.h"

namespace selvane::shell {

TaskRunner::TaskRunner(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskRunner::~TaskRunner() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskRunner::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskRunner::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping: tasks already queued still run before the workers
      // leave.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // a task answers its own failures; nothing may end the worker
    }
  }
}

}  // namespace selvane::shell
