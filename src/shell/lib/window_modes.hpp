#pragma once
// Which window a start opens, from the command line, and the windows of each mode.

#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace shell {

struct WindowMode {
  enum Kind { Main, Workspace, Study };
  Kind kind = Main;
  std::optional<std::string> path;  // trimmed; never empty
  bool operator==(const WindowMode&) const = default;
};

// The first window option decides; the program's own path (args[0]) is skipped.
WindowMode parse_window_mode_args(const std::vector<std::string>& args);

// Takes the argument after an option (advancing `next`): none when there is none or it
// begins with "-" (which is used up all the same); a blank value is no path.
std::optional<std::string> next_arg_value(const std::vector<std::string>& args, std::size_t& next);

std::string window_start_url(const WindowMode& mode);

// The window a mode opens (workspace or study); the main window comes from the configuration.
config::WindowConfig mode_window(const WindowMode& mode);

// The learning window opened again later by open_learning_app.
config::WindowConfig learning_window();

}  // namespace shell
