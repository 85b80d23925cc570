// Hand-offs to the desktop: which addresses may be opened, what exactly the opener is given, the
// file manager over D-Bus and the fallback without it. Openers are fakes on a test PATH; the
// session bus is a private dbus-daemon or none.

#include "workspace/handoff.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/dispatch_harness.hpp"
#include "workspace/drag_out.hpp"
#include "workspace/dropped_projects.hpp"
#include "workspace/fake_opener.hpp"
#include "workspace/fixture.hpp"
#include "workspace/import.hpp"
#include "workspace/preview.hpp"

namespace tavelorn::workspace {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpeners;
using testing::OpenerRun;
using testing::write_bytes;
using Argv = std::vector<std::string>;

constexpr std::string_view kOrigin = "https://tavelorn.example";
const std::string kNoSuchEntry = "No such file or directory (os error 2)";

class HandOff : public ::testing::Test {
 protected:
  HandOff() : openers_(scratch_.base) {}

  HandOffSettings settings() const {
    HandOffSettings out;
    out.service_origin = std::string(kOrigin);
    out.environment = openers_.environment();
    return out;
  }
  std::string root() const { return scratch_.root.string(); }
  std::string canonical(const fs::path& path) const { return fs::canonical(path).string(); }

  // The one run the call started, after it has been recorded.
  OpenerRun only_run() {
    auto runs = openers_.wait_for_runs(1);
    EXPECT_EQ(runs.size(), 1u);
    openers_.clear();
    return runs.empty() ? OpenerRun{} : runs.front();
  }

  testing::ScratchFolder scratch_;
  FakeOpeners openers_;
};

TEST_F(HandOff, WebAddressesAreAllowedOnlyByExactOriginPrefix) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::string shell_query =
      "http://127.0.0.1:3000/report?a=1&b=2|cat /etc/passwd;$(id)`id`>/tmp/x<y ^%PATH%\"' \n#frag";
  const std::vector<Case> cases = {
      {"https://tavelorn.example", true},
      {"https://tavelorn.example/x", true},
      {"https://tavelorn.example/", true},
      {"https://tavelorn.example.evil.tld", false},
      {"https://tavelorn.example.evil.tld/", false},
      {"https://tavelorn.example:443/", false},
      {"https://tavelorn.exampl", false},
      {"HTTPS://tavelorn.example/", false},
      {"https://TAVELORN.example/", false},
      {" https://tavelorn.example/", false},
      {"http://tavelorn.example/", false},
      {"http://localhost:3000", true},
      {"http://localhost:3000/assignments/7", true},
      {"http://127.0.0.1:3000", true},
      {"https://localhost:3000/", false},
      {"https://127.0.0.1:3000/", false},
      {"http://localhost:3001/", false},
      {"http://localhost:30000/", false},
      {"http://127.0.0.1:3000@evil.tld/", false},
      {"http://[::1]:3000/", false},
      {"", false},
      {"/etc/passwd", false},
      {shell_query, true},
  };
  openers_.add("xdg-open");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_allowed_web_address(c.url, kOrigin), c.allowed);
    const common::Status opened = open_web_url(c.url, settings());
    if (!c.allowed) {
      EXPECT_EQ(opened.error(), "that address is not part of Tavelorn");
      continue;
    }
    ASSERT_TRUE(opened) << opened.error();
    // The address arrives whole, as the one argument, with no shell in between.
    EXPECT_EQ(only_run().argv, (Argv{"xdg-open", c.url}));
  }
  // Refused addresses started nothing.
  EXPECT_TRUE(openers_.runs().empty());
}

TEST_F(HandOff, AnOriginThatIsNotConfiguredAllowsNothingButLoopback) {
  EXPECT_FALSE(is_allowed_web_address("/", ""));
  EXPECT_FALSE(is_allowed_web_address("/home/user/file", ""));
  EXPECT_FALSE(is_allowed_web_address("file:///etc/passwd", ""));
  EXPECT_TRUE(is_allowed_web_address("http://localhost:3000/", ""));
  // A configured origin written with its final "/" means the same origin.
  EXPECT_TRUE(is_allowed_web_address("https://tavelorn.example/x", "https://tavelorn.example/"));
  EXPECT_FALSE(is_allowed_web_address("https://tavelorn.example.evil/", "https://tavelorn.example/"));
}

TEST_F(HandOff, TheOpenerIsFoundOnPathAndReaped) {
  // Without xdg-open, gio's "open" does the work.
  openers_.add("gio");
  ASSERT_TRUE(open_web_url("http://localhost:3000/a b", settings()));
  OpenerRun run = only_run();
  EXPECT_EQ(run.argv, (Argv{"gio", "open", "http://localhost:3000/a b"}));
  EXPECT_TRUE(testing::reaped_within(run.pid, std::chrono::seconds(5)))
      << "opener " << run.pid << " left a zombie";

  // xdg-open is preferred when both are there.
  openers_.add("xdg-open");
  ASSERT_TRUE(open_web_url("http://localhost:3000/", settings()));
  run = only_run();
  EXPECT_EQ(run.argv, (Argv{"xdg-open", "http://localhost:3000/"}));
  EXPECT_TRUE(testing::reaped_within(run.pid, std::chrono::seconds(5)));
}

TEST_F(HandOff, FailuresToStartAreReportedWithTheirOwnMessages) {
  // No opener on PATH at all.
  EXPECT_EQ(open_web_url("http://localhost:3000/", settings()).error(),
            std::string("cannot open your browser: ") + kNoSuchEntry);
  write_bytes(scratch_.root / "a.txt", "x");
  EXPECT_EQ(open_local_file_external(root(), "a.txt", settings()).error(),
            std::string("cannot ask Windows to open this file: ") + kNoSuchEntry);
  EXPECT_EQ(reveal_local_entry({root(), "a.txt"}, settings()).error(),
            std::string("cannot open File Explorer: ") + kNoSuchEntry);

  // An address that cannot be passed whole is not cut short at the NUL.
  openers_.add("xdg-open");
  EXPECT_EQ(open_web_url(std::string("http://localhost:3000/a\0b", 26), settings()).error(),
            std::string("cannot open your browser: ") + "Invalid argument (os error 22)");
  EXPECT_TRUE(openers_.runs().empty());
}

TEST_F(HandOff, OpeningAFileHandsOverItsCanonicalPathAsOneArgument) {
  openers_.add("xdg-open");
  fs::create_directories(scratch_.root / "sub");
  write_bytes(scratch_.root / "sub" / "notes $(id) `x`; a.txt", "x");
  fs::create_symlink("sub/notes $(id) `x`; a.txt", scratch_.root / "link.txt");
  fs::create_symlink(scratch_.outside, scratch_.root / "out");
  write_bytes(scratch_.outside / "secret.txt", "x");
  ASSERT_EQ(::mkfifo((scratch_.root / "pipe.txt").c_str(), 0600), 0);

  ASSERT_TRUE(open_local_file_external(root(), "sub\\notes $(id) `x`; a.txt", settings()));
  EXPECT_EQ(only_run().argv, (Argv{"xdg-open", canonical(scratch_.root / "sub" / "notes $(id) `x`; a.txt")}));
  // A link is opened as its target.
  ASSERT_TRUE(open_local_file_external(root(), "link.txt", settings()));
  EXPECT_EQ(only_run().argv, (Argv{"xdg-open", canonical(scratch_.root / "sub" / "notes $(id) `x`; a.txt")}));

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"sub", std::string("path is not a file")},
      {"missing.txt", std::string("path is not a file")},
      {"pipe.txt", std::string("path is not a file")},
      {"", "path is empty"},
      {"../outside/secret.txt", "path leaves the assigned folder"},
      {"out/secret.txt", "path leaves the assigned folder"},
  };
  for (const auto& [relative, message] : refused) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(open_local_file_external(root(), relative, settings()).error(), message);
  }
  EXPECT_TRUE(openers_.runs().empty());
}

TEST_F(HandOff, RevealWithoutAFileManagerOpensTheFolderThatHoldsTheEntry) {
  openers_.add("xdg-open");
  fs::create_directories(scratch_.root / "sub");
  write_bytes(scratch_.root / "sub" / "a.py", "x");
  struct Case {
    std::optional<std::string> relative;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"sub/a.py", canonical(scratch_.root / "sub")},
      {"sub/absent.py", canonical(scratch_.root / "sub")},  // need not exist
      {"sub", canonical(scratch_.root)},
      {std::nullopt, canonical(scratch_.base)},  // the assigned folder, in its parent
      {".", canonical(scratch_.base)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative.value_or("(none)"));
    ASSERT_TRUE(reveal_local_entry({root(), c.relative}, settings()));
    EXPECT_EQ(only_run().argv, (Argv{"xdg-open", c.folder}));
  }

  // A session bus address that leads nowhere is no file manager either.
  HandOffSettings unreachable = settings();
  unreachable.environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch_.base / "no-bus").string());
  ASSERT_TRUE(reveal_local_entry({root(), "sub/a.py"}, unreachable));
  EXPECT_EQ(only_run().argv, (Argv{"xdg-open", canonical(scratch_.root / "sub")}));

  EXPECT_EQ(reveal_local_entry({root(), ""}, settings()).error(), "path is empty");
  EXPECT_EQ(reveal_local_entry({root(), "missing/a.py"}, settings()).error(),
            "folder not found: " + kNoSuchEntry);
  EXPECT_EQ(reveal_local_entry({(scratch_.base / "gone").string(), std::nullopt}, settings()).error(),
            std::string("workspace folder not found: ") + kNoSuchEntry);
  EXPECT_EQ(reveal_local_entry({root(), "../outside"}, settings()).error(),
            "path leaves the assigned folder");
  EXPECT_TRUE(openers_.runs().empty());
}

// ----- a private session bus with a fake file manager on it -----

class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    const fs::path config = folder_ / "bus.conf";
    write_bytes(config,
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path=" +
                    (folder_ / "bus").string() +
                    "</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    process::SpawnOptions options;
    options.program = "dbus-daemon";
    options.args = {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--nosyslog"};
    auto spawned = process::spawn(options);
    if (!spawned.spawned) return;
    daemon_ = spawned.spawned->child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat attributes;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::stat((folder_ / "bus").c_str(), &attributes) == 0 && S_ISSOCK(attributes.st_mode)) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool ready() const { return ready_; }
  // The runtime folder whose "bus" socket is this bus.
  std::string runtime_dir() const { return folder_.string(); }
  std::string address() const { return "unix:path=" + (folder_ / "bus").string(); }

 private:
  fs::path folder_;
  std::shared_ptr<process::Child> daemon_;  // killed and reaped when the test ends
  bool ready_ = false;
};

// Owns org.freedesktop.FileManager1 on the bus and records each ShowItems call; answers them, or
// (with `answer` false) keeps them waiting until it goes away.
class FakeFileManager {
 public:
  FakeFileManager(const std::string& address, bool answer) : answer_(answer) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return started_; });
  }
  ~FakeFileManager() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }

  bool owns_name() const { return owns_name_; }

  struct Call {
    std::vector<std::string> uris;
    std::string startup_id;
  };
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    std::vector<GDBusMethodInvocation*> held;
    if (connection != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
          "</method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             GDBusMethodInvocation* invocation,
             gpointer self) { static_cast<FakeFileManager*>(self)->on_show_items(parameters, invocation); },
          nullptr,
          nullptr,
          {}};
      holder_ = &held;
      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) {
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        owns_name_ = reply == 1;
        g_variant_unref(owned);
      }
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    for (GDBusMethodInvocation* invocation : held) g_dbus_method_invocation_return_value(invocation, nullptr);
    if (connection != nullptr) {
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void on_show_items(GVariant* parameters, GDBusMethodInvocation* invocation) {
    Call call;
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup_id;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    if (answer_) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      holder_->push_back(invocation);
    }
  }

  const bool answer_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<GDBusMethodInvocation*>* holder_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool owns_name_ = false;
  std::vector<Call> calls_;
};

class RevealOnSessionBus : public HandOff {
 protected:
  void SetUp() override {
    if (process::search_path("dbus-daemon", std::getenv("PATH") ? std::getenv("PATH") : "").error != 0) {
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    bus_ = std::make_unique<PrivateBus>(scratch_.base / "runtime");
    ASSERT_TRUE(bus_->ready());
    openers_.add("xdg-open");
  }
  // The bus is found through XDG_RUNTIME_DIR's "bus" socket, as on a systemd desktop.
  HandOffSettings on_bus() const {
    HandOffSettings out = settings();
    out.environment.set("XDG_RUNTIME_DIR", bus_->runtime_dir());
    return out;
  }

  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(RevealOnSessionBus, TheFileManagerIsAskedToShowTheEntrySelected) {
  FakeFileManager manager(bus_->address(), true);
  ASSERT_TRUE(manager.owns_name());
  fs::create_directories(scratch_.root / "my sub");
  write_bytes(scratch_.root / "my sub" / "caf\xC3\xA9 #1.py", "x");

  ASSERT_TRUE(reveal_local_entry({root(), "my sub/caf\xC3\xA9 #1.py"}, on_bus()));
  ASSERT_TRUE(reveal_local_entry({root(), std::nullopt}, on_bus()));
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].uris, (Argv{"file://" + canonical(scratch_.root) + "/my%20sub/caf%C3%A9%20%231.py"}));
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_EQ(calls[1].uris, (Argv{"file://" + canonical(scratch_.root)}));

  // The file manager took the calls, so no folder was opened besides. A fallback opener would run
  // detached and leave its record a moment later, with nothing to wait for in between: the pause
  // gives it that moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(openers_.runs().empty());
}

TEST_F(RevealOnSessionBus, ABusWithoutAFileManagerFallsBackToOpeningTheFolder) {
  write_bytes(scratch_.root / "a.py", "x");
  HandOffSettings through_address = settings();
  through_address.environment.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  for (const HandOffSettings& bus_settings : {on_bus(), through_address}) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(reveal_local_entry({root(), "a.py"}, bus_settings));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(only_run().argv, (Argv{"xdg-open", canonical(scratch_.root)}));
  }
}

TEST_F(RevealOnSessionBus, AFileManagerThatDoesNotAnswerInTimeIsNotDoubledByTheFallback) {
  FakeFileManager manager(bus_->address(), false);
  ASSERT_TRUE(manager.owns_name());
  write_bytes(scratch_.root / "a.py", "x");
  HandOffSettings quick = on_bus();
  quick.file_manager_wait = std::chrono::milliseconds(200);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(reveal_local_entry({root(), "a.py"}, quick));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(manager.calls().size(), 1u);
  // A fallback opener would run detached and leave its record a moment later (see above).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(openers_.runs().empty());
}

TEST_F(RevealOnSessionBus, TheWaitForTheFileManagerHoldsUpNoOtherCommand) {
  FakeFileManager manager(bus_->address(), false);
  ASSERT_TRUE(manager.owns_name());
  write_bytes(scratch_.root / "a.py", "text");
  // The command takes the session bus from the program's own environment.
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  testing::DispatchHarness harness;
  using host::Json;

  auto revealed = std::make_shared<std::promise<host::Answer>>();
  harness.dispatcher().dispatch(host::Invocation{
      "reveal_local_entry", Json{{"request", Json{{"root", root()}, {"relative", "a.py"}}}}, "main", "",
      host::Reply([revealed](host::Answer answer) { revealed->set_value(std::move(answer)); })});
  auto reveal = revealed->get_future();
  EXPECT_EQ(harness.call("read_local_file", Json{{"root", root()}, {"relative", "a.py"}}).value,
            Json("text"));
  // Answered while the reveal still waits for the file manager (which does not answer for seconds).
  EXPECT_EQ(reveal.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_EQ(reveal.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(std::get<Json>(reveal.get()), Json(nullptr));
  EXPECT_EQ(manager.calls().size(), 1u);
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// ----- descriptors and children -----

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The descriptor count once it has stayed the same for 100 ms: the thread that waits for an opener
// lets go of its pidfd only after the opener was reaped.
std::size_t settled_descriptors() {
  std::size_t count = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t now = open_descriptors();
    if (now == count) break;
    count = now;
  }
  return count;
}

TEST_F(RevealOnSessionBus, TheCommandsLeaveNoDescriptorOrChildBehind) {
  FakeFileManager manager(bus_->address(), true);
  fs::create_directories(scratch_.root / "dest");
  fs::create_directories(scratch_.outside / "proj" / "sub");
  write_bytes(scratch_.outside / "proj" / "a.py", "a");
  write_bytes(scratch_.outside / "proj" / "sub" / "b.py", "b");
  write_bytes(scratch_.outside / "bad.py", "caf\xE9");
  write_bytes(scratch_.root / "doc.pdf", "%PDF");
  write_bytes(scratch_.root / "bad.pdf", "PDF");
  const fs::path drag = scratch_.base / "drag";
  fs::create_directory(drag);
  ::chmod(drag.c_str(), 0700);
  int clock = 0;
  DragSettings drag_settings;
  drag_settings.drag_base = [&] { return common::TempPath{drag.string(), {}}; };
  drag_settings.clock = [&] { return timespec{++clock, 0}; };
  HandOffSettings no_bus = settings();

  auto round = [&] {
    EXPECT_TRUE(reveal_local_entry({root(), "doc.pdf"}, on_bus()));
    EXPECT_TRUE(reveal_local_entry({root(), "doc.pdf"}, no_bus));
    EXPECT_TRUE(open_local_file_external(root(), "doc.pdf", no_bus));
    EXPECT_TRUE(open_web_url("http://localhost:3000/", no_bus));
    EXPECT_TRUE(read_local_file_preview(root(), "doc.pdf"));
    EXPECT_FALSE(read_local_file_preview(root(), "bad.pdf"));
    EXPECT_TRUE(import_external_entries({root(), "dest", {(scratch_.outside / "proj").string()}}));
    EXPECT_FALSE(import_external_entries({root(), "dest", {(scratch_.outside / "proj").string()}}));
    EXPECT_TRUE(read_external_project_entries({(scratch_.outside / "proj").string()}));
    EXPECT_FALSE(read_external_project_entries({(scratch_.outside / "bad.py").string()}));
    EXPECT_TRUE(prepare_workspace_drag({{"p/a/b.txt", "file", "x"}}, drag_settings));
    EXPECT_FALSE(prepare_workspace_drag({{"p/a", "file", "x"}, {"p/a/b", "folder", {}}}, drag_settings));
    fs::remove_all(scratch_.root / "dest" / "proj");
  };
  round();  // the session bus's worker thread keeps what it opens once
  auto runs = openers_.wait_for_runs(3);
  for (const OpenerRun& run : runs) EXPECT_TRUE(testing::reaped_within(run.pid, std::chrono::seconds(5)));
  openers_.clear();
  const std::size_t before = settled_descriptors();
  for (int i = 0; i < 3; ++i) round();
  runs = openers_.wait_for_runs(9);
  EXPECT_EQ(runs.size(), 9u);
  for (const OpenerRun& run : runs) EXPECT_TRUE(testing::reaped_within(run.pid, std::chrono::seconds(5)));
  EXPECT_EQ(settled_descriptors(), before);
}

// ----- through the dispatcher (only paths that start nothing) -----

TEST(HandOffCommands, ArgumentsAndRefusalsReachThePage) {
  testing::ScratchFolder scratch;
  testing::DispatchHarness harness;
  using host::Json;
  auto error_of = [&](const std::string& name, Json args) {
    auto result = harness.call(name, std::move(args));
    return result.error.value_or("no error");
  };
  EXPECT_EQ(error_of("open_web_url", Json{{"url", "https://tavelorn.example.evil.tld/"}}),
            "that address is not part of Tavelorn");
  EXPECT_EQ(error_of("open_web_url", Json::object()),
            "invalid args `url` for command `open_web_url`: command open_web_url missing required key url");
  EXPECT_EQ(error_of("open_local_file_external", Json{{"root", scratch.root.string()}, {"relative", "."}}),
            "path is not a file");
  EXPECT_EQ(
      error_of("open_local_file_external", Json{{"root", scratch.root.string()}}),
      "invalid args `relative` for command `open_local_file_external`: command open_local_file_external "
      "missing required key relative");
  EXPECT_EQ(error_of("reveal_local_entry",
                     Json{{"request", Json{{"root", scratch.root.string()}, {"relative", ""}}}}),
            "path is empty");
  EXPECT_EQ(error_of("reveal_local_entry", Json{{"request", Json::array({scratch.root.string()})}}),
            "invalid args `request` for command `reveal_local_entry`: invalid length 1, expected struct "
            "RevealLocalEntryRequest with 2 elements");
  EXPECT_EQ(error_of("reveal_local_entry", Json{{"request", Json{{"relative", "a"}}}}),
            "invalid args `request` for command `reveal_local_entry`: missing field `root`");
}

}  // namespace
}  // namespace tavelorn::workspace
