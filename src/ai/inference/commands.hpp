#pragma once
// The command wrappers of the inference module: each reads its arguments from the
// dispatcher and calls the body.

#include "host/app.hpp"
#include "shell/commands/args.hpp"

namespace ai::inference {

host::CommandResult cancel_generation_command(host::App& app, const shell::commands::Args& args);

}  // namespace ai::inference
