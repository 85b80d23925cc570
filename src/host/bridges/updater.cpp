// The updater bridge: check and download_and_install, and the worker thread that asks the update
// server, downloads the package into the staged program while hashing it, and installs it once its
// signature holds.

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
#include "host/bridges/updater_minisign.hpp"
#include "host/bridges/updater_release.hpp"
#include "host/bridges/updater_staging.hpp"

namespace tavelorn::host {
namespace {

using curl_transfer::Clock;

// Given to a request that comes after the stop, to one still queued, and to a transfer cut short
// by it.
constexpr std::string_view kClosingText = "the application is closing";
constexpr std::string_view kBusyText = "an update is already being installed";
constexpr std::string_view kNoKeyText =
    "this build of Tavelorn cannot install updates: it carries no update key";
// The longest the worker sleeps between looks at its clock and its stop flag.
constexpr long kPollCeilingMs = 1000;

using minisign::kHashBytes;
using minisign::MinisignKey;
using minisign::MinisignSignature;
using minisign::read_public_key;
using minisign::read_signature;
using minisign::signature_mismatch;
using minisign::verify_signature;
using updates::fill_endpoint;
using updates::read_release;
using updates::Release;
using updates::StagedProgram;

// The cast to unsigned char is needed because isalnum is undefined for negative values, which
// bytes above 127 have where char is signed.
bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// One GET and what becomes of its body.
struct Transfer : curl_transfer::TransferBase {
  // Zero until the caller sets it, and zero refuses the first byte of any body.
  std::size_t limit = 0;  // the most body bytes accepted
  std::string too_large;  // what the body is, in the failure when it is too large
  // Called once, before the first byte of a successful (2xx) answer's body, with its announced
  // length; false stops the transfer (with `failure` set).
  std::function<bool(std::optional<std::uint64_t> length)> on_start;
  // Called with each piece of a successful answer's body; false stops the transfer.
  std::function<bool(const char*, std::size_t)> on_data;

  // Results.
  long status = 0;
  // Stays false when a successful answer had no body, which is how run_install recognises an empty
  // package.
  bool started = false;
  // Counts the bodies of redirects and error pages as well, so the limit holds for the whole
  // transfer.
  std::size_t received = 0;
  // A reason set by a callback stands: perform adds curl's own text only when this is still empty.
  std::optional<std::string> failure;

  // The transfer's own state.
  CURL* easy = nullptr;
};

// Runs inside multi_perform on the worker thread. Returning anything but the length makes curl end
// the transfer with a write error, so each return of 0 after a refusal is an abort.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Any piece of a body restarts the stall clock, so a slow download that keeps moving is not cut
  // off.
  t.last_activity = Clock::now();
  // Asked again for each piece, because one transfer can deliver a redirect's body first and the
  // final answer's body after it.
  long status = 0;
  curl::api().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  const bool kept = status >= 200 && status <= 299;  // not an error page or a redirect's body
  if (kept && !t.started) {
    t.started = true;
    // Curl gives -1 for an answer without an announced length, which on_start receives as no
    // value.
    curl_off_t announced = -1;
    curl::api().easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> known;
    if (announced >= 0) known = static_cast<std::uint64_t>(announced);
    if (t.on_start && !t.on_start(known)) return 0;
  }
  // Looked at before the piece is passed on, so nothing beyond the limit reaches on_data. With a
  // limit of 100 and 90 received, a piece of 10 is taken and one of 11 is refused whole.
  if (t.received + length > t.limit) {
    t.failure = t.too_large + " is larger than " + std::to_string(t.limit) + " bytes";
    return 0;
  }
  t.received += length;
  // Answering the full length drops the piece but lets the transfer go on, so the caller can
  // report the final status instead of a write error.
  if (!kept) return length;
  return !t.on_data || t.on_data(data, length) ? length : 0;
}

// Requests are examined on the caller's thread and queued. One worker thread runs them in order,
// so a check waits for an install that is under way. Events are emitted from the worker, and
// replies may come from either thread.
class Updater {
 public:
  using Emit = std::function<void(std::string name, Json payload)>;

  // The thread is started last, when the members it uses are ready. Throwing before that leaves no
  // thread to join. A public key that cannot be read does not stop construction: checks still
  // work, and download_and_install answers for it.
  Updater(UpdaterOptions options, Emit emit) : options_(std::move(options)), emit_(std::move(emit)) {
    if (sodium_init() < 0) throw std::runtime_error("the signature library could not be initialised");
    if (!options_.pubkey.empty()) key_ = read_public_key(options_.pubkey);
    worker_ = std::thread([this] { run(); });
  }

  ~Updater() {
    {
      // The flag is set under the lock so that the worker cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The condition variable reaches only an idle worker. This one is for a worker waiting inside
    // a transfer's poll, which then sees the flag and gives up.
    multi_.wake();
    // The worker uses the other members, so it has to end before they are destroyed. An install
    // that is past its download is waited for.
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
    // Arguments that are no JSON object are read as an empty one, so they end in the failure for a
    // missing id.
    const Json& object = json && json->is_object() ? *json : none;
    const auto id = object.find("id");
    // A float such as 1.0 is refused. An unsigned id above the signed 64-bit range turns negative
    // in the conversion and is refused too.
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

    // Copied out under the lock, since the worker adds releases while this runs. The entry stays
    // in the map, so a failed install can be tried again with the same id.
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
    common::Result<MinisignSignature> signature = read_signature(release->signature);
    if (!signature) return reply.reject(signature.failure());
    // Needs only the key and the signature, not the package, so it can refuse before anything is
    // downloaded.
    if (auto usable = signature_mismatch(*key_, signature.value()); !usable) {
      return reply.reject(usable.failure());
    }
    // own_executable answers an empty path when the system gives none, and that ends here.
    if (options_.install_path.empty() || options_.install_path.front() != '/') {
      return reply.reject("cannot install the update: the running program's file is not known");
    }
    // Tests and sets in one step, so two requests at once cannot both pass. It comes after the
    // other checks because their early returns would otherwise leave the flag set.
    if (installing_.exchange(true)) return reply.reject(std::string(kBusyText));
    post(reply, [this, reply, release = std::move(*release), signature = std::move(signature).value(),
                 channel = std::move(channel)] {
      run_install(release, signature, channel, reply);
      // Cleared whatever the outcome was, so a failed install does not block the next.
      installing_ = false;
    });
  }

 private:
  // The reply is kept beside the work so that a job dropped at closing can be answered without
  // being run.
  struct Job {
    Reply reply;
    std::function<void()> run;
  };

  void post(const Reply& reply, std::function<void()> run) {
    {
      // The flag is tested under the same lock that guards the queue: a job is either queued
      // before the worker's last sweep, and answered by it, or refused here.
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
        // Stopping goes before queued work: what is still waiting is rejected below, not run.
        if (stopping_) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, because the job takes the same mutex itself, in stopping() and when
      // a check records its release.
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
    // One multi handle serves the transfers one after another. Being the same handle, it is also
    // what the destructor wakes.
    CURLM* multi = multi_.get();
    if (!multi) {
      t.failure = multi_.failure();
      return;
    }
    CURL* easy = curl::api().easy_init();
    if (!easy) {
      t.failure = "out of memory";
      return;
    }
    t.easy = easy;
    // Set before the first poll, so that the time spent connecting counts towards the stall limit
    // as well.
    t.last_activity = Clock::now();
    curl_transfer::set_common_options(easy, url, options_.connect_timeout, on_body, t);
    // Redirects are followed, but only to these two schemes, so an answer cannot lead the transfer
    // to a file: address.
    curl::api().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl::api().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl::api().easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirections));
    curl::api().easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());

    // Holds curl's result once curl has ended the transfer. It stays empty when the loop below
    // gives up first, and then `t.failure` is set.
    std::optional<CURLcode> done;
    if (curl::api().multi_add_handle(multi, easy) != CURLM_OK) {
      t.failure = "the transfer could not be started";
    } else {
      // Each round moves the transfer, collects its result, then looks at the stop flag and the
      // stall clock before sleeping. The result comes first, so a finished transfer is not
      // reported as stopped or stalled.
      while (!done) {
        int running = 0;
        curl::api().multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl::api().multi_info_read(multi, &left)) {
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
        // Rounded down to whole milliseconds, hence the 1 added below: with a limit of 30000 ms
        // and 29400.5 ms idle, 599 + 1 = 600 ms wakes just after the limit, not just before. With
        // 2000 ms idle the ceiling of 1000 ms applies.
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(options_.stall_timeout - idle);
        int ignored = 0;
        curl::api().multi_poll(multi, nullptr, 0,
                               static_cast<int>(std::min<long>(kPollCeilingMs, left_ms.count() + 1)),
                               &ignored);
      }
      // The handle has to leave the multi handle before it is cleaned up.
      curl::api().multi_remove_handle(multi, easy);
    }
    curl::api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
    // When a callback refused, curl reports only a write error, so the reason the callback left is
    // kept.
    if (done && *done != CURLE_OK && !t.failure) {
      t.failure = t.error_text(*done);
    }
    curl::api().easy_cleanup(easy);
    t.easy = nullptr;
  }

  // Endpoints are asked in order until one gives a definite answer: no update, or a release. Any
  // failure moves on to the next, and if all fail the page gets the last one's reason.
  void run_check(const Reply& reply) {
    std::string last_error = "no update server is configured";
    for (const std::string& endpoint : options_.endpoints) {
      // Fresh for each endpoint, so what a failed one had already sent does not mix with the next
      // answer.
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
      // 204 is the server saying there is no update. It settles the check, and later endpoints are
      // not asked.
      if (t.status == 204) return reply.resolve(nullptr);
      // on_body collects the body of any 2xx answer, but only a 200 is read as a release.
      if (t.status != 200) {
        last_error = "the update server answered with status " + std::to_string(t.status);
        continue;
      }
      common::Result<Release> release = read_release(body);
      if (!release) {
        last_error = release.error();
        continue;
      }
      const auto offered = config::parse_semver(release->version);
      const auto running = config::parse_semver(options_.current_version);
      // The same or an older version is no update: 1.4.0 offered to a running 1.4.0 compares as 0
      // and answers null. When the running version cannot be parsed, the offered release is
      // reported without comparison.
      if (running && compare_versions(*offered, *running) <= 0) return reply.resolve(nullptr);

      std::uint64_t id = 0;
      {
        // Guards the map against download_and_install on another thread. Ids are not reused:
        // checking twice gives two ids, and the first stays valid.
        std::lock_guard lock(mutex_);
        id = next_id_++;
        releases_.emplace(id, release.value());
      }
      return reply.resolve(Json{{"id", id},
                                {"version", release->version},
                                {"currentVersion", options_.current_version},
                                {"notes", release->notes ? Json(*release->notes) : Json(nullptr)},
                                {"date", release->date ? Json(*release->date) : Json(nullptr)}});
    }
    // Without any endpoint the loop does not run, and the initial text is the answer.
    reply.reject(std::move(last_error));
  }

  // Relies on download_and_install having checked the key and the signature's form. The package
  // goes into the staged program piece by piece, and each early return leaves before install().
  void run_install(const Release& release, const MinisignSignature& signature,
                   const std::optional<std::string>& channel, const Reply& reply) {
    const auto emit = [&](Json payload) {
      if (channel) emit_(*channel, std::move(payload));
    };
    // Opened before the download, so a place that cannot be written to is known before any byte is
    // fetched.
    common::Result<std::unique_ptr<StagedProgram>> opened = StagedProgram::open(options_.install_path);
    if (!opened) return reply.reject(opened.failure());
    const std::unique_ptr<StagedProgram> staged = std::move(opened).value();

    // The hash is built as the pieces arrive, so the package is neither held in memory nor read
    // back for its signature. No key is used: this is a plain digest.
    crypto_generichash_state hash_state;
    crypto_generichash_init(&hash_state, nullptr, 0, kHashBytes);
    // Bytes received since the last Progress event. Pieces are gathered because curl may deliver
    // many in a short time.
    std::uint64_t unreported = 0;
    Clock::time_point last_report = Clock::now();
    // Sends the sum gathered so far and starts again from zero: two pieces of 16384 bytes within
    // one interval become a single chunkLength of 32768. After a complete download the lengths add
    // up to the package's size.
    const auto report = [&] {
      if (unreported == 0) return;
      emit(Json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
      unreported = 0;
      last_report = Clock::now();
    };

    Transfer t;
    t.limit = options_.max_package_bytes;
    t.too_large = "the update package";
    // An announced length over the limit is refused before Started is sent. A length that is
    // absent or too small is caught by the count in on_body.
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
      // A failed write, such as on a full disk, stops the transfer with its own reason.
      if (auto written = staged->write(data, size); !written) {
        t.failure = written.error();
        return false;
      }
      // Must take exactly the bytes written above, in the same order, since the signature is
      // checked against this hash and not against the staged file.
      crypto_generichash_update(&hash_state, reinterpret_cast<const unsigned char*>(data), size);
      unreported += size;
      if (Clock::now() - last_report >= options_.progress_interval) report();
      return true;
    };
    perform(release.url, t);

    const std::string failed = "the update could not be downloaded: ";
    // Comes before the status, because a transfer that broke off midway may still carry status
    // 200.
    if (t.failure) return reply.reject(failed + *t.failure);
    if (t.status < 200 || t.status > 299) {
      return reply.reject(failed + "the server answered with status " + std::to_string(t.status));
    }
    if (!t.started) return reply.reject(failed + "the package is empty");
    // Sends what the interval still held back, so that the page's total is complete before
    // Finished.
    report();
    // Tells only that the download is over. The signature and the install can still fail, which
    // the page learns from the reply.
    emit(Json{{"event", "Finished"}});

    std::array<unsigned char, kHashBytes> hash{};
    crypto_generichash_final(&hash_state, hash.data(), hash.size());
    // Has to stay ahead of install(): until it holds, the staged bytes are only what the server
    // sent.
    if (auto verified = verify_signature(*key_, signature, hash); !verified) {
      return reply.reject(verified.failure());
    }
    if (auto installed = staged->install(); !installed) return reply.reject(installed.failure());
    reply.resolve(nullptr);
  }

  // Not changed after construction, so both threads read it without the lock.
  const UpdaterOptions options_;
  const Emit emit_;
  // Set only in the constructor, before the worker starts, and read without the lock afterwards.
  std::optional<MinisignKey> key_;
  curl_transfer::MultiHandle multi_;
  std::atomic<bool> installing_{false};

  // Guards the queue, the stop flag, the next id and the releases.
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
  // readlink adds no terminating zero, so the string below is built from the returned length.
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // An empty path does not stop the bridge: checks still work, and download_and_install refuses.
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

// The worker emits through a reference to the application, which must therefore outlive the
// updater.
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
  // Registered all the same, so that a page calling them gets a plain answer.
  for (const char* name : {"plugin:updater|download", "plugin:updater|install"}) {
    router.add_command(name, [](Invocation call) { call.reply.reject(std::string(kNotSupportedText)); });
  }
}

// Builds the options from the configuration and the running system. With absent or wrongly typed
// settings the bridge is still added: a check then finds no server configured, and an install
// finds no key.
void add_updater_bridge(Application& app) {
  const config::Configuration& config = app.context().config;
  UpdaterOptions options;
  const auto settings = config.plugins.find("updater");
  if (settings != config.plugins.end() && settings->is_object()) {
    if (const auto endpoints = settings->find("endpoints");
        endpoints != settings->end() && endpoints->is_array()) {
      for (const Json& endpoint : *endpoints) {
        // Entries that are not strings are passed over, and the others keep their order, which is
        // the order they are asked in.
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
