#pragma once
// The opener plugin (default programs for web addresses, files and folders) and the
// process plugin (exit, restart).

#include "host/app.hpp"

namespace host {

// Web addresses the opener hands to the system: the page's links.
bool is_openable_url(const std::string& url);

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
};

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  std::optional<CommandResult> call(App& app, const Call& call, const std::string& command) override;
};

}  // namespace host
