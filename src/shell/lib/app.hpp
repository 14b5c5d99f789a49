#pragma once
// Start-up: the application object, its configuration and the set-up hook.

#include <optional>
#include <string>

#include "host/app.hpp"
#include "host/settings_store.hpp"
#include "commands/args.hpp"

namespace shell {

// Assembles the application, builds its configuration and runs the event loop.
// Returns the process's exit status.
int run();

// Runs once on the command thread when the event loop is ready; an error ends start-up.
std::optional<std::string> setup_app(host::App& app);

// The settings keys set-up seeds, with their defaults.
nlohmann::json default_visual_preferences();
nlohmann::json default_learning_presets();
// Writes each seeded key that is absent; a present value of any kind, null included, stays.
void write_missing_settings_defaults(host::Store& store);

// Opens (or brings forward) the learning window.
host::CommandResult open_learning_app_command(host::App& app, const commands::Args& args);

}  // namespace shell
