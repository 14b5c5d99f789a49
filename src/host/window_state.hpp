#pragma once
// Window-state memory: each window's size, position, maximized, decorations and
// full-screen state by label, kept in memory while windows move and written to
// ".window-state.json" in the app-data folder when the program exits.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/ui.hpp"

namespace host {

enum StateFlags : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
};

// What the program remembers of its windows. Not the frame: every window is frameless with the
// page's own title bar, so a frame remembered by an earlier build is not brought back.
constexpr unsigned kRememberedState = kStateSize | kStatePosition | kStateMaximized | kStateFullscreen;

struct WindowState {
  int width = 0, height = 0;  // inner size of the normal (not maximized) placement
  int x = 0, y = 0;           // outer position of the normal placement
  bool maximized = false;
  bool visible = false;
  bool decorated = false;
  bool fullscreen = false;

  bool is_default() const { return *this == WindowState{}; }
  bool operator==(const WindowState&) const = default;
};

// What restoring a saved state does to a window that is being created.
struct RestorePlan {
  bool size = false;
  bool position = false;
  bool maximize = false;
  bool fullscreen = false;
  std::optional<bool> decorated;
};

// Restore rules: an all-default state is not applied; a position is applied only when
// the window would overlap a monitor that is present; the window is never shown.
RestorePlan plan_restore(const WindowState& saved, unsigned flags, const std::vector<ui::Rect>& monitors);

// Folds a window's current placement into its remembered state: the normal placement
// is only taken while the window is neither maximized nor full-screen.
void record_placement(WindowState& state, const ui::Placement& now, unsigned flags);

std::map<std::string, WindowState> parse_window_states(const std::string& text);
std::string serialize_window_states(const std::map<std::string, WindowState>& states);

class WindowStatePlugin : public Plugin {
 public:
  static constexpr const char* kFileName = ".window-state.json";
  explicit WindowStatePlugin(unsigned flags) : flags_(flags) {}

  std::string name() const override { return "window-state"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
  void on_window_event(App& app, const std::string& label, WindowEvent event) override;
  void on_exit(App& app) override;

 private:
  void load(App& app);
  void restore(const std::string& label, unsigned flags);
  std::string save(App& app, unsigned flags);

  unsigned flags_;
  std::mutex mu_;
  bool loaded_ = false;
  std::map<std::string, WindowState> states_;
};

}  // namespace host
