#pragma once
// The Developer-Mode state: which workspace folder is open, whether Developer Mode is on for
// it, the folder's stored policy and the keys trusted while it is on; the policy's storage,
// the consistent copies other workspace code takes, and the commands that change them.
// Nothing here survives a restart: the program starts with no folder and Developer Mode off.

#include <filesystem>
#include <optional>
#include <set>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "host/guarded.hpp"
#include "workspace/permission.hpp"

namespace workspace {

struct DevModeState {
  WorkspacePolicy policy;                         // the open folder's stored policy
  std::optional<std::filesystem::path> open_root;  // canonical
  std::set<std::string> session_trusted;          // trust keys allowed while on
  bool armed = false;                             // Developer Mode is on for open_root
};

// Lock order: DevMode before AppDb; nothing takes AppDb and then DevMode.
struct DevMode {
  host::Guarded<DevModeState> inner;
};

// The stored allow list followed by the session keys, the stored deny list and flag.
WorkspacePolicy effective_policy(const DevModeState& state);

// What the runner and the tool-server client may act on: the open folder and the effective
// policy, or nothing when Developer Mode is off or no folder is open.
struct ArmedWorkspace {
  std::filesystem::path root;
  WorkspacePolicy policy;
};
struct DevModeUnavailable {};
// The poisoned-lock text, unavailable, or the armed copy.
std::variant<std::string, DevModeUnavailable, ArmedWorkspace> lock_dev_mode(DevMode& dev);

// The open folder whatever `armed` says (nothing when none), or the poisoned-lock text.
std::variant<std::optional<std::filesystem::path>, std::string> open_workspace_root(DevMode& dev);

// A full copy, or the poisoned-lock text.
std::variant<DevModeState, std::string> snapshot_dev_mode(DevMode& dev);

// {armed, root, trusted, allow, deny, autoApplyWrites}.
nlohmann::ordered_json dev_mode_status_json(const DevModeState& state);

// A policy row's columns read back: a JSON column that is not an array of strings gives an
// empty list. Never fails.
WorkspacePolicy workspace_policy_from_row(std::string_view allow_json, std::string_view deny_json,
                                          std::int64_t auto_apply);
// A rule list as stored: a JSON array of strings.
std::string rule_list_json(const std::vector<std::string>& items);

// The policy stored for a folder; the default policy when there is no row, on any error and
// on a poisoned lock.
WorkspacePolicy load_workspace_policy(host::AppDb& db, const std::filesystem::path& root);
// The error is the database's text or the poisoned-lock text.
std::optional<std::string> save_workspace_policy(host::AppDb& db, const std::filesystem::path& root,
                                                 const WorkspacePolicy& policy);

host::CommandResult dev_mode_status_command(host::App& app, const commands::Args& args);
host::CommandResult dev_mode_arm_command(host::App& app, const commands::Args& args);
host::CommandResult open_workspace_command(host::App& app, const commands::Args& args);
host::CommandResult close_workspace_command(host::App& app, const commands::Args& args);
host::CommandResult trust_command_command(host::App& app, const commands::Args& args);
host::CommandResult set_workspace_rule_command(host::App& app, const commands::Args& args);
host::CommandResult set_auto_apply_command(host::App& app, const commands::Args& args);
host::CommandResult classify_command_command(host::App& app, const commands::Args& args);

}  // namespace workspace
