#include "host/shell_plugins.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/open.hpp"

namespace host {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

CommandResult from_error(const std::string& error) {
  return error.empty() ? CommandResult::success() : CommandResult::failure(error);
}

}  // namespace

bool is_openable_url(const std::string& url) {
  std::string l = lower(url);
  for (const char* scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (l.rfind(scheme, 0) == 0 && l.size() > std::char_traits<char>::length(scheme)) return true;
  }
  return false;
}

std::optional<CommandResult> OpenerPlugin::call(App&, const Call& call, const std::string& command) {
  auto text = [&](const char* key) -> std::string {
    return call.args.contains(key) && call.args[key].is_string() ? call.args[key].get<std::string>() : std::string();
  };
  if (command == "open_url") {
    std::string url = text("url");
    if (!is_openable_url(url)) return CommandResult::failure("Only web, mail and telephone addresses can be opened.");
    return from_error(platform::opener().open_url(url));
  }
  if (command == "open_path" || command == "reveal_item_in_dir") {
    std::filesystem::path path = text("path");
    if (path.empty() || !path.is_absolute()) return CommandResult::failure("A full path to open is required.");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return CommandResult::failure("There is no file or folder at " + path.string() + ".");
    return from_error(command == "open_path" ? platform::opener().open_path(path) : platform::opener().reveal(path));
  }
  return std::nullopt;
}

std::optional<CommandResult> ProcessPlugin::call(App& app, const Call& call, const std::string& command) {
  if (command == "exit") {
    int code = call.args.contains("code") && call.args["code"].is_number_integer() ? call.args["code"].get<int>() : 0;
    app.exit(code);
    return CommandResult::success();
  }
  if (command == "restart") {
    app.restart();
    return CommandResult::success();
  }
  return std::nullopt;
}

}  // namespace host
