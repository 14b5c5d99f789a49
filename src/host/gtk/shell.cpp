// The WebKitGTK backend: the event loop, windows by label, the page origin, the channel
// and the automation hooks. The only file that talks to GTK and WebKit.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "host/app.hpp"
#include "host/assets.hpp"
#include "host/call_bodies.hpp"
#include "host/capture_permission.hpp"
#include "host/command_thread.hpp"
#include "host/downloads.hpp"
#include "host/drops.hpp"
#include "host/page_scripts.hpp"
#include "host/pointer_rules.hpp"
#include "host/test_hooks.hpp"
#include "host/ui.hpp"
#include "platform/dialogs.hpp"
#include "platform/paths.hpp"

namespace host::ui {

namespace {

constexpr const char* kScheme = "tessellon";
constexpr const char* kOrigin = "tessellon://localhost";

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool handed_to_automation = false;
  GdkEvent* last_press = nullptr;  // the view's last button press, for move drags
  int width = 0, height = 0, x = 0, y = 0;
  bool dragging = false;  // a drag is over the view
  bool dropping = false;  // the drop's data is on its way
  std::vector<std::string> drag_paths;  // the files of the drag over the view, once its data came
  bool tooltip_out_of_date = false;  // the page moved its titled element from under the pointer
  std::set<long long> close_listeners;  // the page's listeners for "window:close-requested"
  guint close_timer = 0;  // armed while the page is asked to close its window
  ~Window() {
    if (last_press != nullptr) gdk_event_free(last_press);
  }
};


struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
};

App* g_app = nullptr;
std::thread::id g_ui_thread;
std::atomic<bool> g_loop_ended{false};
int g_status = 0;
bool g_exit_armed = false;
bool g_ready_done = false;
WebKitWebContext* g_context = nullptr;
std::string g_invoke_key;
std::map<std::string, std::unique_ptr<Window>> g_windows;
int g_automation_windows = 0;

std::mutex g_waiters_mu;
std::set<std::shared_ptr<Waiter>> g_waiters;

std::string random_key() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) {
    unsigned v = rd();
    key.push_back(hex[v & 15]);
    key.push_back(hex[(v >> 4) & 15]);
  }
  return key;
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool is_own_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string u = uri;
  return u.rfind(std::string(kOrigin) + "/", 0) == 0;
}

Window* find(const std::string& label) {
  auto it = g_windows.find(label);
  return it == g_windows.end() ? nullptr : it->second.get();
}

const char* label_of(GtkWidget* widget) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tessellon-label"));
}

// ---- the page origin ----

void finish_with(WebKitURISchemeRequest* request, ServedAsset asset) {
  auto* body = new std::string(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.mime.c_str());
  if (asset.csp) soup_message_headers_append(headers, "Content-Security-Policy", asset.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- long call texts sent beside their call ----

void refuse_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The window whose web view made the request, when it shows one of our pages.
const Window* own_page_window(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  for (const auto& [label, w] : g_windows)
    if (w->view == view) return is_own_page(webkit_web_view_get_uri(view)) ? w.get() : nullptr;
  return nullptr;
}

// UI thread. A POST of a text or of bytes from one of our pages, with this run's invoke key
// and the ticket its call names: the body is read on a thread of its own (WebKit hands it
// over whole; copying megabytes out of it would hold up the UI thread) and handed to the call.
void on_call_body(WebKitURISchemeRequest* request) {
  const Window* window = own_page_window(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers != nullptr ? soup_message_headers_get_one(headers, kCallBodyKeyHeader) : nullptr;
  const char* ticket = headers != nullptr ? soup_message_headers_get_one(headers, kCallBodyTicketHeader) : nullptr;
  const bool more = headers != nullptr && soup_message_headers_get_one(headers, kCallBodyMoreHeader) != nullptr;
  if (window == nullptr || key == nullptr ||
      !constant_time_equal(key, g_invoke_key) || ticket == nullptr || !call_bodies::is_ticket(ticket)) {
    refuse_request(request, "The call was refused.");
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  g_object_ref(request);
  std::thread([request, body, label = window->label, page = call_bodies::page_of(window->label),
               ticket = std::string(ticket), more] {
    std::string text;
    bool read = true;
    if (body != nullptr) {
      char buffer[1 << 16];
      for (;;) {
        gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) {
          read = n == 0;
          break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
      }
      g_object_unref(body);
    }
    call_bodies::arrive(label, page, ticket, read ? std::optional<std::string>(std::move(text)) : std::nullopt, more);
    const bool posted = post([request, read] {
      if (read) finish_with(request, {.key = "", .mime = "text/plain", .body = "", .csp = std::nullopt});
      else refuse_request(request, "The call's text could not be read.");
      g_object_unref(request);
    });
    (void)posted;  // the loop has ended: the page is gone with it
  }).detach();
}

// UI thread. A GET of a reply part by the page it was kept for, with its ticket in a header
// (kept out of the address, which the page's own scripts can read back from its resource
// timings). The part is handed over once, without a copy.
void on_reply_part(WebKitURISchemeRequest* request) {
  const Window* window = own_page_window(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* ticket = headers != nullptr ? soup_message_headers_get_one(headers, kCallBodyTicketHeader) : nullptr;
  std::optional<call_bodies::ReplyPart> part;
  if (window != nullptr && ticket != nullptr)
    part = call_bodies::redeem_reply_part(window->label, ticket);
  if (!part) {
    refuse_request(request, "The reply was refused.");
    return;
  }
  const char* mime = part->bytes ? "application/octet-stream" : "text/plain; charset=utf-8";
  finish_with(request, {.key = "", .mime = mime, .body = std::move(part->body), .csp = std::nullopt});
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) == "POST") {
    if (path == kCallBodyPath) on_call_body(request);
    else refuse_request(request, "The call was refused.");
    return;
  }
  if (path == kReplyPartPath) {
    on_reply_part(request);
    return;
  }
  const auto& ctx = g_app->context();
  std::optional<ServedAsset> asset;
  if (g_app->automation() && path.rfind(test_hooks::kTestPrefix, 0) == 0) {
    asset = test_hooks::generated_asset(path);
    if (!asset) asset = serve(test_hooks::test_assets(), path, ctx.config.csp);
    if (asset && asset->key == "/index.html") asset.reset();  // no fallback inside the test folder
  }
  if (!asset && g_app->assets() != nullptr)
    asset = serve(*g_app->assets(), path,
                  g_app->automation() ? test_hooks::automation_policy(ctx.config.csp) : ctx.config.csp);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_with(request, std::move(*asset));
}

// ---- the channel ----

// Calls are read (parsed, their key checked) and dispatched here, in the order they came:
// a workspace save is megabytes of JSON, and parsing it on the UI thread would hold up the
// replies and events of every other call meanwhile.
CommandThread& channel_reader() {
  static auto* reader = new CommandThread();
  return *reader;
}

gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!is_own_page(webkit_web_view_get_uri(window->view))) {
    webkit_script_message_reply_return_error_message(reply, "The call came from a page that is not the program's own.");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "The call was not understood.");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Both answers go back through the UI thread, which owns the page's objects.
  auto answer = [reply, js](std::string text) {
    bool posted = post([reply, js, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
    (void)posted;  // the loop has ended: the page is gone with it
  };
  auto refuse = [reply, js](const char* why) {
    bool posted = post([reply, js, why] {
      webkit_script_message_reply_return_error_message(reply, why);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
    (void)posted;
  };
  channel_reader().post([text, label = window->label, page = call_bodies::page_of(window->label), answer, refuse] {
    // Once the loop has ended the pages are gone and nothing more is started.
    if (g_loop_ended) {
      g_free(text);
      return;
    }
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
        !constant_time_equal(message["key"].get<std::string>(), g_invoke_key)) {
      refuse("The call was refused.");
      return;
    }
    // The page could not send a text its call names: the call waiting for it is refused.
    if (message.contains("failed")) {
      if (message["failed"].is_string()) call_bodies::fail(label, page, message["failed"].get<std::string>());
      answer(channel_reply_text(CommandResult::success(), label, page));
      return;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
      refuse("The call names no command.");
      return;
    }
    Call call;
    call.window = label;
    call.cmd = message["cmd"].get<std::string>();
    if (message.contains("args") && message["args"].is_object()) call.args = std::move(message["args"]);
    else call.args = nlohmann::json::object();
    // Long texts travel beside the call (see on_call_body); it names each argument's ticket,
    // and the body that needs them waits for them.
    if (message.contains("bodies")) {
      const auto& bodies = message["bodies"];
      if (!bodies.is_object()) {
        refuse("The call was refused.");
        return;
      }
      for (const auto& [name, ticket] : bodies.items()) {
        if (!ticket.is_string() || !call_bodies::is_ticket(ticket.get<std::string>())) {
          refuse("The call was refused.");
          return;
        }
        call.bodies[name] = ticket.get<std::string>();
      }
      call.page = page;
    }
    // Those of them that are raw bytes.
    if (message.contains("byteBodies")) {
      const auto& names = message["byteBodies"];
      if (!names.is_array()) {
        refuse("The call was refused.");
        return;
      }
      for (const auto& name : names) {
        if (!name.is_string() || !call.bodies.contains(name.get<std::string>())) {
          refuse("The call was refused.");
          return;
        }
        call.byte_bodies.insert(name.get<std::string>());
      }
    }
    g_app->dispatch(std::move(call), [answer, label, page](const CommandResult& result) {
      answer(channel_reply_text(result, label, page));
    });
  });
  return TRUE;
}

// ---- windows ----

// A new page in the window: the calls of the page before it wait for no more texts.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<Window*>(data);
  call_bodies::forget_page(w->label);
  w->close_listeners.clear();
}

void arm_check_last_window() {
  if (g_exit_armed && g_windows.empty() && !g_loop_ended) quit(0);
}

void on_window_destroy(GtkWidget* widget, gpointer) {
  const char* label = label_of(widget);
  if (label == nullptr) return;
  std::string name = label;
  if (Window* w = find(name); w != nullptr && w->close_timer != 0) g_source_remove(std::exchange(w->close_timer, 0));
  g_app->notify_window(name, WindowEvent::Destroyed);
  call_bodies::forget_page(name);
  g_windows.erase(name);
  arm_check_last_window();
}

// How long a page that listens for "window:close-requested" has to close its window itself
// (say, after writing what the learner typed) before the window closes regardless.
constexpr guint kCloseAnswerMs = 5000;

gboolean close_unanswered(gpointer data) {
  if (Window* w = find(static_cast<const char*>(data))) {
    w->close_timer = 0;
    gtk_widget_destroy(w->window);
  }
  return G_SOURCE_REMOVE;
}

// The window manager's close (its button, Alt+F4): a page that listens is asked first and
// closes the window when it is ready; others close at once.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  const char* label = label_of(widget);
  Window* w = label != nullptr ? find(label) : nullptr;
  if (w == nullptr || w->close_listeners.empty()) return FALSE;
  if (w->close_timer == 0) {
    deliver_event("window:close-requested", nullptr, w->label);
    w->close_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kCloseAnswerMs, close_unanswered, g_strdup(label), g_free);
  }
  return TRUE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
  const char* label = label_of(widget);
  if (label == nullptr) return FALSE;
  g_app->notify_window(label, WindowEvent::Moved);
  if (Window* w = find(label)) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    if (width != w->width || height != w->height) {
      w->width = width;
      w->height = height;
      deliver_event("window:resized", {{"width", width}, {"height", height}}, label);
    }
    if (x != w->x || y != w->y) {
      w->x = x;
      w->y = y;
      deliver_event("window:moved", {{"x", x}, {"y", y}}, label);
    }
  }
  return FALSE;
}

// The edge band of a frameless window: which edge a point of the view lies on, if any.
std::optional<Edge> edge_at(Window* w, double x, double y) {
  GtkWindow* win = GTK_WINDOW(w->window);
  if (gtk_window_get_decorated(win) || !gtk_window_get_resizable(win)) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (gdk != nullptr && (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0)
    return std::nullopt;
  return host::edge_at(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(w->view)),
                       gtk_widget_get_allocated_height(GTK_WIDGET(w->view)));
}

GdkWindowEdge gdk_edge(Edge edge) {
  switch (edge) {
    case Edge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case Edge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case Edge::north: return GDK_WINDOW_EDGE_NORTH;
    case Edge::south: return GDK_WINDOW_EDGE_SOUTH;
    case Edge::west: return GDK_WINDOW_EDGE_WEST;
    case Edge::east: return GDK_WINDOW_EDGE_EAST;
  }
  return GDK_WINDOW_EDGE_NORTH;
}

gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    if (auto edge = edge_at(w, event->x, event->y)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(w->window), gdk_edge(*edge), static_cast<int>(event->button),
                                   static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
      return TRUE;
    }
  }
  if (w->last_press != nullptr) gdk_event_free(w->last_press);
  w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

gboolean on_view_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The pointer moved: the web view looks under it again and sets the tooltip itself.
  if (!event->send_event) w->tooltip_out_of_date = false;
  auto edge = edge_at(w, event->x, event->y);
  if (!edge) return FALSE;
  static const std::map<Edge, const char*> cursors = {
      {Edge::north_west, "nw-resize"}, {Edge::north_east, "ne-resize"}, {Edge::south_west, "sw-resize"},
      {Edge::south_east, "se-resize"}, {Edge::north, "n-resize"},       {Edge::south, "s-resize"},
      {Edge::west, "w-resize"},        {Edge::east, "e-resize"}};
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk != nullptr) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursors.at(*edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
  }
  return page_sees_motion(*edge) ? FALSE : TRUE;
}

// Right-clicks: our pages draw their own menus; WebKit's menu opens only on editable content.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  bool editable = hit != nullptr && webkit_hit_test_result_context_is_editable(hit);
  return web_view_menu_allowed({.editable = editable}) ? FALSE : TRUE;
}

// A page's file input: the choice goes through the program's own dialogs (so the tests'
// scripted answers reach it). The dialog is asked for on a thread of its own, since the
// desktop's dialog waits for the user and the UI thread never waits; one file at most.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  g_object_ref(request);
  std::thread([request] {
    std::optional<std::filesystem::path> chosen = platform::dialogs().open_file("Choose a file");
    const bool posted = post([request, chosen] {
      if (chosen) {
        const std::string path = chosen->string();
        const gchar* files[] = {path.c_str(), nullptr};
        webkit_file_chooser_request_select_files(request, files);
      } else {
        webkit_file_chooser_request_cancel(request);
      }
      g_object_unref(request);
    });
    // The loop has ended: the request goes with the program.
    (void)posted;
  }).detach();
  return TRUE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer) {
  if (const char* label = label_of(widget)) g_app->notify_window(label, WindowEvent::StateChanged);
  return FALSE;
}

// ---- drops ----
// The paths of dropped files are read from GTK's drag data before WebKit handles the drop;
// the page hears enter, over, drop (with the paths) and leave. WebKit asks for the data when the
// drag enters and uses that copy for the drop, so the paths are kept from then on; a drop that
// comes before its data is reported when the data arrives (and left to WebKit as well).

std::vector<std::string> dragged_paths(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  if (char** uris = gtk_selection_data_get_uris(selection)) {
    for (char** uri = uris; *uri != nullptr; ++uri) {
      if (char* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  return paths;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* event = w->dragging ? "webview:drag-over" : "webview:drag-enter";
  if (!w->dragging) {
    // Each entry brings its data again; a drop of no files is no longer awaited.
    w->drag_paths.clear();
    w->dropping = false;
  }
  w->dragging = true;
  deliver_event(event, {{"position", {{"x", x}, {"y", y}}}}, w->label);
  return FALSE;  // WebKit decides what the drop does in the page
}

// GTK also emits this just before "drag-drop": the paths stay for the drop.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->dropping) deliver_event("webview:drag-leave", nullptr, w->label);
  w->dragging = false;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->dragging = false;
  if (w->drag_paths.empty()) {
    w->dropping = true;
    return FALSE;
  }
  // Dropped files are the shell's alone: WebKit would type their addresses into the text field
  // under the pointer, or open them. It hears the drag leave instead.
  report_drop(*g_app, w->label, std::exchange(w->drag_paths, {}), x, y);
  gtk_drag_finish(context, TRUE, FALSE, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::vector<std::string> paths = dragged_paths(selection);
  if (!w->dropping) {
    // WebKit asks for each of the drag's types; only the list of files names paths.
    if (!paths.empty()) w->drag_paths = std::move(paths);
    return;
  }
  // The drop waits for the list of files among the types WebKit asks for.
  if (paths.empty()) return;
  w->dropping = false;
  report_drop(*g_app, w->label, paths, x, y);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  gtk_widget_destroy(window->window);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string u = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // New windows are the program's own business; links go to the system's programs.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  bool allowed = is_own_page(u.c_str()) || u.rfind("about:", 0) == 0 || u.rfind("data:", 0) == 0 ||
                 u.rfind("blob:", 0) == 0;
  if (!allowed) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A page's print request answered through the platform's print dialog.
class ViewPrintJob : public platform::PrintJob {
 public:
  ViewPrintJob(WebKitWebView* view, WebKitPrintOperation* operation) : view_(view), operation_(operation) {}
  // The dialog is left to WebKit when the request came from a page: run from here, WebKit
  // prints the window's main page even when a frame inside it asked.
  void run_dialog() override { wants_dialog_ = true; }
  void print_to_pdf(const std::filesystem::path& file) override {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation_, settings);
    g_object_unref(settings);
    // WebKit lets go of the operation when the signal returns; printing goes on after that.
    g_object_ref(operation_);
    g_signal_connect(operation_, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) { g_object_unref(op); }),
                     nullptr);
    webkit_print_operation_print(operation_);
  }
  bool wants_dialog() const { return wants_dialog_; }
  void show_dialog() {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    webkit_print_operation_run_dialog(operation_, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  }

 private:
  WebKitWebView* view_;
  WebKitPrintOperation* operation_;
  bool wants_dialog_ = false;
};

bool ask_print(WebKitWebView* view, ViewPrintJob& job) {
  const char* title = webkit_web_view_get_title(view);
  platform::dialogs().print(job, title != nullptr ? title : "");
  return job.wants_dialog();
}

// FALSE hands the request back to WebKit, whose own dialog prints the frame that asked.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  ViewPrintJob job(view, operation);
  return ask_print(view, job) ? FALSE : TRUE;
}

// What became of a download the page started, told to the window whose page started it, so
// the page says "Downloaded" only once the file is written, and otherwise why not.
constexpr const char* kDownloadError = "tessellon-download-error";
constexpr const char* kDownloadName = "tessellon-download-name";
constexpr const char* kDownloadEvent = "tessellon-download-finished";

void set_download_error(WebKitDownload* download, const std::string& message) {
  if (g_object_get_data(G_OBJECT(download), kDownloadError) != nullptr) return;
  g_object_set_data_full(G_OBJECT(download), kDownloadError, g_strdup(message.c_str()), g_free);
}

gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  g_object_set_data_full(G_OBJECT(download), kDownloadName, g_strdup(suggested != nullptr ? suggested : ""), g_free);
  auto reserved = downloads::reserve(platform::download_dir(), suggested != nullptr ? suggested : "");
  if (auto* path = std::get_if<std::filesystem::path>(&reserved)) {
    if (gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr)) {
      // The file was made empty for this download a moment ago: it is ours to fill.
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, uri);
      g_free(uri);
      // A download that fails leaves no empty file behind.
      g_object_set_data_full(G_OBJECT(download), "tessellon-reserved", g_strdup(path->c_str()), g_free);
      return TRUE;
    }
    set_download_error(download, "The download could not be saved.");
  } else {
    set_download_error(download, std::get<std::string>(reserved));
  }
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  const auto* file = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "tessellon-reserved"));
  std::error_code ec;
  if (file != nullptr && std::filesystem::file_size(file, ec) == 0 && !ec) std::filesystem::remove(file, ec);
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "";
  set_download_error(download, reason.empty() ? "The download failed." : "The download failed: " + reason);
}

// WebKit emits "finished" after "failed" too, so this is the one place the outcome is told.
void on_download_finished(WebKitDownload* download, gpointer) {
  const auto* error = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadError));
  const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadName));
  const auto* file = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "tessellon-reserved"));
  nlohmann::ordered_json payload = {{"name", name != nullptr ? name : ""},
                                    {"path", error == nullptr && file != nullptr ? file : ""},
                                    {"ok", error == nullptr},
                                    {"message", error != nullptr ? error : ""}};
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (const auto& [label, w] : g_windows)
    if (w->view == view) deliver_event(kDownloadEvent, payload, label);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (source == nullptr || page == nullptr || !downloads::accepted(source, page, kOrigin)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// The web view keeps the title of the element it last found under the pointer, and looks
// again only when the pointer moves. When the page moved or removed that element under a
// still pointer, the tooltip is out of date: the view's answer to GTK's tooltip query is
// withheld until the pointer moves, and the query is run again now, which hides the tooltip.
// Nothing of the view's own tooltip state is touched, so the next hover shows it as before.
void on_tooltip_out_of_date(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!is_own_page(webkit_web_view_get_uri(window->view))) return;
  window->tooltip_out_of_date = true;
  gtk_widget_trigger_tooltip_query(GTK_WIDGET(window->view));
}

gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (!static_cast<Window*>(data)->tooltip_out_of_date) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

// ---- microphone ----

// Turns on a WebKit feature by its identifier; a feature this WebKit lacks is left alone.
void set_feature(WebKitSettings* settings, const char* identifier, bool on) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == identifier)
      webkit_settings_set_feature_enabled(settings, feature, on ? TRUE : FALSE);
  }
  webkit_feature_list_unref(features);
}

// The run's one answer about the microphone. The question waits for the learner off the UI
// thread; the answer comes back to it.
host::CapturePermission& capture_permission() {
  static host::CapturePermission permission([](std::function<void(bool)> answered) {
    std::thread([answered = std::move(answered)]() mutable {
      const bool allow = platform::dialogs().allow(host::kMicrophoneQuestion);
      host::ui::post([answered = std::move(answered), allow] { answered(allow); });
    }).detach();
  });
  return permission;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  host::CaptureRequest asked;
  asked.own_page = is_own_page(webkit_web_view_get_uri(view));
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    asked.audio = webkit_user_media_permission_is_for_audio_device(media);
    asked.video = webkit_user_media_permission_is_for_video_device(media);
    asked.display = webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    asked.device_list = true;
  } else {
    return FALSE;  // WebKit's own default for every other kind of request
  }
  g_object_ref(request);
  capture_permission().decide(asked, [request](bool allow) {
    if (allow) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    g_object_unref(request);
  });
  return TRUE;
}

WebKitWebView* new_view(Window* window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"tessellon://*/*", nullptr};
  std::string script = channel_script(g_invoke_key, window->label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tessellon", G_CALLBACK(on_channel_message), window);

  webkit_user_content_manager_register_script_message_handler(content, kTooltipHandler);
  g_signal_connect(content, (std::string("script-message-received::") + kTooltipHandler).c_str(),
                   G_CALLBACK(on_tooltip_out_of_date), window);

  if (g_app->automation() && test_hooks::early_calls_script() != nullptr) {
    WebKitUserScript* early = webkit_user_script_new(test_hooks::early_calls_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, early);
    webkit_user_script_unref(early);
  }
  if (g_app->automation()) {
    WebKitUserScript* flag = webkit_user_script_new(test_hooks::automation_flag_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, flag);
    webkit_user_script_unref(flag);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, test_hooks::kEchoHandler, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + test_hooks::kEchoHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
                       webkit_script_message_reply_return_value(reply, value);
                       return TRUE;
                     }),
                     nullptr);
  }
  if (first_paint_file() != nullptr) {
    WebKitUserScript* paint = webkit_user_script_new(first_paint_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, paint);
    webkit_user_script_unref(paint);
    webkit_user_content_manager_register_script_message_handler(content, kPaintHandler);
    g_signal_connect(content, (std::string("script-message-received::") + kPaintHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                       char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                       record_first_paint(static_cast<Window*>(data)->label, text);
                       g_free(text);
                     }),
                     window);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Voice input: the microphone and the media recorder, behind the host's answer to each request
  // (on_permission_request). The end-to-end tests record from WebKit's mock microphone.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  set_feature(settings, "MediaRecorder", true);
  webkit_settings_set_enable_mock_capture_devices(settings, g_app->automation() ? TRUE : FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            g_app->automation() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), window);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), window);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), window);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  return view;
}

std::string page_url(const std::string& url) {
  if (url.rfind(std::string(kScheme) + ":", 0) == 0) return url;
  return std::string(kOrigin) + "/" + (url.rfind('/', 0) == 0 ? url.substr(1) : url);
}

// The loop's first turn: the configured windows, then set-up on the command thread.
void ready() {
  if (g_ready_done) return;
  g_ready_done = true;
  for (const auto& spec : g_app->context().config.windows) {
    if (!spec.create) continue;
    std::string error = create_window(spec);
    if (!error.empty()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
  }
  g_app->start_setup([](std::optional<std::string> error) {
    post([error] {
      if (error) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
        std::fflush(stderr);
        std::_Exit(101);
      }
      g_exit_armed = true;
      arm_check_last_window();
    });
  });
}

// ---- automation ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  ready();
  // Set-up decides which window this start shows (it may close main), so the session
  // gets its view only once set-up has returned.
  while (!g_exit_armed && !g_loop_ended) g_main_context_iteration(nullptr, TRUE);
  for (auto& [label, window] : g_windows) {
    if (!window->handed_to_automation) {
      window->handed_to_automation = true;
      return window->view;
    }
  }
  config::WindowConfig spec;
  spec.label = "automation-" + std::to_string(++g_automation_windows);
  spec.title = g_app->context().config.product_name;
  spec.decorations = false;
  if (!create_window(spec).empty()) return nullptr;
  Window* window = find(spec.label);
  window->handed_to_automation = true;
  show(spec.label);
  return window->view;
}

void on_automation_will_close(WebKitAutomationSession*, gpointer) { quit(0); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const auto& ctx = g_app->context();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, ctx.config.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(ctx.package.version.major),
                                      static_cast<guint64>(ctx.package.version.minor),
                                      static_cast<guint64>(ctx.package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
  g_signal_connect(session, "will-close", G_CALLBACK(on_automation_will_close), nullptr);
}

void fail_pending_waiters() {
  std::lock_guard lock(g_waiters_mu);
  for (const auto& w : g_waiters) {
    std::lock_guard wl(w->mu);
    w->done = true;
    w->cv.notify_all();
  }
  g_waiters.clear();
}

}  // namespace

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

bool post(std::function<void()> fn) {
  if (g_loop_ended) return false;
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        if (!g_loop_ended) (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  return true;
}

bool run_on_ui(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    if (g_loop_ended) return false;
    fn();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(g_waiters_mu);
    if (g_loop_ended) return false;
    g_waiters.insert(waiter);
  }
  bool posted = post([waiter, &fn] {
    // Once started, the operation answers for itself: if it ends the loop (say, by destroying
    // the last window), the caller must still wait for it, since `fn` lives on the caller's stack.
    {
      std::lock_guard lock(g_waiters_mu);
      g_waiters.erase(waiter);
    }
    fn();
    std::lock_guard wl(waiter->mu);
    waiter->ran = true;
    waiter->done = true;
    waiter->cv.notify_all();
  });
  if (!posted) {
    std::lock_guard lock(g_waiters_mu);
    g_waiters.erase(waiter);
    return false;
  }
  std::unique_lock wl(waiter->mu);
  waiter->cv.wait(wl, [&] { return waiter->done; });
  return waiter->ran;
}

std::string create_window(const config::WindowConfig& spec) {
  if (find(spec.label) != nullptr) return "a window labelled " + spec.label + " already exists";
  auto window = std::make_unique<Window>();
  window->label = spec.label;
  Window* w = window.get();
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data_full(G_OBJECT(w->window), "tessellon-label", g_strdup(spec.label.c_str()), g_free);
  gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_window_set_decorated(GTK_WINDOW(w->window), spec.decorations ? TRUE : FALSE);
  if (spec.x && spec.y) gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  gtk_window_set_resizable(GTK_WINDOW(w->window), spec.resizable ? TRUE : FALSE);
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_width.value_or(0));
    hints.min_height = static_cast<int>(spec.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const auto& icon = g_app->context().default_icon;
  if (icon.rgba != nullptr) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
                                                 nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
    g_object_unref(pixbuf);
  }
  w->view = new_view(w);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_windows[spec.label] = std::move(window);

  g_app->notify_window(spec.label, WindowEvent::Created);
  if (spec.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
  if (spec.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
  webkit_web_view_load_uri(w->view, page_url(spec.url).c_str());
  if (spec.visible) {
    gtk_widget_show(w->window);
    if (spec.focus) gtk_window_present(GTK_WINDOW(w->window));
  }
  return {};
}

bool has_window(const std::string& label) { return find(label) != nullptr; }

std::vector<std::string> window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, _] : g_windows) out.push_back(label);
  return out;
}

std::string show(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return "There is no window " + label + ".";
  gtk_widget_show(w->window);
  return {};
}

std::string focus(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return "There is no window " + label + ".";
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

std::string close(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return "There is no window " + label + ".";
  gtk_widget_destroy(w->window);
  return {};
}

Placement placement(const std::string& label) {
  Placement p;
  Window* w = find(label);
  if (w == nullptr) return p;
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_get_position(win, &p.x, &p.y);
  gtk_window_get_size(win, &p.width, &p.height);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  p.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  p.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  p.decorated = gtk_window_get_decorated(win) != FALSE;
  p.visible = gtk_widget_get_visible(w->window) != FALSE;
  return p;
}

void apply_placement(const std::string& label, const Placement& p, bool size, bool position) {
  Window* w = find(label);
  if (w == nullptr) return;
  GtkWindow* win = GTK_WINDOW(w->window);
  if (size && p.width > 0 && p.height > 0) {
    gtk_window_set_default_size(win, p.width, p.height);
    gtk_window_resize(win, p.width, p.height);
  }
  if (position) gtk_window_move(win, p.x, p.y);
}

void set_maximized(const std::string& label, bool on) {
  if (Window* w = find(label)) on ? gtk_window_maximize(GTK_WINDOW(w->window)) : gtk_window_unmaximize(GTK_WINDOW(w->window));
}

void set_fullscreen(const std::string& label, bool on) {
  if (Window* w = find(label))
    on ? gtk_window_fullscreen(GTK_WINDOW(w->window)) : gtk_window_unfullscreen(GTK_WINDOW(w->window));
}

void set_close_listener(const std::string& label, long long id, bool on) {
  Window* w = find(label);
  if (w == nullptr) return;
  if (on) w->close_listeners.insert(id);
  else w->close_listeners.erase(id);
}

void set_decorated(const std::string& label, bool on) {
  if (Window* w = find(label)) gtk_window_set_decorated(GTK_WINDOW(w->window), on ? TRUE : FALSE);
}

std::vector<Rect> monitors() {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

std::optional<Rect> client_area(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (gdk == nullptr) return std::nullopt;
  int x = 0, y = 0, vx = 0, vy = 0;
  gdk_window_get_origin(gdk, &x, &y);
  gtk_widget_translate_coordinates(GTK_WIDGET(w->view), w->window, 0, 0, &vx, &vy);
  return Rect{x + vx, y + vy, gtk_widget_get_allocated_width(GTK_WIDGET(w->view)),
              gtk_widget_get_allocated_height(GTK_WIDGET(w->view))};
}

std::optional<Rect> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  Rect r;
  gdk_device_get_position(pointer, nullptr, &r.x, &r.y);
  return r;
}

void deliver_event(const std::string& event, const nlohmann::ordered_json& payload, const std::string& target) {
  auto text = [](const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  std::string script = "window.__TESSELLON__ && window.__TESSELLON__.__deliver(" + text(event) + ", " + text(payload) + ");";
  for (auto& [label, w] : g_windows) {
    if (!target.empty() && label != target) continue;
    if (!is_own_page(webkit_web_view_get_uri(w->view))) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

std::string start_dragging(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return "There is no window " + label + ".";
  if (w->last_press == nullptr) return "There is no pointer press to drag with.";
  auto* press = reinterpret_cast<GdkEventButton*>(w->last_press);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<int>(press->button), static_cast<int>(press->x_root),
                             static_cast<int>(press->y_root), press->time);
  return {};
}

std::string toggle_maximize(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return "There is no window " + label + ".";
  if (placement(label).maximized) {
    gtk_window_unmaximize(GTK_WINDOW(w->window));
  } else {
    gtk_window_maximize(GTK_WINDOW(w->window));
  }
  return {};
}

std::string minimize(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return "There is no window " + label + ".";
  gtk_window_iconify(GTK_WINDOW(w->window));
  return {};
}

void print_page(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return;
  WebKitPrintOperation* operation = webkit_print_operation_new(w->view);
  ViewPrintJob job(w->view, operation);
  if (ask_print(w->view, job)) job.show_dialog();
  g_object_unref(operation);
}

void quit(int status) {
  if (g_loop_ended) return;
  g_status = status;
  g_loop_ended = true;
  fail_pending_waiters();
  gtk_main_quit();
}

int run_event_loop(App& app) {
  g_app = &app;
  g_ui_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display");
  g_invoke_key = random_key();

  std::string data = (app.data_dir() / "webkit").string();
  std::string cache = (app.data_dir() / "webkit" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  g_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(g_context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(g_context, "download-started", G_CALLBACK(on_download_started), nullptr);
  if (app.automation()) {
    webkit_web_context_set_automation_allowed(g_context, TRUE);
    g_signal_connect(g_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  // An interrupt or a termination request ends the program as closing its windows would.
  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, [](gpointer) -> gboolean {
      quit(0);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  g_idle_add_full(
      G_PRIORITY_HIGH, [](gpointer) -> gboolean {
        ready();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  gtk_main();
  g_loop_ended = true;
  fail_pending_waiters();
  return g_status;
}

}  // namespace host::ui
