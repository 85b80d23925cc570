// The real program in its desktop window, its page driven hard and then left alone, over and over:
// bursts of calls of every kind (JSON and raw-byte answers, failing calls, events sent from worker
// threads, a terminal typed into key by key and printing), each followed by a quiet spell in which
// the page calls nothing at all. The program must stay alive and answer every call exactly once.
//
// Usage: window_soak [--cycles N] [--quiet SECONDS] [--minutes M]
//   --minutes plans as many cycles as fit in that time (for the long benchmark run).
// Prints one summary line; exits 0 when every check held, 1 when one did not.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/application.hpp"
#include "shell/startup.hpp"
#include "support/processes.hpp"

using namespace tavelorn;

namespace {

// The page's half: waits for the interface to have started, then runs the cycles and reports.
constexpr std::string_view kDriver = R"js((() => {
  "use strict";
  if (window.top !== window) return;
  const plan = __PLAN__;
  const ipc = () => window.__TAVELORN_IPC__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const report = { cycles: 0, calls: 0, answered: 0, events: 0, eventsExpected: 0, terminalBytes: 0, failures: [] };
  const fail = (text) => { if (report.failures.length < 20) report.failures.push(text); };

  // Every call is counted when sent and when answered; one left unanswered for a minute is a failure.
  function call(name, args) {
    report.calls++;
    let settled = false;
    const answer = ipc().invoke(name, args).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error: String(error) }),
    );
    answer.then(() => { settled = true; report.answered++; });
    return Promise.race([answer, sleep(60000).then(() => settled ? answer : { ok: false, error: "unanswered: " + name })]);
  }
  async function expectValue(name, args, check) {
    const answer = await call(name, args);
    if (!answer.ok) return fail(name + " failed: " + answer.error);
    if (!check(answer.value)) fail(name + " answered something else");
  }
  async function expectError(name, args, text) {
    const answer = await call(name, args);
    if (answer.ok || answer.error !== text) fail(name + " should fail with " + text + ", got " + JSON.stringify(answer));
  }
  async function waitFor(condition, what) {
    for (let waited = 0; !condition(); waited += 20) {
      if (waited > 60000) return fail("waited too long for " + what);
      await sleep(20);
    }
  }

  const seen = new Map();
  const terminals = new Map();
  function listenOnce() {
    ipc().listen("soak-event", (event) => {
      report.events++;
      seen.set(event.payload.tag, (seen.get(event.payload.tag) || 0) + 1);
    });
    ipc().listen("soak-bytes", (event) => {
      report.events++;
      const data = event.payload.data;
      const ok = data instanceof Uint8Array && data.length === 3 && data[1] === 255;
      if (!ok) fail("an event's bytes arrived changed");
      seen.set(event.payload.tag, (seen.get(event.payload.tag) || 0) + 1);
    });
    ipc().listen("terminal-output", (event) => {
      const session = terminals.get(event.payload.sessionId);
      if (!session) return;
      report.terminalBytes += event.payload.data.length;
      session.text += String.fromCharCode(...event.payload.data);
    });
    ipc().listen("terminal-exit", (event) => {
      const session = terminals.get(event.payload.sessionId);
      if (session) session.ended = true;
    });
  }

  async function terminalBurst(cycle) {
    const sessionId = "soak-" + cycle;
    const session = { text: "", ended: false };
    terminals.set(sessionId, session);
    const spawned = await call("terminal_spawn", { sessionId, root: plan.folder, cols: 80, rows: 24 });
    if (!spawned.ok) return fail("terminal_spawn failed: " + spawned.error);
    // Typed key by key, as a student types, without waiting for each key's answer.
    const line = "echo typed-" + cycle + "; seq 1 20000; exit\n";
    const keys = [];
    for (const key of line) keys.push(call("terminal_write", { sessionId, data: Array.from(new TextEncoder().encode(key)) }));
    for (const answer of await Promise.all(keys)) if (!answer.ok) fail("terminal_write failed: " + answer.error);
    await waitFor(() => session.ended, "the terminal's end");
    if (!session.text.includes("typed-" + cycle) || !session.text.includes("20000")) fail("the terminal's output is short");
    terminals.delete(sessionId);
  }

  async function burst(cycle) {
    const work = [];
    for (let i = 0; i < 60; i++) {
      const value = { z: i, a: "é" + cycle, list: [i, null, true], nested: { b: 1, a: 2 } };
      work.push(expectValue("soak_echo", value, (back) => JSON.stringify(back) === JSON.stringify(value)));
    }
    for (let i = 0; i < 20; i++) {
      const bytes = new Uint8Array(1 + ((i * 7919) % 65536));
      for (let j = 0; j < bytes.length; j++) bytes[j] = (i + j * 31) & 255;
      work.push(expectValue("soak_echo", bytes.buffer, (back) => back instanceof ArrayBuffer &&
        back.byteLength === bytes.length && new Uint8Array(back).every((b, j) => b === bytes[j])));
    }
    for (let i = 0; i < 10; i++) work.push(expectError("soak_fail", {}, "the soak's failing command failed"));
    for (let i = 0; i < 5; i++) work.push(expectError("no_such_command", {}, "Command no_such_command not found"));
    const content = ("line " + cycle + " ✓\n").repeat(5000);
    const relative = "soak-" + cycle + ".txt";
    work.push((async () => {
      await expectValue("write_local_file", { root: plan.folder, relative, content }, () => true);
      await expectValue("read_local_file", { root: plan.folder, relative }, (text) => text === content);
      await expectValue("read_local_file_preview", { root: plan.folder, relative },
        (bytes) => bytes instanceof ArrayBuffer && new TextDecoder().decode(bytes) === content);
      await expectError("read_local_file", { root: plan.folder, relative: "../outside.txt" }, "path leaves the assigned folder");
    })());
    const tag = "cycle-" + cycle;
    report.eventsExpected += 2 * plan.events;
    work.push((async () => {
      await expectValue("soak_emit", { tag, count: plan.events }, () => true);
      await waitFor(() => (seen.get(tag) || 0) >= 2 * plan.events, "the burst's events");
    })());
    work.push(terminalBurst(cycle));
    await Promise.all(work);
  }

  async function soak() {
    while (!ipc() || document.readyState !== "complete") await sleep(50);
    await sleep(plan.settleMs);  // the interface's own start-up calls
    listenOnce();
    for (let cycle = 1; cycle <= plan.cycles; cycle++) {
      await burst(cycle);
      await call("soak_mark", { cycle });
      report.cycles = cycle;
      await sleep(plan.quietMs);  // nothing at all is called now
    }
    await waitFor(() => report.answered === report.calls, "every answer");
    await ipc().invoke("soak_report", report);
  }
  soak().catch((error) => ipc().invoke("soak_report", { ...report, failures: [...report.failures, String(error)] }));
})();
)js";

// How long the soak runs. `main` uses both values three times: in the plan given to the page, in
// the time budget and in the closing summary.
struct Options {
  int cycles = 5;
  int quiet_seconds = 20;
};

// Flags are read in pairs of name and value. An unknown flag is skipped together with its value,
// and a last flag without a value is ignored because the loop needs `i + 1 < argc`.
Options read_options(int argc, char** argv) {
  Options options;
  // Zero stands for "no time given". The time is applied after the loop, so `--minutes` wins over
  // `--cycles` whichever comes first, and it uses the final quiet spell: 60 minutes with 20 s of
  // quiet gives 3600 / 24 = 150 cycles. A time too short for one cycle still plans one.
  double minutes = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--cycles")
      options.cycles = std::atoi(argv[i + 1]);
    else if (flag == "--quiet")
      options.quiet_seconds = std::atoi(argv[i + 1]);
    else if (flag == "--minutes")
      minutes = std::atof(argv[i + 1]);
  }
  // A burst takes a few seconds beside its quiet spell.
  if (minutes > 0) options.cycles = std::max(1, static_cast<int>(minutes * 60 / (options.quiet_seconds + 4)));
  return options;
}

// The kernel's own count for this process alone; child processes are not in it. Gives 0 when the
// status file cannot be opened or holds no such line.
long resident_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status)) {
    // `sscanf` returns 1 only for the line that starts with "VmRSS:", so every other line falls
    // through to the next read.
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// `pattern` must end in "XXXXXX": `mkdtemp` overwrites those letters in place with the name it
// picked, which is why it works on a copy. Without a folder there is nothing to run in, so a
// failure ends the program.
std::string make_folder(const std::string& pattern) {
  std::string path = pattern;
  if (!mkdtemp(path.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return path;
}

}  // namespace

// The order matters: the environment first, then the application, then the commands and the page
// script, then the time limit, and only then the run. The verdict is reached inside `soak_report`
// while the run goes on, and is read here after it has ended.
int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  // A profile and a folder of its own, so that nothing of the user's is touched and no folder is open.
  const std::string home = make_folder("/tmp/tavelorn-soak-XXXXXX");
  // The root that the page's terminals and file calls are given. It lies inside `home`, so
  // removing `home` at the end takes it along, and the page's "../outside.txt" would point into
  // `home`.
  const std::string folder = home + "/folder";
  std::filesystem::create_directory(folder);
  // Set before the application is built and before this function starts a thread: GLib keeps the
  // XDG folders it first looks up, and changing the environment while other threads read it is
  // undefined.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    setenv(name, home.c_str(), 1);

  // Must outlive the run, since `app` refers into it and the commands below capture that
  // reference.
  shell::BuiltApplication program = shell::build_application();
  host::Application& app = program.app();
  // Sends arguments back in the form they came in: raw bytes as raw bytes, JSON as JSON. The page
  // compares the JSON as text, so members must return in the order they were sent (z before a, b
  // before a).
  app.router().add_command("soak_echo", [](host::Invocation call) {
    if (auto* bytes = std::get_if<host::Bytes>(&call.args)) return call.reply.resolve_bytes(*bytes);
    call.reply.resolve(std::get<host::Json>(call.args));
  });
  // The page compares this message in full, so a change here needs the same change in the driver
  // script.
  app.router().add_command(
      "soak_fail", [](host::Invocation call) { call.reply.reject("the soak's failing command failed"); });
  // Events come from a worker thread, as terminal output and run events do.
  app.router().add_command("soak_emit", [&app](host::Invocation call) {
    // Copied, because the thread below goes on after this handler has returned and `call` is gone.
    const host::Json args = std::get<host::Json>(call.args);
    std::thread([&app, args, reply = call.reply] {
      const std::string tag = args.value("tag", "");
      // Two events a round: a count of 200 gives 400, the `2 * plan.events` that the page adds to
      // its expected number.
      for (int i = 0; i < args.value("count", 0); ++i) {
        app.events().emit("soak-event", host::Json{{"tag", tag}, {"n", i}});
        // 255 can never occur in UTF-8, so bytes handled as text on the way would arrive changed.
        // The page checks for three bytes with 255 in the middle.
        app.events().emit("soak-bytes", host::Json{{"tag", tag}, {"data", host::Json::binary({0, 255, 7})}});
      }
      // Answered after the last emit. The page still counts the events by tag, so it does not rely
      // on the answer arriving behind them.
      reply.resolve(nullptr);
    }).detach();
  });

  // The program's resident memory after the first burst and after the last, to show growth.
  long first_kib = 0, last_kib = 0;
  // The page calls this after each burst and before its quiet spell. With a single cycle both
  // figures are the same reading.
  app.router().add_command("soak_mark", [&](host::Invocation call) {
    const long kib = resident_kib();
    if (std::get<host::Json>(call.args).value("cycle", 0) == 1) first_kib = kib;
    last_kib = kib;
    call.reply.resolve(nullptr);
  });

  // Stays false unless a report arrives, so a window closed early counts as a failure.
  bool passed = false;
  app.router().add_command("soak_report", [&](host::Invocation call) {
    const host::Json report = std::get<host::Json>(call.args);
    // The fallbacks differ on purpose: with both counts missing, -1 is compared with -2 and the
    // check fails instead of passing on two absent values.
    passed = report.value("cycles", 0) == options.cycles &&
             report.value("failures", host::Json::array()).empty() &&
             report.value("calls", -1) == report.value("answered", -2) &&
             report.value("events", -1) == report.value("eventsExpected", -2);
    std::printf("window soak: %s\n", report.dump().c_str());
    // The time limit below ends the process with `_Exit`, which need not write out buffered
    // output, so the report is flushed at once.
    std::fflush(stdout);
    call.reply.resolve(nullptr);
    // Closing the window is what ends the run after a report. It is posted to the main loop, where
    // GTK calls belong, and skipped when there is no window.
    host::on_main_loop([&app] {
      if (GtkWindow* window = app.main_window()) gtk_window_close(window);
    });
  });

  std::string driver(kDriver);
  // The names are those the driver reads from `plan`. Times are in milliseconds, so 20 s of quiet
  // becomes 20000.
  const host::Json plan{{"cycles", options.cycles},
                        {"quietMs", options.quiet_seconds * 1000},
                        {"settleMs", 5000},
                        {"events", 200},
                        {"folder", folder}};
  // 8 is the length of "__PLAN__". JSON is also a valid JavaScript literal, so the dumped plan can
  // stand there unquoted. Should the marker be missing from the script, `replace` throws.
  driver.replace(driver.find("__PLAN__"), 8, plan.dump());
  app.add_page_script(std::move(driver));

  // A page that stops reporting (or a window that never shows) fails the run rather than hanging it.
  const auto budget = std::chrono::seconds(120 + options.cycles * (options.quiet_seconds + 60));
  // With the defaults the limit is 120 + 5 * (20 + 60) = 520 s. The thread is never joined: when
  // `main` returns first, it ends with the process.
  std::thread([budget] {
    std::this_thread::sleep_for(budget);
    std::fprintf(stderr, "window soak: no report within %lld s\n", static_cast<long long>(budget.count()));
    // Ends the process from this thread without destructors or exit handlers, so it works even
    // while the main thread is stuck.
    std::_Exit(1);
  }).detach();

  const auto started = std::chrono::steady_clock::now();
  // Blocks until the application has ended; the commands above write `passed` and the memory
  // figures meanwhile.
  const int status = shell::run(program, {});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  // Only after the run, as the program's profile and the page's files live in there until then.
  testing::remove_folder(home);
  std::printf(
      "window soak: %d cycles of %d s quiet in %lld s; resident memory %.1f MB after the first burst, %.1f "
      "MB "
      "after the last; exit status %d, %s\n",
      options.cycles, options.quiet_seconds, static_cast<long long>(seconds), first_kib / 1024.0,
      last_kib / 1024.0, status, passed ? "passed" : "FAILED");
  // Both must hold: the application ended normally and the page's report passed.
  return status == 0 && passed ? 0 : 1;
}
