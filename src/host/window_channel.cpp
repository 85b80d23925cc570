// The page channel of the desktop window: the page's calls read from script messages and routed,
// their answers written as one JSON text, and native events run in the page as calls of its emit.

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
    common::append_json_string(text, std::get<CommandError>(answer).message);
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

// The context the answers are made in: one for the program's life, on the main thread. Holding on
// to a message's own context instead made its script engine be torn down later, from the main loop,
// outside the engine's own bookkeeping, which now and then crashed the program.
JSCContext* reply_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

// A call is {name, json} with the argument as JSON text, or {name, base64} with raw bytes.
std::optional<std::pair<std::string, Arguments>> read_call(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  bool present = false;
  std::string name = string_property(message, "name", present);
  if (!present || name.empty()) return std::nullopt;
  if (std::string base64 = string_property(message, "base64", present); present) {
    gsize size = 0;
    guchar* data = g_base64_decode(base64.c_str(), &size);
    Bytes bytes(data, data + size);
    g_free(data);
    return std::pair{std::move(name), Arguments(std::move(bytes))};
  }
  const std::string json = string_property(message, "json", present);
  if (!present) return std::nullopt;
  Json args = Json::parse(json, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  return std::pair{std::move(name), Arguments(std::move(args))};
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  webkit_script_message_reply_ref(reply);
  Reply answer([reply](Answer result) {
    on_main_loop([reply, result = std::move(result)]() mutable {
      const std::string text = answer_text(result);
      JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
    });
  });

  auto call = read_call(message);
  if (!call) {
    answer.reject("the page sent a call the host cannot read");
    return TRUE;
  }
  // Only pages this program served may reach it: one the page navigated to, or a frame's document
  // from elsewhere, may not.
  std::string origin = origin_of(webkit_web_view_get_uri(impl->web_view));
  const bool local =
      origin == config::kAssetOrigin ||
      (impl->context.development && origin == origin_of(impl->context.config.build.dev_url.c_str()));
  impl->router.invoke(Invocation{std::move(call->first), std::move(call->second), std::string(kMainWindow),
                                 std::move(origin), std::move(answer), local});
  return TRUE;
}

void deliver_event(WebKitWebView* view, const std::string& name, const Json& payload,
                   const common::Hold& hold) {
  std::string byte_keys;
  const std::string text = common::write_event_payload(payload, byte_keys);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text.c_str()));
  g_variant_builder_add(&builder, "{sv}", "bytes", g_variant_new_string(byte_keys.c_str()));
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
  webkit_web_view_call_async_javascript_function(
      view, "const ipc = window.__TAVELORN_IPC__; if (ipc) ipc.emit(name, JSON.parse(payload), bytes);", -1,
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr, done, kept);
}

}  // namespace tavelorn::host
