#pragma once
// Start-up: the application object, its configuration and the set-up hook.

#include <optional>
#include <string>

#include "host/app.hpp"

namespace shell {

// Assembles the application, builds its configuration and runs the event loop.
// Returns the process's exit status.
int run();

// Runs once on the command thread when the event loop is ready; an error ends start-up.
std::optional<std::string> setup_app(host::App& app);

}  // namespace shell
