/*
 * Runs an Asio context on one thread, kept alive while idle by a work guard, until destruction
 * stops it without draining queued handlers.
 */
#include "shell/runtime.hpp"

#include <pthread.h>

namespace tavelorn::shell {

AsyncRuntime::AsyncRuntime() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {
  pthread_setname_np(thread_.native_handle(), "tavelorn-async");
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace tavelorn::shell
