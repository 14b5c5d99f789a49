#pragma once
// The window system as the rest of the program sees it. The WebKitGTK backend
// (host/gtk/) implements it; nothing outside that folder touches GTK or WebKit.
//
// Functions marked "UI thread" must run there; from any other thread use run_on_ui.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace host {
class App;
}

namespace host::ui {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A window's placement: outer position, inner size (logical pixels) and its states.
struct Placement {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = false;
};

// Runs the event loop on this thread until the program ends; returns the exit status.
// The loop's first turn creates the configured windows and then starts set-up.
int run_event_loop(App& app);

// Any thread. Queues fn on the UI thread; false once the loop has ended.
bool post(std::function<void()> fn);
// Any thread. Runs fn on the UI thread and waits for it (directly when already there);
// false when the loop ended before fn ran.
bool run_on_ui(const std::function<void()>& fn);
bool on_ui_thread();

// UI thread. Window operations by label; each returns an error sentence or "".
std::string create_window(const config::WindowConfig& spec);
bool has_window(const std::string& label);
std::vector<std::string> window_labels();
std::string show(const std::string& label);
std::string focus(const std::string& label);
std::string close(const std::string& label);
Placement placement(const std::string& label);
// Moves and sizes a window before or after it is shown; never shows it.
void apply_placement(const std::string& label, const Placement& p, bool size, bool position);
void set_maximized(const std::string& label, bool on);
void set_fullscreen(const std::string& label, bool on);
void set_decorated(const std::string& label, bool on);
// Records a listener of the window's page for "window:close-requested" (id as its listen
// call answered). While one listens, the window manager's close is that event instead, and the
// page closes the window itself; an unanswered request closes it after a few seconds.
void set_close_listener(const std::string& label, long long id, bool on);
std::vector<Rect> monitors();
// The screen position of a window's client area (its web view's top-left corner).
std::optional<Rect> client_area(const std::string& label);
// The pointer's position on the screen.
std::optional<Rect> pointer_position();

// UI thread. Delivers an event to the pages of every window, or of the window `target`.
void deliver_event(const std::string& event, const nlohmann::ordered_json& payload, const std::string& target);

// UI thread. Starts a move drag of the window with the view's last button press; toggles maximize.
std::string start_dragging(const std::string& label);
std::string toggle_maximize(const std::string& label);
std::string minimize(const std::string& label);

// UI thread. Prints the window's page as the page's own print request does: through the
// print dialog.
void print_page(const std::string& label);

// UI thread. Ends the loop; run_event_loop returns `status`.
void quit(int status);

}  // namespace host::ui
