#pragma once

// The transfer library, opened when something first needs it rather than with the program: a session
// that never goes online carries neither it nor the TLS, compression and directory libraries it brings
// (megabytes of the program's memory, and their start-up work).

#include <curl/curl.h>

#include <string>

namespace tavelorn::host::curl {

// The library's calls that the host uses.
struct Library {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
};

// The library, opened and its global state set up by the first call (from any thread); nullptr when it
// cannot be opened, and then always.
const Library* library();
// Why library() gave nullptr.
const std::string& load_failure();
// The library where it is known to be open: by whoever holds something it made.
inline const Library& api() {
  return *library();
}

}  // namespace tavelorn::host::curl
