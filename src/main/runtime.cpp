/*
 * Runs work on two background threads, one draining a job queue in order and one driving an Asio
 * context. They end differently: the queue is emptied first, while the context stops with its
 * pending operations unfinished.
 */
#include "main/runtime.hpp"

#include <pthread.h>

namespace tavelorn::shell {

CommandThread::CommandThread() : thread_([this] { run(); }) {
  pthread_setname_np(thread_.native_handle(), "tavelorn-cmd");
}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandThread::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Reached with an empty queue only when stopping, so jobs still queued at destruction run
      // first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so that a job may itself post another.
    job();
  }
}

AsyncRuntime::AsyncRuntime() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {
  pthread_setname_np(thread_.native_handle(), "tavelorn-async");
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace tavelorn::shell
