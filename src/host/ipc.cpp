/*
 * Routes named calls to handlers, sees that each call ends in one answer, and passes native events
 * to subscribers. Router::invoke checks the grants, picks a handler and gives it the Invocation,
 * whose Reply copies share a State that lets the first answer through. EventHub::emit queues a
 * delivery with on_main_loop, and that delivery reaches the listeners through a Shared block owned
 * by both the hub and the queue.
 */
#include "host/ipc.hpp"

#include <glib.h>

#include <atomic>

namespace tavelorn::host {

struct Reply::State {
  Sink sink;
  std::atomic<bool> answered{false};

  // Runs when the last Reply copy goes. The exchange keeps a call that was already answered from
  // getting a second, failing answer.
  ~State() {
    if (!answered.exchange(true) && sink) sink(common::fail(std::string(kUnansweredText)));
  }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Reply::send(Answer answer) const {
  // The exchange reads and sets the flag in one step, so of two threads answering at once just one
  // sees false and reaches the sink.
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(answer));
}

bool Reply::answered() const {
  return state_->answered.load();
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void Router::add_command(std::string name, CommandHandler handler) {
  // Adding a name a second time replaces its earlier handler.
  commands_.insert_or_assign(std::move(name), std::move(handler));
}

void Router::set_fallback(CommandHandler handler) {
  fallback_ = std::move(handler);
}

void Router::invoke(Invocation invocation) const {
  // The check comes before the lookup, so a refused call gets the refusal's text even if no
  // command has that name.
  if (authority_) {
    if (auto refusal =
            config::check_command_access(*authority_, invocation.name, invocation.window, invocation.local)) {
      return invocation.reply.reject(std::move(*refusal));
    }
  }
  const CommandHandler* handler = nullptr;
  if (const auto found = commands_.find(invocation.name); found != commands_.end()) {
    handler = &found->second;
  } else if (fallback_) {
    handler = &fallback_;
  } else {
    return invocation.reply.reject(command_not_found_text(invocation.name));
  }
  // A handler that throws fails its own call; the reply is kept aside because the handler takes
  // the invocation. A call the handler answered before it threw keeps that answer.
  const Reply reply = invocation.reply;
  try {
    (*handler)(std::move(invocation));
  } catch (const std::exception& error) {
    // If the handler had already answered, send drops this rejection.
    reply.reject(error.what());
  } catch (...) {
    reply.reject(std::string(kHandlerFailedText));
  }
}

// Shared with the deliveries still queued on the main loop, so that they never outlive it.
struct EventHub::Shared {
  std::mutex mutex;
  bool closed = false;
  int next_id = 1;
  std::vector<std::pair<int, std::shared_ptr<TransportListener>>> listeners;

  // Copies the listeners under the lock and calls them after releasing it, so a listener may
  // subscribe or unsubscribe without deadlocking on the mutex. The shared pointers keep a listener
  // alive if it is removed meanwhile; it still gets this event.
  void deliver(const std::string& name, const Json& payload, const common::Hold& hold) {
    std::vector<std::shared_ptr<TransportListener>> current;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      for (const auto& entry : listeners) current.push_back(entry.second);
    }
    for (const auto& listener : current) (*listener)(name, payload, hold);
  }
};

EventHub::EventHub() : shared_(std::make_shared<Shared>()) {}

EventHub::~EventHub() {
  std::lock_guard lock(shared_->mutex);
  // Queued deliveries still own the Shared block and run later; this flag makes them return
  // without calling anyone.
  shared_->closed = true;
  shared_->listeners.clear();
}

int EventHub::subscribe(Listener listener) {
  return subscribe_transport(
      [listener = std::move(listener)](const std::string& name, const Json& payload, const common::Hold&) {
        listener(name, payload);
      });
}

int EventHub::subscribe_transport(TransportListener listener) {
  std::lock_guard lock(shared_->mutex);
  // Ids count up and are not handed out again, so unsubscribing an old id cannot remove a newer
  // listener.
  const int id = shared_->next_id++;
  shared_->listeners.emplace_back(id, std::make_shared<TransportListener>(std::move(listener)));
  return id;
}

void EventHub::unsubscribe(int id) {
  std::lock_guard lock(shared_->mutex);
  std::erase_if(shared_->listeners, [id](const auto& entry) { return entry.first == id; });
}

void EventHub::emit(std::string name, Json payload, common::Hold hold) {
  // Captures the shared block, not the hub itself, which may be gone by the time this runs. The
  // hold lives as long as the queued function.
  on_main_loop([shared = shared_, name = std::move(name), payload = std::move(payload),
                hold = std::move(hold)] { shared->deliver(name, payload, hold); });
}

void on_main_loop(std::function<void()> function) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where busy default-priority sources could keep them
  // waiting. Sources of equal priority run in the order they were attached, which keeps events in
  // order.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* boxed = new std::function<void()>(std::move(function));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  // The context now holds its own reference; the source and its boxed function go once the
  // callback has returned G_SOURCE_REMOVE.
  g_source_unref(source);
}

}  // namespace tavelorn::host
