/*
 * Jobs queue up under the mutex and one thread, started by the first post(), drains them in run();
 * the destructor only sets a flag, which ends the loop once the queue is empty.
 */
#include "common/serial_worker.hpp"

#include <pthread.h>

namespace tavelorn::common {

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
    // Linux rejects a thread name longer than 15 characters, so it is cut.
    pthread_setname_np(thread_.native_handle(), thread_name_.substr(0, 15).c_str());
  }
  jobs_.push_back(std::move(job));
  wake_.notify_one();
}

void SerialWorker::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Work already queued is finished before the worker goes: nothing posted is dropped.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The mutex is free here, so post() does not wait for a running job.
    job();
  }
}

}  // namespace tavelorn::common
