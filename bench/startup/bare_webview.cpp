// The floor of the start-up benchmark: a bare WebKitGTK window that loads the same built
// page from the same scheme and memory, with nothing else of the program around it.
// Prints the wall time of the page's first contentful paint (ms since the epoch) and exits.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "config/app_config.hpp"
#include "host/assets.hpp"
#include "host/page_scripts.hpp"

// A page request on the tessellon scheme is answered from the embedded assets by on_request, while
// a script injected at document start reports the first paint to on_paint, which prints the value
// and ends the main loop. The main function wires these together before it loads the page. The
// policy string has to be filled in before that load, because on_request passes it along for each
// asset it serves.
const host::EmbeddedAssets& tessellon_page_assets();

namespace {

std::string g_policy;

void on_request(WebKitURISchemeRequest* request, gpointer) {
  auto asset = host::serve(tessellon_page_assets(), webkit_uri_scheme_request_get_path(request), g_policy);
  // A path with no asset must still finish the request, here with an error, or the load would stay
  // pending. The error remains owned here and is freed after the call.
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so that the GBytes can point at its buffer without a copy. The free
  // function deletes the string once the last reference to the bytes is gone, which may be long
  // after this callback returns.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The stream holds its own reference, so this drops only the local one; the size has to be read
  // before it.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  // The response takes ownership of the headers, which is why they are not released below with the
  // response and stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  // Output to a pipe is block buffered, so the flush hands the figure to a waiting reader at once.
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_webview <data folder>\n");
    return 2;
  }
  gtk_init(nullptr, nullptr);
  g_policy = config::content_security_policy();
  // WebKit's stored data and cache stay under the caller's folder: "/tmp/run" gives
  // "/tmp/run/webkit" and "/tmp/run/webkit/cache".
  std::string data = std::string(argv[1]) + "/webkit";
  std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "tessellon", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of a custom scheme are not a secure context by default, and cross-origin requests to it
  // need the CORS registration that follows.
  webkit_security_manager_register_uri_scheme_as_secure(security, "tessellon");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tessellon");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The null entry ends the list; the pattern confines the script to pages of this scheme.
  const char* allow[] = {"tessellon://*/*", nullptr};
  WebKitUserScript* paint = webkit_user_script_new(host::first_paint_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, paint);
  webkit_user_content_manager_register_script_message_handler(content, host::kPaintHandler);
  // The signal detail must equal the registered handler name, so both use the same constant.
  g_signal_connect(content, (std::string("script-message-received::") + host::kPaintHandler).c_str(), G_CALLBACK(on_paint), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  // The context and content manager can be set only at construction, hence g_object_new with
  // properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tessellon://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
