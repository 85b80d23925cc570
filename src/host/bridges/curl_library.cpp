/*
 * Opens libcurl at run time and resolves by name the functions the host uses, collecting them in
 * one table of pointers. The first call of library() or load_failure() runs the load, and both
 * then read the same stored result: the complete table, or the text of what went wrong. A failed
 * load is kept like a successful one, so it is not tried again while the program runs.
 */
#include "host/bridges/curl_library.hpp"

#include <dlfcn.h>

namespace tavelorn::host::curl {
namespace {

constexpr const char* kFileName = "libcurl.so.4";

struct Loaded {
  Library calls{};
  bool open = false;
  std::string failure;
};

// Stores the symbol's address in `call`, whose type comes from the curl header's declaration.
// `failure` keeps the first missing name, as a later miss finds it already filled.
template <typename Call>
bool find(void* handle, const char* name, Call& call, std::string& failure) {
  call = reinterpret_cast<Call>(dlsym(handle, name));
  if (!call && failure.empty()) failure = std::string("the network library has no ") + name;
  return call != nullptr;
}

Loaded load() {
  Loaded loaded;
  // Never closed: the library's state lives as long as the program.
  void* handle = dlopen(kFileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    loaded.failure = std::string("the network library could not be loaded: ") + (why ? why : kFileName);
    return loaded;
  }
  Library& c = loaded.calls;
  std::string& f = loaded.failure;
  decltype(&::curl_global_init) global_init = nullptr;
  // A single & makes every lookup run, where && would stop at the first miss. With several names
  // missing, the language does not fix which one is reported.
  const bool all =
      find(handle, "curl_global_init", global_init, f) & find(handle, "curl_easy_init", c.easy_init, f) &
      find(handle, "curl_easy_cleanup", c.easy_cleanup, f) &
      find(handle, "curl_easy_setopt", c.easy_setopt, f) &
      find(handle, "curl_easy_getinfo", c.easy_getinfo, f) &
      find(handle, "curl_easy_strerror", c.easy_strerror, f) &
      find(handle, "curl_easy_escape", c.easy_escape, f) & find(handle, "curl_free", c.free, f) &
      find(handle, "curl_slist_append", c.slist_append, f) &
      find(handle, "curl_slist_free_all", c.slist_free_all, f) & find(handle, "curl_url", c.url, f) &
      find(handle, "curl_url_set", c.url_set, f) & find(handle, "curl_url_get", c.url_get, f) &
      find(handle, "curl_url_cleanup", c.url_cleanup, f) & find(handle, "curl_multi_init", c.multi_init, f) &
      find(handle, "curl_multi_cleanup", c.multi_cleanup, f) &
      find(handle, "curl_multi_add_handle", c.multi_add_handle, f) &
      find(handle, "curl_multi_remove_handle", c.multi_remove_handle, f) &
      find(handle, "curl_multi_perform", c.multi_perform, f) &
      find(handle, "curl_multi_poll", c.multi_poll, f) &
      find(handle, "curl_multi_wakeup", c.multi_wakeup, f) &
      find(handle, "curl_multi_info_read", c.multi_info_read, f);
  if (!all) return loaded;
  // libcurl wants this done before its other functions are used; `open` stays false until it has
  // succeeded.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.failure = "the network library could not be set up";
    return loaded;
  }
  loaded.open = true;
  return loaded;
}

const Loaded& loaded() {
  static const Loaded once = load();  // (made by one thread; the others wait for it)
  return once;
}

}  // namespace

const Library* library() {
  const Loaded& l = loaded();
  return l.open ? &l.calls : nullptr;
}

// Starts the load too if nothing has yet; the text is empty after a successful one.
const std::string& load_failure() {
  return loaded().failure;
}

}  // namespace tavelorn::host::curl
