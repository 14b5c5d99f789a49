#include "ai/inference/commands.hpp"

#include "ai/inference/registry.hpp"

namespace ai::inference {

host::CommandResult cancel_generation_command(host::App& app, const commands::Args& args) {
  // Registered before any window exists, so the lookup always succeeds.
  if (auto registry = app.state<StreamRegistry>()) cancel_generation(*registry, args.opt_text("jobId"));
  return host::CommandResult::success();
}

}  // namespace ai::inference
