// The page channel of the desktop window: the page's calls read from script messages and routed,
// their answers written as one JSON text and run in the page as calls of its answer, as native
// events are run as calls of its emit.

#include "host/window_channel.hpp"

#include "host/window_scheme.hpp"

namespace tavelorn::host {
namespace {

// Answers travel as one JSON text, which the page runtime parses: script messages re-create
// objects with their keys in another order and lose ArrayBuffers, so neither is trusted to them.
// Raw bytes go as base64. The envelope is written around the value's text, never as a tree.
std::string answer_text(Answer& answer) {
  std::string text;
  if (auto* bytes = std::get_if<Bytes>(&answer)) {
    text.reserve(bytes->size() / 3 * 4 + 32);
    text.append(R"({"ok":true,"bytes":")");
    common::append_base64(text, *bytes);
    text.append("\"}");
  } else if (auto* value = std::get_if<Json>(&answer)) {
    text.append(R"({"ok":true,"value":)");
    text.append(value->dump(-1, ' ', false, Json::error_handler_t::replace));
    text.push_back('}');
  } else if (auto* written = std::get_if<JsonText>(&answer)) {
    text.reserve(written->text.size() + 32);
    text.append(R"({"ok":true,"value":)");
    text.append(written->text);
    text.push_back('}');
  } else {
    text.append(R"({"ok":false,"error":)");
    common::append_json_string(text, std::get<common::Failure>(answer).text);
    text.push_back('}');
  }
  return text;
}

std::string string_property(JSCValue* object, const char* name, bool& present) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  present = jsc_value_is_string(value);
  if (present) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

struct Call {
  std::string name;
  Arguments args;
};

// A call is {id, name, json} with the argument as JSON text, or {id, name, base64} with raw bytes.
// A call without an id cannot be answered, so it is not run; one the host cannot read otherwise is
// answered with a refusal.
std::optional<Call> read_call(JSCValue* message, std::string& id) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  bool present = false;
  id = string_property(message, "id", present);
  if (!present) id.clear();
  std::string name = string_property(message, "name", present);
  if (!present || name.empty()) return std::nullopt;
  if (std::string base64 = string_property(message, "base64", present); present) {
    gsize size = 0;
    guchar* data = g_base64_decode(base64.c_str(), &size);
    Bytes bytes(data, data + size);
    g_free(data);
    return Call{std::move(name), Arguments(std::move(bytes))};
  }
  const std::string json = string_property(message, "json", present);
  if (!present) return std::nullopt;
  Json args = Json::parse(json, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  return Call{std::move(name), Arguments(std::move(args))};
}

// The web view an answer goes to, held weakly from whichever thread answers.
struct AnswerTarget {
  explicit AnswerTarget(WebKitWebView* view) { g_weak_ref_init(&ref, view); }
  ~AnswerTarget() { g_weak_ref_clear(&ref); }
  AnswerTarget(const AnswerTarget&) = delete;
  AnswerTarget& operator=(const AnswerTarget&) = delete;
  GWeakRef ref;
};

}  // namespace

void call_in_page(WebKitWebView* view, const char* body,
                  std::initializer_list<std::pair<const char*, const std::string*>> args,
                  GAsyncReadyCallback done, gpointer data) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, text] : args) {
    // A variant holds only UTF-8; what is not is mended rather than dropped.
    gchar* valid = g_utf8_make_valid(text->data(), static_cast<gssize>(text->size()));
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_take_string(valid));
  }
  // WebKit takes its own reference to the arguments and never sinks a floating one: the call owns the
  // variant, and releases it once WebKit has its copy.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, done,
                                                 data);
  g_variant_unref(arguments);
}

void on_script_message(WebKitUserContentManager*, JSCValue* message, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  std::string id;
  auto call = read_call(message, id);
  if (id.empty() || !impl->web_view) return;  // nobody to answer

  auto target = std::make_shared<AnswerTarget>(impl->web_view);
  Reply answer([target, id](Answer result) {
    on_main_loop([target, id, result = std::move(result)]() mutable {
      auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&target->ref));
      if (!view) return;  // the window is gone, and its page with it
      const std::string text = answer_text(result);
      call_in_page(view, "const ipc = window.__TAVELORN_IPC__; if (ipc && ipc.answer) ipc.answer(id, text);",
                   {{"id", &id}, {"text", &text}});
      g_object_unref(view);
    });
  });
  if (!call) return answer.reject("the page sent a call the host cannot read");

  // Only pages this program served may reach it: one the page navigated to, or a frame's document
  // from elsewhere, may not.
  std::string origin = origin_of(webkit_web_view_get_uri(impl->web_view));
  const bool local =
      origin == config::kAssetOrigin ||
      (impl->context.development && origin == origin_of(impl->context.config.build.dev_url.c_str()));
  impl->router.invoke(Invocation{std::move(call->name), std::move(call->args), std::string(kMainWindow),
                                 std::move(origin), std::move(answer), local});
}

void deliver_event(WebKitWebView* view, const std::string& name, const Json& payload,
                   const common::Hold& hold) {
  std::string byte_keys;
  const std::string text = common::write_event_payload(payload, byte_keys);
  GAsyncReadyCallback done = nullptr;
  common::Hold* kept = nullptr;
  if (hold) {
    kept = new common::Hold(hold);
    done = [](GObject* view, GAsyncResult* result, gpointer data) {
      JSCValue* value =
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
      if (value) g_object_unref(value);
      delete static_cast<common::Hold*>(data);
    };
  }
  call_in_page(view,
               "const ipc = window.__TAVELORN_IPC__; if (ipc) ipc.emit(name, JSON.parse(payload), bytes);",
               {{"name", &name}, {"payload", &text}, {"bytes", &byte_keys}}, done, kept);
}

}  // namespace tavelorn::host
