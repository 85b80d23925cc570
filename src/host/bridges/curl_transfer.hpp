#pragma once

// What the host's transfers over the transfer library (the fetch bridge's and the updater's) have
// in common: a multi handle, the options every transfer starts from, and the bookkeeping of when a
// transfer last moved a byte.

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdlib>
#include <set>
#include <string>

#include "host/bridges/curl_library.hpp"

namespace tavelorn::host::curl_transfer {

using Clock = std::chrono::steady_clock;

inline curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The descriptors of this process that a started program would inherit.
inline std::set<int> inheritable_descriptors() {
  std::set<int> found;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return found;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    const int flags = fd == own ? FD_CLOEXEC : fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.insert(fd);
  }
  closedir(folder);
  return found;
}

// One multi handle of the library, made when the first transfer needs it (which opens the library).
class MultiHandle {
 public:
  MultiHandle() = default;
  ~MultiHandle() {
    if (CURLM* multi = multi_.load()) curl::api().multi_cleanup(multi);
  }

  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;

  // The handle, made at the first call, by the thread that runs the transfers; nullptr when the library
  // cannot be opened (failure() says why) or the handle cannot be made.
  CURLM* get() {
    if (CURLM* multi = multi_.load()) return multi;
    const curl::Library* library = curl::library();
    if (!library) return nullptr;
    // The library opens the wake-up pair of a multi handle without close-on-exec; nothing of this
    // process may pass to the programs it starts.
    const std::set<int> before = inheritable_descriptors();
    CURLM* multi = library->multi_init();
    for (const int fd : inheritable_descriptors()) {
      if (fd > STDERR_FILENO && !before.contains(fd)) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    multi_.store(multi);
    return multi;
  }

  // Why get() gave nullptr.
  std::string failure() const {
    return curl::library() ? "the transfer could not be started" : curl::load_failure();
  }

  // Whether the handle has been made (from any thread).
  bool made() const { return multi_.load() != nullptr; }

  // Ends a wait on the handle, now or the next one, once the handle has been made (from any thread).
  void wake() {
    if (CURLM* multi = multi_.load()) curl::api().multi_wakeup(multi);
  }

 private:
  std::atomic<CURLM*> multi_{nullptr};
};

// What the library leaves in a transfer as it runs: its text for a failure, and when a byte last
// moved either way.
struct TransferBase {
  char error[CURL_ERROR_SIZE] = {};
  Clock::time_point last_activity;
  curl_off_t seen_down = 0, seen_up = 0;

  // Why a transfer that ended with `code` failed: the library's own text when it left one.
  std::string error_text(CURLcode code) const {
    return error[0] ? std::string(error) : std::string(curl::api().easy_strerror(code));
  }
};

inline int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<TransferBase*>(user);
  if (down != t.seen_down || up != t.seen_up) {
    t.seen_down = down;
    t.seen_up = up;
    t.last_activity = Clock::now();
  }
  return 0;
}

// The options every transfer starts from: http and https only, TLS verified, no signals, sockets
// close-on-exec, the library's failure text kept in `transfer`, the body handed to `on_body` with
// `transfer`, and each byte moved noted in `transfer`.
template <std::derived_from<TransferBase> Transfer>
void set_common_options(CURL* easy, const std::string& url, std::chrono::milliseconds connect_timeout,
                        curl_write_callback on_body, Transfer& transfer) {
  const curl::Library& library = curl::api();
  library.easy_setopt(easy, CURLOPT_URL, url.c_str());
  library.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  library.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  library.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  library.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  library.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  library.easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  library.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  library.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  library.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  library.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  library.easy_setopt(easy, CURLOPT_XFERINFODATA, static_cast<TransferBase*>(&transfer));
  library.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace tavelorn::host::curl_transfer
