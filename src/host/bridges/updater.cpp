#include "host/bridges/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "host/application.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/curl_transfer.hpp"
#include "host/bridges/os.hpp"

namespace tavelorn::host {
namespace {

using curl_transfer::Clock;

constexpr std::string_view kClosingText = "the application is closing";
constexpr std::string_view kBusyText = "an update is already being installed";
constexpr std::string_view kNoKeyText =
    "this build of Tavelorn cannot install updates: it carries no update key";
// The longest the worker sleeps between looks at its clock and its stop flag.
constexpr long kPollCeilingMs = 1000;

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// ---- minisign keys and signatures -----------------------------------------------------------

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kHashBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
static_assert(kHashBytes == 64);

using KeyId = std::array<unsigned char, kKeyIdBytes>;
using Ed25519Signature = std::array<unsigned char, crypto_sign_BYTES>;

struct MinisignKey {
  KeyId id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;
  Ed25519Signature global_signature{};
};

// Strict base64 with padding, as minisign writes it; nothing when the text is not that.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key id as minisign shows it: the eight bytes as one little-endian number in hexadecimal.
std::string key_id_text(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kDigits[*byte >> 4];
    text += kDigits[*byte & 0xF];
  }
  return text;
}

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The key of a minisign public-key file, given as base64 of the whole file.
std::optional<MinisignKey> read_public_key(std::string_view base64_file) {
  const auto file = decode_base64(trim(base64_file));
  if (!file) return std::nullopt;
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
  const auto raw = decode_base64(trim(lines[1]));
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) {
    return std::nullopt;
  }
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

// A minisign signature file, given as base64 of the whole file; on failure `error` says why.
std::optional<MinisignSignature> read_signature(std::string_view base64_file, std::string& error) {
  error = "the update's signature is not a minisign signature";
  const auto file = decode_base64(trim(base64_file));
  if (!file) return std::nullopt;
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  const auto raw = decode_base64(trim(lines[1]));
  const auto global = decode_base64(trim(lines[3]));
  MinisignSignature signature;
  if (!raw || raw->size() != 2 + kKeyIdBytes + signature.signature.size() || !global ||
      global->size() != signature.global_signature.size()) {
    return std::nullopt;
  }
  std::memcpy(signature.algorithm.data(), raw->data(), 2);
  std::memcpy(signature.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(signature.signature.data(), raw->data() + 2 + kKeyIdBytes, signature.signature.size());
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), global->size());
  error.clear();
  return signature;
}

// Whether the signature can be checked with the key at all: the key's id, the prehashed algorithm.
std::optional<std::string> signature_mismatch(const MinisignKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.id) {
    return "the update was signed with another key (key id " + key_id_text(signature.key_id) + ", expected " +
           key_id_text(key.id) + ")";
  }
  if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd') {
    return std::string("the update's signature is of the legacy kind, which is not accepted");
  }
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
    return std::string("the update's signature uses an unknown algorithm");
  }
  return std::nullopt;
}

// Checks the package's BLAKE2b-512 hash, then the trusted comment, against the signature.
std::optional<std::string> verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                                            const std::array<unsigned char, kHashBytes>& hash) {
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) !=
      0) {
    return std::string("the update package does not match its signature");
  }
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return std::string("the update's trusted comment does not match its signature");
  }
  return std::nullopt;
}

// ---- the release the server offers ----------------------------------------------------------

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

bool is_http_url(const std::string& text) {
  CURLU* url = curl_url();
  if (!url) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  const bool parsed = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const bool ok = parsed && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(url);
  return ok;
}

// The server's answer; on failure `error` says what is wrong with it.
std::optional<Release> read_release(const std::string& body, std::string& error) {
  const std::string prefix = "the update server's answer is not valid: ";
  const Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    error = prefix + "it is not a JSON object";
    return std::nullopt;
  }
  const auto text = [&](const char* key) -> const std::string* {
    const auto found = answer.find(key);
    return found != answer.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  const auto optional_text = [&](const char* key, std::optional<std::string>& out) {
    const auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  Release release;
  const std::string* version = text("version");
  if (!version || !config::parse_semver(*version)) {
    error = prefix + "\"version\" must be a semantic version";
    return std::nullopt;
  }
  release.version = *version;
  const std::string* url = text("url");
  if (!url || !is_http_url(*url)) {
    error = prefix + "\"url\" must be an http or https address";
    return std::nullopt;
  }
  release.url = *url;
  const std::string* signature = text("signature");
  if (!signature || signature->empty()) {
    error = prefix + "\"signature\" must be a text";
    return std::nullopt;
  }
  release.signature = *signature;
  if (!optional_text("notes", release.notes) || !optional_text("date", release.date)) {
    error = prefix + "\"notes\" and \"date\" must be texts or null";
    return std::nullopt;
  }
  return release;
}

std::string fill_endpoint(std::string url, const UpdaterOptions& options) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"{{target}}", &options.target},
      {"{{arch}}", &options.arch},
      {"{{current_version}}", &options.current_version},
  };
  for (const auto& [placeholder, value] : fields) {
    char* escaped = curl_easy_escape(nullptr, value->c_str(), static_cast<int>(value->size()));
    const std::string replacement = escaped ? escaped : "";
    curl_free(escaped);
    for (std::size_t at = url.find(placeholder); at != std::string::npos;
         at = url.find(placeholder, at + replacement.size())) {
      url.replace(at, placeholder.size(), replacement);
    }
  }
  return url;
}

bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// ---- the new program, written beside the installed one ----------------------------------------

// A file in the installed program's folder that receives the package while it downloads. Where the
// file system allows, it has no name until it is installed, so that nothing is left behind when
// the download or the check fails or the program ends; elsewhere it is a hidden file that is
// removed on failure.
class StagedProgram {
 public:
  static std::unique_ptr<StagedProgram> open(const std::string& target, std::string& error) {
    auto staged = std::unique_ptr<StagedProgram>(new StagedProgram);
    staged->target_ = target;
    const std::size_t slash = target.rfind('/');
    staged->folder_ = slash == 0 ? "/" : target.substr(0, slash);
    staged->base_ = target.substr(slash + 1);
    const auto failed = [&](int code) {
      error = "cannot install the update into " + staged->folder_ + ": " + os_error(code);
      return nullptr;
    };
    staged->dir_fd_ = ::open(staged->folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (staged->dir_fd_ < 0) return failed(errno);
    staged->fd_ = ::openat(staged->dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0700);
    if (staged->fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      std::string name = staged->folder_ + "/." + staged->base_ + ".update-XXXXXX";
      staged->fd_ = mkostemp(name.data(), O_CLOEXEC);
      if (staged->fd_ >= 0) staged->named_ = std::move(name);
    }
    if (staged->fd_ < 0) return failed(errno);
    return staged;
  }

  ~StagedProgram() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    if (!named_.empty()) ::unlink(named_.c_str());
  }

  StagedProgram(const StagedProgram&) = delete;
  StagedProgram& operator=(const StagedProgram&) = delete;

  bool write(const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error = "cannot write the update into " + folder_ + ": " + os_error(written < 0 ? errno : ENOSPC);
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // Flushes the new program to disk, gives it the installed program's permissions and moves it over
  // the installed program in one step. Nothing when it is in place, else why not.
  std::optional<std::string> install() {
    const auto failed = [&](int code) {
      return "cannot install the update as " + target_ + ": " + os_error(code);
    };
    struct stat installed {};
    const mode_t mode = ::stat(target_.c_str(), &installed) == 0 ? (installed.st_mode & 0777) : 0755;
    if (::fsync(fd_) != 0) return failed(errno);
    if (::fchmod(fd_, mode) != 0) return failed(errno);
    if (named_.empty()) {
      // Give the unnamed file a hidden name beside the program, then rename that over it.
      const std::string handle = "/proc/self/fd/" + std::to_string(fd_);
      for (int attempt = 0;; ++attempt) {
        std::array<unsigned char, 6> random{};
        randombytes_buf(random.data(), random.size());
        std::array<char, 2 * random.size() + 1> hex{};
        sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
        std::string name = folder_ + "/." + base_ + ".update-" + hex.data();
        if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          named_ = std::move(name);
          break;
        }
        if (errno != EEXIST || attempt == 8) return failed(errno);
      }
    }
    if (::rename(named_.c_str(), target_.c_str()) != 0) return failed(errno);
    named_.clear();  // it is the installed program now
    ::fsync(dir_fd_);
    return std::nullopt;
  }

 private:
  StagedProgram() = default;

  int fd_ = -1;
  int dir_fd_ = -1;
  std::string target_, folder_, base_;
  std::string named_;  // the file's name while it has one and is not installed
};

// ---- transfers ---------------------------------------------------------------------------------

// One GET and what becomes of its body.
struct Transfer : curl_transfer::TransferBase {
  std::size_t limit = 0;  // the most body bytes accepted
  std::string too_large;  // what the body is, in the failure when it is too large
  // Called once, before the first byte of a successful (2xx) answer's body, with its announced
  // length; false stops the transfer (with `failure` set).
  std::function<bool(std::optional<std::uint64_t> length)> on_start;
  // Called with each piece of a successful answer's body; false stops the transfer.
  std::function<bool(const char*, std::size_t)> on_data;

  // Results.
  long status = 0;
  bool started = false;
  std::size_t received = 0;
  std::optional<std::string> failure;

  // The transfer's own state.
  CURL* easy = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  const bool kept = status >= 200 && status <= 299;  // not an error page or a redirect's body
  if (kept && !t.started) {
    t.started = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> known;
    if (announced >= 0) known = static_cast<std::uint64_t>(announced);
    if (t.on_start && !t.on_start(known)) return 0;
  }
  if (t.received + length > t.limit) {
    t.failure = t.too_large + " is larger than " + std::to_string(t.limit) + " bytes";
    return 0;
  }
  t.received += length;
  if (!kept) return length;
  return !t.on_data || t.on_data(data, length) ? length : 0;
}

// ---- the updater -------------------------------------------------------------------------------

class Updater {
 public:
  using Emit = std::function<void(std::string name, Json payload)>;

  Updater(UpdaterOptions options, Emit emit) : options_(std::move(options)), emit_(std::move(emit)) {
    if (sodium_init() < 0) throw std::runtime_error("the signature library could not be initialised");
    if (!options_.pubkey.empty()) key_ = read_public_key(options_.pubkey);
    worker_ = std::thread([this] { run(); });
  }

  ~Updater() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    curl_multi_wakeup(multi_.get());
    worker_.join();
  }

  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void check(Reply reply) {
    post(reply, [this, reply] { run_check(reply); });
  }

  void download_and_install(const Arguments& args, Reply reply) {
    const auto argument_error = [](std::string_view key, std::string_view reason) {
      return "invalid args `" + std::string(key) +
             "` for command `download_and_install`: " + std::string(reason);
    };
    const Json* json = std::get_if<Json>(&args);
    const Json none = Json::object();
    const Json& object = json && json->is_object() ? *json : none;
    const auto id = object.find("id");
    if (id == object.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) {
      return reply.reject(argument_error("id", "expected the id of an update found by check"));
    }
    std::optional<std::string> channel;
    if (const auto found = object.find("onEvent"); found != object.end() && !found->is_null()) {
      if (!found->is_string() || !valid_event_name(found->get<std::string>())) {
        return reply.reject(argument_error("onEvent", "expected an event name"));
      }
      channel = found->get<std::string>();
    }

    std::optional<Release> release;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = releases_.find(id->get<std::uint64_t>()); found != releases_.end())
        release = found->second;
    }
    if (!release) {
      return reply.reject("there is no update with id " + std::to_string(id->get<std::uint64_t>()) +
                          "; check for updates again");
    }
    // Everything that can be known before the download is checked before it.
    if (options_.pubkey.empty()) return reply.reject(std::string(kNoKeyText));
    if (!key_) return reply.reject("the update key of this build is not a minisign public key");
    std::string error;
    std::optional<MinisignSignature> signature = read_signature(release->signature, error);
    if (!signature) return reply.reject(std::move(error));
    if (auto mismatch = signature_mismatch(*key_, *signature)) return reply.reject(std::move(*mismatch));
    if (options_.install_path.empty() || options_.install_path.front() != '/') {
      return reply.reject("cannot install the update: the running program's file is not known");
    }
    if (installing_.exchange(true)) return reply.reject(std::string(kBusyText));
    post(reply, [this, reply, release = std::move(*release), signature = std::move(*signature),
                 channel = std::move(channel)] {
      run_install(release, signature, channel, reply);
      installing_ = false;
    });
  }

 private:
  struct Job {
    Reply reply;
    std::function<void()> run;
  };

  void post(const Reply& reply, std::function<void()> run) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        jobs_.push_back(Job{reply, std::move(run)});
        wake_.notify_one();
        return;
      }
    }
    reply.reject(std::string(kClosingText));
  }

  void run() {
    for (;;) {
      std::optional<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job->run();
      job->reply.reject(std::string(kUnansweredText));  // ignored when it answered (every path does)
    }
    std::lock_guard lock(mutex_);
    for (const Job& job : jobs_) job.reply.reject(std::string(kClosingText));
    jobs_.clear();
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Runs one GET to its end. Afterwards `t.status` holds the final answer's status, and
  // `t.failure` why it failed, if it did.
  void perform(const std::string& url, Transfer& t) {
    CURL* easy = curl_easy_init();
    if (!easy) {
      t.failure = "out of memory";
      return;
    }
    t.easy = easy;
    t.last_activity = Clock::now();
    curl_transfer::set_common_options(easy, url, options_.connect_timeout, on_body, t);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirections));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());

    std::optional<CURLcode> done;
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      t.failure = "the transfer could not be started";
    } else {
      while (!done) {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy) done = message->data.result;
        }
        if (done) break;
        if (stopping()) {
          t.failure = std::string(kClosingText);
          break;
        }
        const auto idle = Clock::now() - t.last_activity;
        if (idle >= options_.stall_timeout) {
          t.failure = "nothing moved for " + std::to_string(options_.stall_timeout.count()) + " ms";
          break;
        }
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(options_.stall_timeout - idle);
        int ignored = 0;
        curl_multi_poll(multi_.get(), nullptr, 0,
                        static_cast<int>(std::min<long>(kPollCeilingMs, left_ms.count() + 1)), &ignored);
      }
      curl_multi_remove_handle(multi_.get(), easy);
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (done && *done != CURLE_OK && !t.failure) {
      t.failure = t.error_text(*done);
    }
    curl_easy_cleanup(easy);
    t.easy = nullptr;
  }

  void run_check(const Reply& reply) {
    std::string last_error = "no update server is configured";
    for (const std::string& endpoint : options_.endpoints) {
      std::string body;
      Transfer t;
      t.limit = options_.max_answer_bytes;
      t.too_large = "the answer";
      t.on_data = [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      };
      perform(fill_endpoint(endpoint, options_), t);
      if (t.failure) {
        last_error = "could not reach the update server: " + *t.failure;
        continue;
      }
      if (t.status == 204) return reply.resolve(nullptr);
      if (t.status != 200) {
        last_error = "the update server answered with status " + std::to_string(t.status);
        continue;
      }
      std::optional<Release> release = read_release(body, last_error);
      if (!release) continue;
      const auto offered = config::parse_semver(release->version);
      const auto running = config::parse_semver(options_.current_version);
      if (running && compare_versions(*offered, *running) <= 0) return reply.resolve(nullptr);

      std::uint64_t id = 0;
      {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        releases_.emplace(id, *release);
      }
      return reply.resolve(Json{{"id", id},
                                {"version", release->version},
                                {"currentVersion", options_.current_version},
                                {"notes", release->notes ? Json(*release->notes) : Json(nullptr)},
                                {"date", release->date ? Json(*release->date) : Json(nullptr)}});
    }
    reply.reject(std::move(last_error));
  }

  void run_install(const Release& release, const MinisignSignature& signature,
                   const std::optional<std::string>& channel, const Reply& reply) {
    const auto emit = [&](Json payload) {
      if (channel) emit_(*channel, std::move(payload));
    };
    std::string error;
    std::unique_ptr<StagedProgram> staged = StagedProgram::open(options_.install_path, error);
    if (!staged) return reply.reject(std::move(error));

    crypto_generichash_state hash_state;
    crypto_generichash_init(&hash_state, nullptr, 0, kHashBytes);
    std::uint64_t unreported = 0;
    Clock::time_point last_report = Clock::now();
    const auto report = [&] {
      if (unreported == 0) return;
      emit(Json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
      unreported = 0;
      last_report = Clock::now();
    };

    Transfer t;
    t.limit = options_.max_package_bytes;
    t.too_large = "the update package";
    t.on_start = [&](std::optional<std::uint64_t> length) {
      if (length && *length > options_.max_package_bytes) {
        t.failure =
            "the update package is larger than " + std::to_string(options_.max_package_bytes) + " bytes";
        return false;
      }
      emit(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
      return true;
    };
    t.on_data = [&](const char* data, std::size_t size) {
      if (!staged->write(data, size, error)) {
        t.failure = error;
        return false;
      }
      crypto_generichash_update(&hash_state, reinterpret_cast<const unsigned char*>(data), size);
      unreported += size;
      if (Clock::now() - last_report >= options_.progress_interval) report();
      return true;
    };
    perform(release.url, t);

    const std::string failed = "the update could not be downloaded: ";
    if (t.failure) return reply.reject(failed + *t.failure);
    if (t.status < 200 || t.status > 299) {
      return reply.reject(failed + "the server answered with status " + std::to_string(t.status));
    }
    if (!t.started) return reply.reject(failed + "the package is empty");
    report();
    emit(Json{{"event", "Finished"}});

    std::array<unsigned char, kHashBytes> hash{};
    crypto_generichash_final(&hash_state, hash.data(), hash.size());
    if (auto invalid = verify_signature(*key_, signature, hash)) return reply.reject(std::move(*invalid));
    if (auto not_installed = staged->install()) return reply.reject(std::move(*not_installed));
    reply.resolve(nullptr);
  }

  const UpdaterOptions options_;
  const Emit emit_;
  std::optional<MinisignKey> key_;
  const curl_transfer::MultiHandle multi_;
  std::atomic<bool> installing_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Release> releases_;  // every update a check found, by id

  std::thread worker_;
};

// This process's executable, as the system names it now.
std::string own_executable() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

int compare_versions(const config::SemVer& a, const config::SemVer& b) {
  const auto three_way = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (const int c = three_way(a.major, b.major)) return c;
  if (const int c = three_way(a.minor, b.minor)) return c;
  if (const int c = three_way(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return three_way(a.pre.empty(), b.pre.empty());
  std::string_view x = a.pre, y = b.pre;
  for (;;) {
    const std::string_view xi = x.substr(0, x.find('.')), yi = y.substr(0, y.find('.'));
    const auto numeric = [](std::string_view s) {
      return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    int c = 0;
    if (numeric(xi) && numeric(yi)) {
      // No leading zeros: the longer number is the larger one.
      c = xi.size() != yi.size() ? three_way(xi.size(), yi.size()) : three_way(xi.compare(yi), 0);
    } else if (numeric(xi) != numeric(yi)) {
      c = numeric(xi) ? -1 : 1;  // numeric identifiers come first
    } else {
      c = three_way(xi.compare(yi), 0);
    }
    if (c) return c;
    const bool x_more = xi.size() < x.size(), y_more = yi.size() < y.size();
    if (!x_more || !y_more) return three_way(x_more, y_more);
    x.remove_prefix(xi.size() + 1);
    y.remove_prefix(yi.size() + 1);
  }
}

void add_updater_bridge(Application& app, UpdaterOptions options) {
  auto updater = std::make_shared<Updater>(std::move(options), [&app](std::string name, Json payload) {
    app.events().emit(std::move(name), std::move(payload));
  });
  // The command handlers hold the updater; the router lets go of them before the event hub goes,
  // so its worker, which emits on the hub, ends while the hub still exists.
  const auto command = [updater](void (Updater::*method)(const Arguments&, Reply)) {
    return [updater, method](Invocation call) { ((*updater).*method)(call.args, call.reply); };
  };
  Router& router = app.router();
  router.add_command("plugin:updater|check", [updater](Invocation call) { updater->check(call.reply); });
  router.add_command("plugin:updater|download_and_install", command(&Updater::download_and_install));
  for (const char* name : {"plugin:updater|download", "plugin:updater|install"}) {
    router.add_command(name, [](Invocation call) { call.reply.reject(std::string(kNotSupportedText)); });
  }
}

void add_updater_bridge(Application& app) {
  const config::Configuration& config = app.context().config;
  UpdaterOptions options;
  const auto settings = config.plugins.find("updater");
  if (settings != config.plugins.end() && settings->is_object()) {
    if (const auto endpoints = settings->find("endpoints");
        endpoints != settings->end() && endpoints->is_array()) {
      for (const Json& endpoint : *endpoints) {
        if (endpoint.is_string()) options.endpoints.push_back(endpoint.get<std::string>());
      }
    }
    if (const auto pubkey = settings->find("pubkey"); pubkey != settings->end() && pubkey->is_string())
      options.pubkey = pubkey->get<std::string>();
  }
  options.current_version = config.version;
  options.arch = current_os_info().arch;
  options.install_path = own_executable();
  options.user_agent = config.product_name + "/" + config.version;
  add_updater_bridge(app, std::move(options));
}

}  // namespace tavelorn::host
