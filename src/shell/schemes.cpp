// The private URL schemes: the program's own and the app scheme that serves the pages.
#include <libsoup/soup.h>

#include "lib/policy.h"
#include "shell/internal.h"
#include "util/fs.h"

namespace shell {

namespace {

// Hooks private URL schemes into WebKit and turns a handler's SchemeResponse into WebKit's reply.
// register_schemes gives each scheme its own SchemeData, which on_scheme_request gets back with a
// request. A `now` handler is answered before that callback returns; otherwise `later` gets a
// function that brings the reply back to the main thread. Both ways end in finish.
struct SchemeData {
  ShellApp* app;
  Scheme scheme;
};

// The body is copied into the GBytes and the stream keeps its own reference to them, so `r` may go
// away afterwards. `headers` is not released here because the response takes it over.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, r.status, r.status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* sd = static_cast<SchemeData*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw && *raw ? raw : "/";
  if (sd->scheme.now) {
    finish(request, sd->scheme.now(*sd->app, path));
    return;
  }
  // Keeps the request alive until the posted task has finished it and dropped this reference,
  // which is why `respond` must be called exactly once.
  g_object_ref(request);
  ShellApp* app = sd->app;
  auto respond = [app, request](SchemeResponse r) {
    // Answered on the main thread, whichever thread computed it.
    app->run_on_main([request, r = std::move(r)] {
      finish(request, r);
      g_object_unref(request);
    });
  };
  sd->scheme.later(*app, path, respond);
}

// Early returns leave the default status 404. A bad escape decodes to null and so to an empty
// path: "/a%20b" looks up "/a b", while "/%zz" is a 404.
SchemeResponse serve_page(ShellApp& app, const std::string& path) {
  SchemeResponse r;
  gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  std::string p = decoded ? decoded : "";
  g_free(decoded);
  if (p.empty() || util::has_nul(p) || !app.options.assets) return r;
  auto asset = app.options.assets(p);
  if (!asset) return r;
  r.status = 200;
  r.headers = {{"Content-Type", asset->content_type}};
  r.body = std::move(asset->bytes);
  return r;
}

}  // namespace

void register_schemes(ShellApp& app) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  auto add = [&](Scheme scheme) {
    // Copied first, because `scheme` is moved from in the next call and the name is still needed
    // after it.
    std::string name = scheme.name;
    webkit_web_context_register_uri_scheme(app.context, name.c_str(), on_scheme_request,
                                           new SchemeData{&app, std::move(scheme)},
                                           [](gpointer d) { delete static_cast<SchemeData*>(d); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  };
  for (auto& s : app.options.schemes) add(s);
  add(Scheme{korv_lib::APP_SCHEME, [](commands::App& a, const std::string& p) {
               return serve_page(static_cast<ShellApp&>(a), p);
             }, nullptr});
}

}  // namespace shell
