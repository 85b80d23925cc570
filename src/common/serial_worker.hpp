#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavelorn::common {

// Runs jobs one at a time, in the order they were posted, on a thread of its own that starts with
// the first job. Destroying the worker finishes every job already posted, then joins the thread.
class SerialWorker {
 public:
  explicit SerialWorker(std::string thread_name) : thread_name_(std::move(thread_name)) {}
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavelorn::common
