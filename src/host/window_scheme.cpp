// The asset scheme of the desktop window: each request decoded from the embedded assets (or read from
// an installed font's file) on a worker thread and answered with its type and, for pages, the page
// policy; other hosts are refused.

#include "host/window_scheme.hpp"

#include <gio/gio.h>

#include <optional>

#include "host/asset_server.hpp"

namespace tavelorn::host {
namespace {

// Read on a worker thread; answered on the main thread from what it holds alone, since the application
// may have gone by then.
struct AssetJob {
  Application::Impl* impl;          // on the worker thread only, which the application waits for as it goes
  WebKitURISchemeRequest* request;  // owned reference
  std::string path;
  std::optional<ServedAsset> served;
  std::optional<std::string> page_policy;  // for a page
};

void finish_asset_request(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  if (!job->served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", job->path.c_str());
    webkit_uri_scheme_request_finish_error(job->request, error);
    g_error_free(error);
    return;
  }
  ServedAsset& served = *job->served;
  auto* body_vector = new Bytes(std::move(served.body));
  GBytes* body = g_bytes_new_with_free_func(
      body_vector->data(), body_vector->size(), [](gpointer data) { delete static_cast<Bytes*>(data); },
      body_vector);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  if (job->page_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", job->page_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(job->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto* job = new AssetJob{impl, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                           webkit_uri_scheme_request_get_path(request) ?: "", std::nullopt, std::nullopt};
  if (origin_of(webkit_uri_scheme_request_get_uri(request)) != config::kAssetOrigin) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown asset host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(job->request);
    delete job;
    return;
  }
  // Decoding a large bundle takes a while: keep it off the main thread.
  impl->asset_jobs.add();
  GTask* task = g_task_new(nullptr, nullptr, finish_asset_request, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) {
    auto* job = static_cast<AssetJob*>(data);
    g_object_unref(job->request);
    delete job;
  });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer task_data, GCancellable*) {
    auto* job = static_cast<AssetJob*>(task_data);
    Application::Impl& impl = *job->impl;
    if (!job->path.starts_with(kInstalledFontsPath)) {
      job->served = serve_asset(*impl.context.assets, job->path);
    } else if (auto font = impl.page_fonts.read(job->path)) {
      job->served = ServedAsset{job->path, std::move(font->first), std::move(font->second), {}};
    }
    if (job->served && job->served->key.ends_with(".html")) {
      job->page_policy = served_page_policy(impl.context, job->served->policy_hashes);
    }
    impl.asset_jobs.done();
  });
  g_object_unref(task);
}

std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  if (const char* host = g_uri_get_host(parsed)) {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

}  // namespace tavelorn::host
