/*
 * Answers the page's calls for opening links and files, ending or restarting the program, windows,
 * events and program facts. Each plugin compares the command with the names it knows and returns
 * nothing for one it does not know. Arguments come from the page as JSON, so their type is checked
 * before use, and a wrong type is mostly treated as a missing argument. Window work goes through
 * on_ui or value_on_ui, which run it on the UI side and turn its outcome into a reply.
 */
#include "host/shell_plugins.hpp"

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/permissions.hpp"
#include "host/ui.hpp"
#include "platform/open.hpp"
#include "platform/paths.hpp"

namespace host {

namespace {

CommandResult from_error(const std::string& error) {
  return error.empty() ? CommandResult::success() : CommandResult::failure(error);
}

std::optional<std::string> text_arg(const Call& call, const char* key) {
  if (call.args.contains(key) && call.args[key].is_string()) return call.args[key].get<std::string>();
  return std::nullopt;
}

// Window commands act on the calling window unless the page names another one.
std::string label_arg(const Call& call) { return text_arg(call, "label").value_or(call.window); }

// Runs `op` through run_on_ui and turns the error text it returns into the reply, empty meaning
// success. `op` and `error` are captured by reference, so this relies on run_on_ui returning only
// after the work is done; false means it could not be run.
CommandResult on_ui(const std::function<std::string()>& op) {
  std::string error = "The program is closing.";
  if (!ui::run_on_ui([&] { error = op(); })) return CommandResult::failure("The program is closing.");
  return from_error(error);
}

// Like on_ui, for reads that return a value. Callers must spell out T, since it cannot be deduced
// from a lambda.
template <class T>
CommandResult value_on_ui(const std::function<T()>& op) {
  T value{};
  if (!ui::run_on_ui([&] { value = op(); })) return CommandResult::failure("The program is closing.");
  return CommandResult::success(value);
}

}  // namespace

std::optional<CommandResult> OpenerPlugin::call(App&, const Call& call, const std::string& command) {
  const auto& table = config::window_permissions();
  // The grants are looked up once, for the full command name and the calling window, and the two
  // open commands below then test their own target against them.
  auto grants = config::check_call(table, call.cmd, call.window, call.window, {true, {}});
  auto with = text_arg(call, "with");
  if (command == "open_url") {
    // A missing or non-text url becomes empty and still goes through the refusal check.
    std::string url = text_arg(call, "url").value_or("");
    if (auto refusal = config::open_url_refusal(table, grants, url, with)) return CommandResult::failure(*refusal);
    return from_error(platform::opener().open_url(url));
  }
  if (command == "open_path") {
    std::filesystem::path path = text_arg(call, "path").value_or("");
    if (auto refusal = config::open_path_refusal(table, grants, path, platform::executable_dir(), with))
      return CommandResult::failure(*refusal);
    return from_error(platform::opener().open_path(path));
  }
  if (command == "reveal_item_in_dir") {
    std::filesystem::path path = text_arg(call, "path").value_or("");
    std::error_code ec;
    // A relative path such as "notes.txt" is refused, as it would depend on the working directory.
    // The error code keeps exists from throwing, and a failed check counts as not found.
    if (path.empty() || !path.is_absolute() || !std::filesystem::exists(path, ec))
      return CommandResult::failure("There is no file or folder at " + path.string() + ".");
    return from_error(platform::opener().reveal(path));
  }
  return std::nullopt;
}

std::optional<CommandResult> ProcessPlugin::call(App& app, const Call& call, const std::string& command) {
  if (command == "exit") {
    // A code that is missing or not an integer, such as "2" or 1.5, becomes 0.
    int code = call.args.contains("code") && call.args["code"].is_number_integer() ? call.args["code"].get<int>() : 0;
    app.exit(code);
    return CommandResult::success();
  }
  if (command == "restart") {
    // End-to-end tests drive one running program: there the restart is only recorded.
    if (app.automation()) {
      // The temporary stream is closed at the end of this statement, so the line is written out
      // before the reply is made.
      std::ofstream(app.data_dir() / "automation-restarts.log", std::ios::app) << "restart\n";
      return CommandResult::success();
    }
    app.restart();
    return CommandResult::success();
  }
  return std::nullopt;
}


// The label is worked out first for all commands, though some, such as cursor_position, do not use
// it. The lambdas may capture it by reference because on_ui and value_on_ui finish with them
// before this method returns.
std::optional<CommandResult> WindowPlugin::call(App&, const Call& call, const std::string& command) {
  std::string label = label_arg(call);
  if (command == "get_all_windows") return value_on_ui<std::vector<std::string>>([] { return ui::window_labels(); });
  if (command == "set_focus") return on_ui([&] { return ui::focus(label); });
  if (command == "close" || command == "destroy") return on_ui([&] { return ui::close(label); });
  if (command == "minimize") return on_ui([&] { return ui::minimize(label); });
  // set_maximized gives no error text to pass on, so the empty string reports success.
  if (command == "maximize") return on_ui([&] {
    ui::set_maximized(label, true);
    return std::string();
  });
  if (command == "unmaximize") return on_ui([&] {
    ui::set_maximized(label, false);
    return std::string();
  });
  if (command == "toggle_maximize" || command == "internal_toggle_maximize")
    return on_ui([&] { return ui::toggle_maximize(label); });
  if (command == "start_dragging") return on_ui([&] { return ui::start_dragging(label); });
  if (command == "is_maximized") return value_on_ui<bool>([&] { return ui::placement(label).maximized; });
  if (command == "outer_position") return value_on_ui<nlohmann::json>([&] {
    auto p = ui::placement(label);
    return nlohmann::json{{"x", p.x}, {"y", p.y}};
  });
  if (command == "outer_size") return value_on_ui<nlohmann::json>([&] {
    auto p = ui::placement(label);
    return nlohmann::json{{"width", p.width}, {"height", p.height}};
  });
  // client_area may have no answer; the page then gets null in place of a position, and likewise
  // for the inner size and the pointer below.
  if (command == "inner_position") return value_on_ui<nlohmann::json>([&] {
    auto r = ui::client_area(label);
    return r ? nlohmann::json{{"x", r->x}, {"y", r->y}} : nlohmann::json(nullptr);
  });
  if (command == "inner_size") return value_on_ui<nlohmann::json>([&] {
    auto r = ui::client_area(label);
    return r ? nlohmann::json{{"width", r->width}, {"height", r->height}} : nlohmann::json(nullptr);
  });
  if (command == "cursor_position") return value_on_ui<nlohmann::json>([] {
    auto r = ui::pointer_position();
    return r ? nlohmann::json{{"x", r->x}, {"y", r->y}} : nlohmann::json(nullptr);
  });
  return std::nullopt;
}

std::optional<CommandResult> WebviewPlugin::call(App& app, const Call& call, const std::string& command) {
  if (command == "get_all_webviews") return value_on_ui<std::vector<std::string>>([] { return ui::window_labels(); });
  if (command != "create_webview_window") return std::nullopt;
  // Options that are missing or not an object become an empty object, which then fails on the
  // missing label.
  const nlohmann::json options = call.args.contains("options") && call.args["options"].is_object() ? call.args["options"]
                                                                                                     : nlohmann::json::object();
  auto text = [&](const char* key) { return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : std::string(); };
  auto number = [&](const char* key) -> std::optional<double> {
    if (options.contains(key) && options[key].is_number()) return options[key].get<double>();
    return std::nullopt;
  };
  auto flag = [&](const char* key, bool fallback) {
    return options.contains(key) && options[key].is_boolean() ? options[key].get<bool>() : fallback;
  };
  config::WindowConfig spec;
  spec.label = text("label");
  spec.url = text("url");
  if (spec.label.empty()) return CommandResult::failure("A new window needs a label.");
  // Only the program's own pages open in its windows: a relative address of the origin.
  if (spec.url.empty()) spec.url = "index.html";
  // A colon ahead of any slash, question mark or hash marks a scheme. "about:blank" is refused:
  // its colon is at 5 and find_first_of gives npos, the largest value. "index.html?t=10:30"
  // passes, with the question mark at 10 and the colon at 15.
  if (spec.url.find(':') != std::string::npos && spec.url.find(':') < spec.url.find_first_of("/?#"))
    return CommandResult::failure("Only the program's own pages can be opened in a window.");
  // The product name stands in only when no title was sent: an empty title stays empty, and one
  // that is not a text becomes empty.
  spec.title = options.contains("title") ? text("title") : app.context().config.product_name;
  spec.width = number("width").value_or(800);
  spec.height = number("height").value_or(600);
  // The position and the minimum size have no fallback here, unlike width and height; when absent
  // they are handed on unset.
  spec.x = number("x");
  spec.y = number("y");
  spec.min_width = number("minWidth");
  spec.min_height = number("minHeight");
  spec.decorations = flag("decorations", true);
  spec.resizable = flag("resizable", true);
  spec.visible = flag("visible", true);
  spec.focus = flag("focus", true);
  spec.shadow = flag("shadow", true);
  return on_ui([&] { return ui::create_window(spec); });
}

constexpr std::string_view kCloseRequestedEvent = "window:close-requested";

std::optional<CommandResult> EventPlugin::call(App& app, const Call& call, const std::string& command) {
  auto event = text_arg(call, "event");
  // The shell asks a page before closing its window only while the page listens for the request.
  auto close_listener = [&](long long id, bool on) {
    // An absent event name never equals the constant, so other events skip the UI work. The result
    // of run_on_ui is dropped: listen and unlisten succeed even if the program is closing.
    if (event == kCloseRequestedEvent) ui::run_on_ui([&] { ui::set_close_listener(call.window, id, on); });
  };
  if (command == "listen") {
    if (!event) return CommandResult::failure("An event name is required.");
    // Ids come from one counter shared by all windows and events, and the page sends its id back
    // to unlisten.
    long long id = next_id_++;
    close_listener(id, true);
    return CommandResult::success(id);
  }
  if (command == "unlisten") {
    // To end a close request listener the page must send the event name as well as the id, since
    // close_listener compares the name. Without a usable id the call still succeeds and changes
    // nothing.
    if (call.args.contains("id") && call.args["id"].is_number_integer()) close_listener(call.args["id"].get<long long>(), false);
    return CommandResult::success();
  }
  if (command == "emit" || command == "emit_to") {
    if (!event) return CommandResult::failure("An event name is required.");
    nlohmann::json payload = call.args.contains("payload") ? call.args["payload"] : nlohmann::json(nullptr);
    // Stays empty for emit. emit_to refuses an empty target, so a call meant for one window cannot
    // turn into a plain emit.
    std::string target;
    if (command == "emit_to") {
      auto t = text_arg(call, "target");
      if (!t || t->empty()) return CommandResult::failure("A target window is required.");
      target = *t;
    }
    app.emit(*event, payload, target);
    return CommandResult::success();
  }
  return std::nullopt;
}

// These values are read straight from the program's context, with no need for the UI helpers.
std::optional<CommandResult> AppInfoPlugin::call(App& app, const Call&, const std::string& command) {
  const auto& ctx = app.context();
  if (command == "version") return CommandResult::success(ctx.package.version.str());
  if (command == "name") return CommandResult::success(ctx.package.name);
  if (command == "identifier") return CommandResult::success(ctx.config.identifier);
  return std::nullopt;
}

}  // namespace host
