#pragma once
// The command wrappers of the inference module: each reads its arguments from the
// dispatcher and calls the body.

#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::inference {

host::CommandResult cancel_generation_command(host::App& app, const commands::Args& args);

}  // namespace ai::inference
