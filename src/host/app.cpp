#include "host/app.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>

#include "host/command_thread.hpp"
#include "host/test_hooks.hpp"
#include "host/ui.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace host {

namespace {
std::atomic<bool> g_restart{false};
}

std::optional<CommandResult> Plugin::call(App&, const Call&, const std::string&) { return std::nullopt; }
void Plugin::on_window_event(App&, const std::string&, WindowEvent) {}
void Plugin::on_exit(App&) {}

App::App(config::AppContext context, bool automation)
    : context_(std::move(context)),
      automation_(automation),
      data_dir_(platform::app_data_dir(context_.config.identifier)),
      commands_(std::make_unique<CommandThread>()) {}

App::~App() = default;

void App::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::lock_guard lock(mu_);
  plugins_.push_back(std::move(plugin));
}

Plugin* App::plugin(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void App::dispatch(Call call, std::function<void(const CommandResult&)> reply) {
  commands_->post([this, call = std::move(call), reply = std::move(reply)] {
    std::optional<CommandResult> result;
    try {
      if (call.cmd.rfind("plugin:", 0) == 0) {
        std::string rest = call.cmd.substr(7);
        auto bar = rest.find('|');
        if (bar != std::string::npos) {
          if (Plugin* p = plugin(rest.substr(0, bar))) result = p->call(*this, call, rest.substr(bar + 1));
        }
      } else if (invoke_handler_) {
        result = invoke_handler_(*this, call);
      }
    } catch (const std::exception& e) {
      result = CommandResult::failure(e.what());
    }
    reply(result ? *result : CommandResult::failure("Command " + call.cmd + " not found"));
  });
}

void App::notify_window(const std::string& label, WindowEvent event) {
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

void App::start_setup(std::function<void(std::optional<std::string>)> done) {
  commands_->post([this, done = std::move(done)] {
    std::optional<std::string> error;
    try {
      if (setup_hook_) error = setup_hook_(*this);
    } catch (const std::exception& e) {
      error = e.what();
    }
    done(std::move(error));
  });
}

void App::exit(int status) {
  ui::post([status] { ui::quit(status); });
}

void App::restart() {
  g_restart = true;
  ui::post([] { ui::quit(0); });
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

int Builder::run(config::AppContext context, bool automation) {
  App app(std::move(context), automation);
  if (automation) test_hooks::install(app);
  for (auto& p : plugins_) app.add_plugin(std::move(p));
  for (auto& s : states_) s(app);
  app.set_invoke_handler(std::move(invoke_handler_));
  app.set_setup_hook(std::move(setup_hook_));
  int status = ui::run_event_loop(app);
  app.run_exit_hooks();
  if (g_restart) {
    std::string err = platform::restart_self();
    throw std::runtime_error("could not restart: " + err);
  }
  return status;
}

}  // namespace host
