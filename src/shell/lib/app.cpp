/*
 * Start-up goes from assembling the builder, through building the configuration on a separate
 * thread, to running the event loop. The builder carries setup_app as its hook, which arranges the
 * windows, opens the database, seeds the settings and moves API keys out of them. The hook finds
 * the settings plugin through the app object, so run must register that plugin first. In the hook,
 * a returned text ends start-up and an empty optional means success.
 */
#include "shell/lib/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "ai/inference/keys.hpp"
#include "ai/inference/provider_settings.hpp"
#include "ai/inference/registry.hpp"
#include "config/app_config.hpp"
#include "host/settings_store.hpp"
#include "host/shell_plugins.hpp"
#include "host/updater.hpp"
#include "host/test_hooks.hpp"
#include "host/ui.hpp"
#include "host/window_state.hpp"
#include "platform/process.hpp"
#include "shell/commands/dispatcher.hpp"
#include "shell/lib/window_modes.hpp"
#include "shell/persist/database.hpp"
#include "workspace/devmode.hpp"
#include "workspace/mcp.hpp"

const host::EmbeddedAssets& tessellon_page_assets();

namespace shell {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Carries the result across the thread boundary: a filled context means success, otherwise error
// holds the exception's text.
struct ConfigJob {
  std::optional<config::AppContext> context;
  std::string error;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  // An exception that left a thread's start function would terminate the process, so it is turned
  // into text here.
  try {
    if (host::test_hooks::config_should_fail()) throw std::runtime_error("the test asked for a failure");
    job->context = config::build_app_context();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// Builds the configuration on its own thread with an 8 MiB stack and waits for it.
std::optional<config::AppContext> build_config_on_big_stack() {
  ConfigJob job;
  // std::thread offers no way to choose a stack size, so the pthread interface is used directly.
  pthread_attr_t attr;
  pthread_t thread;
  // The tests stop at the first failure, so the thread starts only once the stack size has been
  // accepted.
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigStack) != 0 ||
      pthread_create(&thread, &attr, build_config, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  pthread_attr_destroy(&attr);
  // The join must come before job is read or goes out of scope, because the thread writes into
  // this stack frame.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "Failed to create the generated configuration: %s\n", job.error.c_str());
    return std::nullopt;
  }
  return std::move(job.context);
}

}  // namespace

nlohmann::json default_visual_preferences() {
  return {{"enableInlineKeywordHighlighting", true},
          {"enableInlineClickableImageBadges", true},
          {"enableSideBySideVisualPanel", false}};
}

// These two words match the column defaults of preset_style and preset_depth in the database
// schema and the fallbacks of the workspace mirror.
nlohmann::json default_learning_presets() { return {{"style", "hands_on"}, {"depth", "from_scratch"}}; }

// Changes only the store object; the caller must call save afterwards, as setup_app and
// clear_all_data do.
void write_missing_settings_defaults(host::Store& store) {
  if (!store.has("visualPreferences")) store.set("visualPreferences", default_visual_preferences());
  if (!store.has("learningPresets")) store.set("learningPresets", default_learning_presets());
  if (!store.has(ai::inference::kProviderSettingsKey))
    store.set(ai::inference::kProviderSettingsKey, ai::inference::default_provider_settings());
}

std::optional<std::string> setup_app(host::App& app) {
  // 1. Which window this start shows.
  WindowMode mode = parse_window_mode_args(platform::process_args());

  // 2-3. Arrange the windows; failures of showing, focusing and closing are ignored.
  host::ui::run_on_ui([&] {
    // The main window already exists from the configuration, so this mode only shows it and
    // creates nothing.
    if (mode.kind == WindowMode::Main) {
      if (host::ui::has_window("main")) {
        host::ui::show("main");
        host::ui::focus("main");
      }
      return;
    }
    if (host::ui::has_window("main")) host::ui::close("main");
    // create_window answers with an error text, empty on success. If the mode's window cannot be
    // made, the main window is shown instead, provided it still exists.
    if (!host::ui::create_window(mode_window(mode)).empty() && host::ui::has_window("main")) host::ui::show("main");
  });

  // 4. The updater, then the process plugin.
  app.add_plugin(std::make_unique<host::UpdaterPlugin>());
  app.add_plugin(std::make_unique<host::ProcessPlugin>());

  // 5. The database, opened once for the program's life.
  auto db = shell::persist::open_app_database(app.data_dir());
  if (auto* failure = std::get_if<std::string>(&db)) return *failure;
  // From here on command handlers can fetch the database as shared state; a failed open returns
  // before this.
  app.manage<shell::persist::AppDb>(std::get<std::shared_ptr<shell::persist::AppDb>>(db));

  // 6-7. The settings store and its seeded keys.
  std::string error;
  auto store_plugin = app.plugin_of<host::SettingsStorePlugin>();
  auto store = store_plugin != nullptr ? store_plugin->load(app, "settings.json", error) : nullptr;
  // A missing plugin leaves error empty, so the general sentence is used; a load that gave its own
  // reason passes that on.
  if (!store) return error.empty() ? "The settings store is not available." : error;
  write_missing_settings_defaults(*store);

  // 8. API keys found in the settings move to the keychain; a key that cannot be moved stays.
  if (auto settings = store->get(ai::inference::kProviderSettingsKey)) {
    // The callback reports true only when store_api_key returns no error text. The migration works
    // on a local copy, so the store sees the result only through the set below.
    bool changed = ai::inference::migrate_provider_keys(*settings, [](const std::string& provider, const std::string& key) {
      return ai::inference::store_api_key(provider, key).empty();
    });
    if (changed) store->set(ai::inference::kProviderSettingsKey, *settings);
  }

  // 9. Save whether or not anything changed.
  if (auto saved = store->save(); !saved.empty()) return saved;
  return std::nullopt;
}

host::CommandResult open_learning_app_command(host::App&, const commands::Args&) {
  // This text survives only if the UI work never runs; otherwise each path inside overwrites it
  // with its own result, empty on success.
  std::string error = "The program is closing.";
  host::ui::run_on_ui([&] {
    if (host::ui::has_window("main")) {
      error = host::ui::show("main");
      // Focus is tried only after a successful show, so the first error is the one reported.
      if (error.empty()) error = host::ui::focus("main");
      return;
    }
    error = host::ui::create_window(learning_window());
  });
  return error.empty() ? host::CommandResult::success() : host::CommandResult::failure(error);
}

int run() {
  host::Builder builder;
  builder.plugin(std::make_unique<host::OpenerPlugin>())
      .plugin(std::make_unique<host::SettingsStorePlugin>())
      .plugin(std::make_unique<host::WindowStatePlugin>(host::kRememberedState))
      .manage(std::make_shared<ai::inference::StreamRegistry>())
      .manage(std::make_shared<workspace::DevMode>())
      .manage(std::make_shared<workspace::McpState>())
      .invoke_handler(shell::commands::invoke_handler())
      .setup(setup_app)
      .assets(tessellon_page_assets());

  auto context = build_config_on_big_stack();
  // The reason has already been printed by build_config_on_big_stack, so only the exit status is
  // left to give.
  if (!context) return 101;
  try {
    return builder.run(std::move(*context), host::test_hooks::automation_requested());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    return 101;
  }
}

}  // namespace shell
