#pragma once
// The application object of the web-view shell: its plugins, its shared states, the
// command handler and the set-up hook, and the run of the event loop.

#include <nlohmann/json.hpp>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "config/app_config.hpp"
#include "host/assets.hpp"

namespace host {

class App;
class CommandThread;

// The answer to one page call: a JSON value or one error sentence.
struct CommandResult {
  bool ok = true;
  // Records keep their declared field order; objects built as maps (nlohmann::json) arrive
  // here with their keys already sorted.
  nlohmann::ordered_json value;
  std::string error;
  static CommandResult success(nlohmann::ordered_json v = nullptr) { return {true, std::move(v), {}}; }
  template <class J>
    requires std::same_as<std::remove_cvref_t<J>, nlohmann::json>
  static CommandResult success(J&& v) {
    return {true, nlohmann::ordered_json(std::forward<J>(v)), {}};
  }
  static CommandResult failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// The reply as the page's door reads it: {"ok", "value"} or {"ok", "error"}. Bytes held as
// JSON binary values, and long texts, are kept for the page `page` of the window `window`
// (see call_bodies) and left out as null; "parts" lists each one's key path, ticket and form
// ("text" or "bytes"), and the door fetches them beside the reply, handing the page the texts
// and the lists of byte values its records name.
std::string channel_reply_text(const CommandResult& result, const std::string& window, std::uint64_t page);

// One page call as the channel received it.
struct Call {
  std::string window;  // label of the window whose page made the call
  std::string cmd;
  nlohmann::json args;  // always an object
  // Long text arguments still on their way beside the call: argument name -> ticket, from
  // the page counted `page` in its window (see call_bodies). Empty for most calls.
  std::map<std::string, std::string> bodies;
  // Those of `bodies` that are raw bytes rather than text.
  std::set<std::string> byte_bodies;
  std::uint64_t page = 0;
};

enum class WindowEvent { Created, Moved, Resized, StateChanged, Destroyed };

using Reply = std::function<void(const CommandResult&)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // The body of "plugin:<name>|<command>"; runs on the command thread.
  virtual std::optional<CommandResult> call(App& app, const Call& call, const std::string& command);
  // A body that waits on the network: asked first, on the command thread; true when it has
  // started the work and will answer through `reply` later, from any thread.
  virtual bool answers_later(App& app, const Call& call, const std::string& command, const Reply& reply);
  // Window life-cycle notices; run on the UI thread.
  virtual void on_window_event(App& app, const std::string& label, WindowEvent event);
  // The event loop has ended; runs on the UI thread's stack before the process ends.
  virtual void on_exit(App& app);
};

// The program's own commands (everything not named "plugin:…").
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Whether the command's body runs as a task on the pool rather than on the command thread.
  virtual bool runs_as_task(const std::string& name) const = 0;
  // Whether the handler waits for the call's long texts itself, off the command thread (its
  // body runs elsewhere in call order); otherwise they are received before `handle`.
  virtual bool receives_texts_itself(const std::string&) const { return false; }
  // The lane a synchronous command runs in: null for the command thread, or the name of a
  // thread of its own for a body that can take long (a run, a tool server, a file dialog), so
  // it never holds up the other commands. A lane runs its calls one at a time in call order.
  virtual const char* lane(const std::string&) const { return nullptr; }
  // Answers the call through `reply`, exactly once (now, or later from a task); false when
  // the command is unknown, and then `reply` is not called.
  virtual bool handle(App& app, const Call& call, Reply reply) = 0;
};
// Returns an error text, or nothing on success.
using SetupHook = std::function<std::optional<std::string>(App&)>;

class App {
 public:
  App(config::AppContext context, bool automation, const EmbeddedAssets* assets = nullptr);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const config::AppContext& context() const { return context_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  bool automation() const { return automation_; }
  // The page's embedded files; null only in tests that never show a page.
  const EmbeddedAssets* assets() const { return assets_; }

  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  void add_plugin(std::unique_ptr<Plugin> plugin);
  Plugin* plugin(const std::string& name) const;
  template <class P>
  P* plugin_of() const {
    std::lock_guard lock(mu_);
    for (const auto& p : plugins_)
      if (auto* typed = dynamic_cast<P*>(p.get())) return typed;
    return nullptr;
  }

  // Handlers are asked in the order they were added.
  void add_command_handler(std::shared_ptr<CommandHandler> handler);
  void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }

  CommandThread& commands() { return *commands_; }

  // Answers one page call that passed the channel's checks: the permission gate first, then
  // plugin bodies and synchronous bodies on the command thread (or their lane's thread, once
  // every call that came before on the command thread has finished), task bodies on the pool.
  // `reply` is called exactly once, from whichever thread answered.
  void dispatch(Call call, Reply reply);

  // Sends an event with a JSON payload to every window, or to the window `target`.
  // The payload keeps its key order (records such as llm-stats are written in declared order).
  void emit(const std::string& event, const nlohmann::ordered_json& payload, const std::string& target = "");

  // Called by the backend on the UI thread.
  void notify_window(const std::string& label, WindowEvent event);
  void run_exit_hooks();
  // Runs the set-up hook on the command thread; `done` gets the error text, if any.
  void start_setup(std::function<void(std::optional<std::string>)> done);

  // Ends the program with a status (any thread). Restart starts the program again first.
  void exit(int status);
  void restart();

 private:
  config::AppContext context_;
  bool automation_;
  const EmbeddedAssets* assets_;
  std::filesystem::path data_dir_;
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::shared_ptr<CommandHandler>> handlers_;
  SetupHook setup_hook_;
  std::unique_ptr<CommandThread> commands_;
  std::map<std::string, std::unique_ptr<CommandThread>> lanes_;  // started on first use, under mu_
  std::atomic<bool> setup_done_{false};
  CommandThread& lane(const std::string& name);
};

// Assembles the application object in registration order, then runs it.
class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.push_back([state](App& app) { app.manage<T>(state); });
    return *this;
  }
  Builder& invoke_handler(std::shared_ptr<CommandHandler> handler);
  Builder& setup(SetupHook hook);
  Builder& assets(const EmbeddedAssets& assets);

  // Builds the application from the context and runs the event loop on this thread.
  // Returns the process's exit status once the loop has ended; throws std::runtime_error
  // when the application cannot be built or run.
  int run(config::AppContext context, bool automation);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::function<void(App&)>> states_;
  std::shared_ptr<CommandHandler> invoke_handler_;
  SetupHook setup_hook_;
  const EmbeddedAssets* assets_ = nullptr;
};

}  // namespace host
