/*
 * Takes each page call to the plugin or command handler that answers it, and carries the program
 * from registration to exit. Builder::run registers plugins, states and handlers, runs the event
 * loop, then the exit hooks. In between, App::dispatch checks permission and chooses the thread:
 * the command thread, a lane reached through it, or a direct start for task commands. mu_ guards
 * the lists of plugins, handlers, states and lanes, and is released before bodies and hooks run,
 * since those may call back into App. channel_reply_text turns a result into the JSON the page
 * reads.
 */
#include "host/app.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>

#include "config/permissions.hpp"
#include "host/call_bodies.hpp"
#include "host/command_thread.hpp"
#include "host/database.hpp"
#include "host/shell_plugins.hpp"
#include "host/task_pool.hpp"
#include "host/test_hooks.hpp"
#include "host/ui.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace host {

namespace {
// Set by App::restart and read by Builder::run once the loop, the exit hooks and the pending saves
// are done.
std::atomic<bool> g_restart{false};
}

// An empty result is turned into a "not found" failure by App::dispatch.
std::optional<CommandResult> Plugin::call(App&, const Call&, const std::string&) { return std::nullopt; }
void Plugin::on_window_event(App&, const std::string&, WindowEvent) {}
// False sends App::dispatch on to the plugin's ordinary `call`.
bool Plugin::answers_later(App&, const Call&, const std::string&, const Reply&) { return false; }
void Plugin::on_exit(App&) {}

// The data directory is taken from context_, not from the parameter, which has been moved from by
// then; this relies on context_ being declared before data_dir_.
App::App(config::AppContext context, bool automation, const EmbeddedAssets* assets)
    : context_(std::move(context)),
      automation_(automation),
      assets_(assets),
      data_dir_(platform::app_data_dir(context_.config.identifier)),
      commands_(std::make_unique<CommandThread>()) {}

// Defined here because the header only declares CommandThread, and unique_ptr needs the full type
// to destroy it.
App::~App() = default;

void App::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::lock_guard lock(mu_);
  plugins_.push_back(std::move(plugin));
}

// The first plugin with the name wins. The pointer stays good after the lock is released, because
// plugins are only ever added and a growing vector moves the owners, not the plugins.
Plugin* App::plugin(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void App::add_command_handler(std::shared_ptr<CommandHandler> handler) {
  std::lock_guard lock(mu_);
  handlers_.push_back(std::move(handler));
}

namespace {

// Gives the caller a result to reply with in each of three cases: the body's own result, a
// std::exception turned into a failure, or an empty result reported as not found.
CommandResult run_guarded(const std::function<std::optional<CommandResult>()>& body, const std::string& name) {
  try {
    if (auto result = body()) return *result;
  } catch (const std::exception& e) {
    return CommandResult::failure("The command " + name + " failed: " + e.what());
  }
  return CommandResult::failure("Command " + name + " not found");
}

}  // namespace

void App::dispatch(Call call, Reply reply) {
  // Exactly one reply per call, whichever path answers it.
  reply = [inner = std::move(reply), done = std::make_shared<std::atomic<bool>>(false)](const CommandResult& r) {
    // Copies of the reply share one flag. `exchange` returns the old value, so the first caller
    // sees false and gets through, and later ones are dropped even when two threads answer at
    // once.
    if (!done->exchange(true)) inner(r);
  };
  if (auto refusal = config::gate_refusal(config::window_permissions(), call.cmd, call.window, call.window, {true, {}})) {
    reply(CommandResult::failure(*refusal));
    return;
  }
  if (call.cmd.rfind("plugin:", 0) == 0) {
    commands_->post([this, call = std::move(call), reply = std::move(reply)]() mutable {
      // The wait for long texts takes place on the command thread, so commands queued behind this
      // one wait as well.
      if (auto error = call_bodies::receive(call)) {
        reply(CommandResult::failure(*error));
        return;
      }
      // Skips the 7 characters of "plugin:". For "plugin:a|b" the rest is "a|b", the bar is at 1,
      // the plugin is "a" and the command "b". Without a bar no plugin is looked up, and the call
      // ends as not found.
      std::string rest = call.cmd.substr(7);
      auto bar = rest.find('|');
      std::string command = bar == std::string::npos ? rest : rest.substr(bar + 1);
      if (Plugin* p = bar == std::string::npos ? nullptr : plugin(rest.substr(0, bar));
          p != nullptr && p->answers_later(*this, call, command, reply))
        return;
      reply(run_guarded(
          [&]() -> std::optional<CommandResult> {
            Plugin* p = bar == std::string::npos ? nullptr : plugin(rest.substr(0, bar));
            auto result = p != nullptr ? p->call(*this, call, command) : std::nullopt;
            return result ? result : CommandResult::failure("Command " + command + " not found");
          },
          call.cmd));
    });
    return;
  }
  // Copying the shared pointers lets the handlers be asked and run without the lock, and keeps
  // them alive inside the queued job.
  std::vector<std::shared_ptr<CommandHandler>> handlers;
  {
    std::lock_guard lock(mu_);
    handlers = handlers_;
  }
  bool task = false, texts_itself = false;
  const char* lane_name = nullptr;
  // One handler's yes is enough for the two flags, while the first handler to name a lane decides
  // the lane.
  for (const auto& h : handlers) {
    task = task || h->runs_as_task(call.cmd);
    texts_itself = texts_itself || h->receives_texts_itself(call.cmd);
    if (lane_name == nullptr) lane_name = h->lane(call.cmd);
  }
  // Worked out before `call` is moved into the job below.
  const bool texts_to_wait_for = !call.bodies.empty() && !texts_itself;
  auto answer = [this, handlers, call = std::move(call), reply = std::move(reply), texts_to_wait_for]() mutable {
    // A body that needs a long text waits for it here, in its place in the order; calls made
    // meanwhile that run elsewhere (tasks, saves on the writer thread) do not.
    if (texts_to_wait_for) {
      if (auto error = call_bodies::receive(call)) {
        reply(CommandResult::failure(*error));
        return;
      }
    }
    try {
      // Handlers are tried in order until one accepts. Each gets its own copy of `reply`, so a
      // handler may keep it for a later answer.
      for (const auto& h : handlers)
        if (h->handle(*this, call, reply)) return;
    } catch (const std::exception& e) {
      // If the handler had already replied before it threw, the once-only wrapper drops this
      // failure.
      reply(CommandResult::failure("The command " + call.cmd + " failed: " + e.what()));
      return;
    }
    reply(CommandResult::failure("Command " + call.cmd + " not found"));
  };
  // A task command is only started here; its body runs on the pool, so it never waits
  // behind a long synchronous command. Until set-up has returned, every call queues
  // behind it on the command thread.
  if (task && setup_done_) {
    // With texts still to come the whole job goes to the pool, so the thread that called dispatch
    // does not block; otherwise `handle` is called right on that thread.
    if (texts_to_wait_for) spawn_task(std::move(answer));
    else answer();
  } else if (lane_name != nullptr && !task) {
    // Handed to its lane in its place in the order: it sees what every earlier call did, and
    // the calls after it do not wait for it.
    commands_->post([this, name = std::string(lane_name), answer = std::move(answer)]() mutable {
      // Runs on the command thread and only passes the job on. Any wait for long texts is part of
      // the job, so it holds up this lane and not the command thread.
      lane(name).post(std::move(answer));
    });
  } else {
    commands_->post(std::move(answer));
  }
}

// Takes mu_, so the caller must not hold it. The reference outlives the lock because lanes are not
// removed while the App lives.
CommandThread& App::lane(const std::string& name) {
  std::lock_guard lock(mu_);
  auto& thread = lanes_[name];
  if (!thread) thread = std::make_unique<CommandThread>();
  return *thread;
}

// The job owns copies of all three arguments, so the caller's may go away at once.
void App::emit(const std::string& event, const nlohmann::ordered_json& payload, const std::string& target) {
  ui::post([event, payload, target] { ui::deliver_event(event, payload, target); });
}

void App::notify_window(const std::string& label, WindowEvent event) {
  // The pointers are copied so that the hooks run unlocked; a hook that calls plugin() or state()
  // would otherwise lock mu_ twice on one thread.
  std::vector<Plugin*> plugins;
  {
    std::lock_guard lock(mu_);
    for (const auto& p : plugins_) plugins.push_back(p.get());
  }
  for (Plugin* p : plugins) p->on_window_event(*this, label, event);
}

void App::run_exit_hooks() {
  std::vector<Plugin*> plugins;
  {
    std::lock_guard lock(mu_);
    for (const auto& p : plugins_) plugins.push_back(p.get());
  }
  for (Plugin* p : plugins) p->on_exit(*this);
}

// Set-up occupies the command thread, which is what makes earlier page calls queue behind it.
// `done` is called on that thread too, for success and failure alike.
void App::start_setup(std::function<void(std::optional<std::string>)> done) {
  commands_->post([this, done = std::move(done)] {
    std::optional<std::string> error;
    try {
      if (automation_) test_hooks::delay_setup();
      if (setup_hook_) error = setup_hook_(*this);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Stays false after a failed set-up, so task commands go on queueing on the command thread.
    if (!error) setup_done_ = true;
    done(std::move(error));
  });
}

void App::exit(int status) {
  ui::post([status] { ui::quit(status); });
}

// Only sets the flag and ends the loop; the new process is started by Builder::run. The flag is
// set first so that it is in place when the loop returns.
void App::restart() {
  g_restart = true;
  ui::post([] { ui::quit(0); });
}

// The builder holds what it is given until `run` moves it out, so a builder is good for one run.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// Holds a single handler; a second call replaces the first.
Builder& Builder::invoke_handler(std::shared_ptr<CommandHandler> handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

// Keeps only the address, so the asset set must outlive the builder and the App it makes.
Builder& Builder::assets(const EmbeddedAssets& assets) {
  assets_ = &assets;
  return *this;
}

int Builder::run(config::AppContext context, bool automation) {
  App app(std::move(context), automation, assets_);
  if (automation) test_hooks::install(app);
  // The shell's built-in plugins.
  app.add_plugin(std::make_unique<WindowPlugin>());
  app.add_plugin(std::make_unique<WebviewPlugin>());
  app.add_plugin(std::make_unique<EventPlugin>());
  app.add_plugin(std::make_unique<AppInfoPlugin>());
  // Added after the built-in plugins, so a built-in one is found first when names are equal.
  for (auto& p : plugins_) app.add_plugin(std::move(p));
  for (auto& s : states_) s(app);
  // Added before the program's handler, so the test commands are asked first.
  if (automation) app.add_command_handler(test_hooks::test_commands());
  if (invoke_handler_) app.add_command_handler(std::move(invoke_handler_));
  app.set_setup_hook(std::move(setup_hook_));
  int status = ui::run_event_loop(app);
  app.run_exit_hooks();
  // Workspace saves the page has already sent are written before the process ends (or restarts).
  if (auto db = app.state<AppDb>()) db->writes.drain();
  // Any return from restart_self is treated as a failure and thrown, so the status is returned
  // only when no restart was asked for.
  if (g_restart) {
    std::string err = platform::restart_self();
    throw std::runtime_error("could not restart: " + err);
  }
  return status;
}

namespace {

// Moves every binary value and every long text under `value` into a part kept for the page,
// leaving null in its place, and lists its key path, ticket and form. False when the page
// has gone.
bool keep_parts(nlohmann::ordered_json& value, nlohmann::ordered_json& path, nlohmann::ordered_json& parts,
                const std::string& window, std::uint64_t page) {
  // `path` works as a stack shared by the recursion: a key or index is pushed before going down
  // and removed on the way back. For {"a": [1, <bytes>]} the value becomes {"a": [1, null]} and
  // `parts` gains [["a", 1], ticket, "bytes"].
  call_bodies::ReplyPart part;
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    part = {std::string(bytes.begin(), bytes.end()), true};
  } else if (value.is_string() && value.get_ref<const std::string&>().size() >= call_bodies::kLongReplyPart) {
    part = {std::move(value.get_ref<std::string&>()), false};
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      path.push_back(key);
      if (!keep_parts(item, path, parts, window, page)) return false;
      path.erase(path.size() - 1);
    }
    return true;
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      path.push_back(i);
      if (!keep_parts(value[i], path, parts, window, page)) return false;
      path.erase(path.size() - 1);
    }
    return true;
  } else {
    return true;
  }
  // Read before `part` is moved away, as the form is still needed for the list.
  const bool bytes = part.bytes;
  auto ticket = call_bodies::keep_reply_part(window, page, std::move(part));
  if (!ticket) return false;
  value = nullptr;
  parts.push_back(nlohmann::ordered_json::array({path, *ticket, bytes ? "bytes" : "text"}));
  return true;
}

}  // namespace

std::string channel_reply_text(const CommandResult& result, const std::string& window, std::uint64_t page) {
  nlohmann::ordered_json reply;
  if (result.ok) {
    // Copies the value, because keep_parts puts nulls into it and `result` must stay as it was.
    reply = {{"ok", true}, {"value", result.value}};
    nlohmann::ordered_json path = nlohmann::ordered_json::array(), parts = nlohmann::ordered_json::array();
    // One part that cannot be kept turns the whole reply into an error, so the page does not get a
    // record with unexplained nulls.
    if (!keep_parts(reply["value"], path, parts, window, page))
      reply = {{"ok", false}, {"error", "The reply could not be handed to the page."}};
    else if (!parts.empty())
      reply["parts"] = std::move(parts);
  } else {
    reply = {{"ok", false}, {"error", result.error}};
  }
  // Compact output. Bytes that are not valid UTF-8 become the replacement character, where the
  // default handler would throw.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace host
