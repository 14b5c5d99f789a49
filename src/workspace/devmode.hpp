#pragma once
// The Developer-Mode state shared by the workspace commands.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/guarded.hpp"

namespace workspace {

struct DevModeState {
  std::optional<std::string> armed_root;      // Developer Mode is armed for this root
  std::optional<std::string> workspace_root;  // the open workspace
  std::vector<std::string> allow;             // the workspace policy
  std::vector<std::string> deny;
  std::set<std::string> trusted;              // trusted until the program exits
  bool auto_apply = false;                    // reversible writes apply without asking
};

struct DevMode {
  host::Guarded<DevModeState> inner;
};

}  // namespace workspace
