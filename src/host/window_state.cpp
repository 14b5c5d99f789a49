/*
 * Remembers window placements by label and puts them back when a window is created. Window events
 * update the states in memory, while exit or a command writes them to the file. The file is read
 * once, on first need, and this must come before states are changed or saved. The mutex mu_ guards
 * the states and the loaded mark; load, restore and save do not lock, so their callers must hold
 * it.
 */
#include "host/window_state.hpp"

#include <fstream>
#include <sstream>

#include "platform/paths.hpp"

namespace host {

namespace {

bool overlaps_a_monitor(int x, int y, int width, int height, const std::vector<ui::Rect>& monitors) {
  // A window without a remembered size is treated as one pixel at its corner.
  int w = width > 0 ? width : 1;
  int h = height > 0 ? height : 1;
  for (const auto& m : monitors) {
    // Touching edges do not count as overlap. On a monitor from 0 to 1920, an 800 wide window at x
    // = 1919 overlaps by one pixel, while x = 1920 or x = -800 does not. With no monitors the
    // answer is false.
    if (x < m.x + m.width && x + w > m.x && y < m.y + m.height && y + h > m.y) return true;
  }
  return false;
}

}  // namespace

RestorePlan plan_restore(const WindowState& saved, unsigned flags, const std::vector<ui::Rect>& monitors) {
  RestorePlan plan;
  if (saved.is_default()) return plan;
  // Both sides must be positive, so a state that never recorded a size does not shrink the window
  // to nothing.
  plan.size = (flags & kStateSize) != 0 && saved.width > 0 && saved.height > 0;
  plan.position = (flags & kStatePosition) != 0 &&
                  overlaps_a_monitor(saved.x, saved.y, saved.width, saved.height, monitors);
  plan.maximize = (flags & kStateMaximized) != 0 && saved.maximized;
  plan.fullscreen = (flags & kStateFullscreen) != 0 && saved.fullscreen;
  // Left empty without the flag, which tells restore not to touch the frame; false is a real value
  // and is applied.
  if ((flags & kStateDecorations) != 0) plan.decorated = saved.decorated;
  return plan;
}

void record_placement(WindowState& state, const ui::Placement& now, unsigned flags) {
  // A maximized or full-screen window reports its enlarged placement. Taking that would lose the
  // normal one it should return to.
  if (!now.maximized && !now.fullscreen) {
    if ((flags & kStateSize) != 0) {
      state.width = now.width;
      state.height = now.height;
    }
    if ((flags & kStatePosition) != 0) {
      state.x = now.x;
      state.y = now.y;
    }
  }
  // Parts whose flag is not set keep the value remembered before.
  if ((flags & kStateMaximized) != 0) state.maximized = now.maximized;
  if ((flags & kStateFullscreen) != 0) state.fullscreen = now.fullscreen;
  // A frame that is not remembered is not kept from an older file either.
  state.decorated = (flags & kStateDecorations) != 0 && now.decorated;
  if ((flags & kStateVisible) != 0) state.visible = now.visible;
}

std::map<std::string, WindowState> parse_window_states(const std::string& text) {
  std::map<std::string, WindowState> out;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  // Malformed text gives a discarded value, which is not an object, so a damaged file reads as no
  // remembered windows.
  if (!doc.is_object()) return out;
  for (const auto& [label, v] : doc.items()) {
    // One unusable entry is skipped without losing the other windows.
    if (!v.is_object()) continue;
    WindowState s;
    auto num = [&](const char* key, int& field) {
      // A missing member or one of another type, such as 800.5 or "800", leaves the field at its
      // default.
      if (v.contains(key) && v[key].is_number_integer()) field = v[key].get<int>();
    };
    auto flag = [&](const char* key, bool& field) {
      if (v.contains(key) && v[key].is_boolean()) field = v[key].get<bool>();
    };
    num("width", s.width);
    num("height", s.height);
    num("x", s.x);
    num("y", s.y);
    flag("maximized", s.maximized);
    flag("visible", s.visible);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    out[label] = s;
  }
  return out;
}

std::string serialize_window_states(const std::map<std::string, WindowState>& states) {
  // Made an object explicitly, so that no windows are written as {} and not as null.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"width", s.width},         {"height", s.height},       {"x", s.x},
                  {"y", s.y},                 {"maximized", s.maximized}, {"visible", s.visible},
                  {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  }
  return doc.dump(2);
}

void WindowStatePlugin::load(App& app) {
  if (loaded_) return;
  // Set before reading, so a missing file is not tried again and a later call cannot replace newer
  // states in memory with those from the file.
  loaded_ = true;
  std::ifstream in(app.data_dir() / kFileName);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  states_ = parse_window_states(text.str());
}

void WindowStatePlugin::restore(const std::string& label, unsigned flags) {
  auto it = states_.find(label);
  // A label with nothing remembered keeps the placement it was created with.
  if (it == states_.end()) return;
  RestorePlan plan = plan_restore(it->second, flags, ui::monitors());
  ui::Placement p;
  p.x = it->second.x;
  p.y = it->second.y;
  p.width = it->second.width;
  p.height = it->second.height;
  // Tests whether a frame choice exists, not whether it is true.
  if (plan.decorated) ui::set_decorated(label, *plan.decorated);
  // The normal placement goes first, so a maximized window un-maximizes to it.
  ui::apply_placement(label, p, plan.size, plan.position);
  if (plan.maximize) ui::set_maximized(label, true);
  if (plan.fullscreen) ui::set_fullscreen(label, true);
}

void WindowStatePlugin::on_window_event(App& app, const std::string& label, WindowEvent event) {
  std::lock_guard lock(mu_);
  load(app);
  if (event == WindowEvent::Created) {
    // Returns without recording, so the placement a new window starts with does not overwrite the
    // remembered one.
    restore(label, flags_);
    return;
  }
  ui::Placement now = ui::placement(label);
  // A window that was never on screen has no placement worth keeping.
  if (!now.visible) return;
  // A label seen for the first time gets a default state here, which is then filled in.
  record_placement(states_[label], now, flags_);
}

std::string WindowStatePlugin::save(App& app, unsigned flags) {
  for (const auto& label : ui::window_labels()) {
    ui::Placement now = ui::placement(label);
    // Hidden windows are passed over and closed ones are not listed; their earlier states stay in
    // the map and are still written.
    if (now.visible) record_placement(states_[label], now, flags);
  }
  return platform::write_file_atomic(app.data_dir() / kFileName, serialize_window_states(states_));
}

void WindowStatePlugin::on_exit(App& app) {
  std::lock_guard lock(mu_);
  // Without this, an exit before any window event would write over the file without its remembered
  // states.
  load(app);
  save(app, flags_);
}

std::optional<CommandResult> WindowStatePlugin::call(App& app, const Call& call, const std::string& command) {
  if (command == "filename") return CommandResult::success(kFileName);
  auto flags_arg = [&]() -> unsigned {
    // Missing flags, a negative number or another type fall back to the plugin's own flags.
    if (call.args.contains("flags") && call.args["flags"].is_number_unsigned()) return call.args["flags"].get<unsigned>();
    return flags_;
  };
  if (command == "save_window_state") {
    unsigned flags = flags_arg();
    std::string error;
    ui::run_on_ui([&] {
      // Locked inside the step and not around it: holding mu_ while waiting for the UI could block
      // against on_window_event, which takes the same mutex.
      std::lock_guard lock(mu_);
      load(app);
      // `error` is a local captured by reference and read right after, so the step must have
      // finished when run_on_ui returns.
      error = save(app, flags);
    });
    return error.empty() ? CommandResult::success() : CommandResult::failure(error);
  }
  if (command == "restore_state") {
    if (!call.args.contains("label") || !call.args["label"].is_string())
      return CommandResult::failure("invalid args `label` for command `restore_state`: a window label is required");
    std::string label = call.args["label"].get<std::string>();
    unsigned flags = flags_arg();
    ui::run_on_ui([&] {
      std::lock_guard lock(mu_);
      load(app);
      // A label without an open window is passed over, and the command still succeeds.
      if (ui::has_window(label)) restore(label, flags);
    });
    return CommandResult::success();
  }
  return std::nullopt;
}

}  // namespace host
