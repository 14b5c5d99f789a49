/*
 * Turns the command line into a window mode with an optional path, and a mode into the URL and
 * window settings that setup_app opens. The path is trimmed while parsing and encoded only when
 * the URL is built, so WindowMode holds it in plain form.
 */
#include "shell/lib/window_modes.hpp"

#include "net/url_text.hpp"

namespace shell {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::string> trimmed_path(const std::string& value) {
  std::size_t start = 0, end = value.size();
  while (start < end && is_space(value[start])) ++start;
  while (end > start && is_space(value[end - 1])) --end;
  // A blank value becomes no path, which keeps WindowMode::path from ever holding an empty string.
  if (start == end) return std::nullopt;
  return value.substr(start, end - start);
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::optional<std::string> next_arg_value(const std::vector<std::string>& args, std::size_t& next) {
  if (next >= args.size()) return std::nullopt;
  const std::string& value = args[next++];
  // The test precedes trimming and covers only the separate-argument form: "--workspace=-x" still
  // gives the path "-x".
  if (starts_with(value, "-")) return std::nullopt;
  return trimmed_path(value);
}

WindowMode parse_window_mode_args(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size();) {
    // Unknown arguments are passed over. The index moves on first, so for {"app", "-w", "/a"}
    // next_arg_value starts at 2 and reads "/a".
    const std::string& a = args[i++];
    // 12 is the length of "--workspace=", so "--workspace= /a " gives "/a" and a bare
    // "--workspace=" gives the mode without a path.
    if (starts_with(a, "--workspace=")) return {WindowMode::Workspace, trimmed_path(a.substr(12))};
    if (a == "-w" || a == "--workspace") return {WindowMode::Workspace, next_arg_value(args, i)};
    if (a == "-s" || a == "--study") return {WindowMode::Study, next_arg_value(args, i)};
    if (starts_with(a, "--study=")) return {WindowMode::Study, trimmed_path(a.substr(8))};
  }
  return {};
}

std::string window_start_url(const WindowMode& mode) {
  switch (mode.kind) {
    case WindowMode::Main:
      return "index.html";
    case WindowMode::Workspace:
      // Encoding keeps characters such as & and # in a path from being read as URL syntax.
      return mode.path ? "index.html?mode=workspace&root=" + net::encode_url_component(*mode.path) : "index.html?mode=workspace";
    case WindowMode::Study:
      return mode.path ? "index.html?mode=study&doc=" + net::encode_url_component(*mode.path) : "index.html?mode=study";
  }
  return "index.html";
}

config::WindowConfig mode_window(const WindowMode& mode) {
  config::WindowConfig w;
  // Any kind other than Workspace gets the study window; setup_app handles Main before it calls
  // this.
  bool workspace = mode.kind == WindowMode::Workspace;
  w.label = workspace ? "tessellon-workspace" : "tessellon-study";
  w.url = window_start_url(mode);
  w.title = workspace ? "Tessellon Workspace" : "Tessellon Study";
  w.width = workspace ? 1280 : 1020;
  w.height = workspace ? 860 : 900;
  w.min_width = 560;
  w.min_height = 480;
  w.decorations = false;  // the page draws its own title bar
  return w;
}

config::WindowConfig learning_window() {
  config::WindowConfig w;
  // setup_app and open_learning_app_command look the window up by this label, so a reopened window
  // is found again.
  w.label = "main";
  w.url = "index.html";
  w.title = "Tessellon";
  w.width = 1100;
  w.height = 780;
  w.decorations = false;  // the page draws its own title bar
  return w;
}

}  // namespace shell
