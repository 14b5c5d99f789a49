#pragma once
// Which of the shell's plugin commands a page may call, and from which windows.
//
// The catalogue names every permission the shell's plugins define. The one window
// capability is written in its terms and resolved, once, into CommandPermissions:
// the table the shell consults for every page call. Nothing changes either at run time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// ---- scopes ----

struct ScopeValue {
  std::string field;    // "url" or "path"
  std::string pattern;
  bool operator==(const ScopeValue&) const = default;
};

struct ScopeLists {
  std::vector<ScopeValue> allow, deny;
};

// ---- the permission catalogue ----

struct PermissionEntry {
  std::string identifier;  // "allow-…", "deny-…" or "allow-default-urls"
  std::vector<std::string> commands_allowed, commands_denied;
  std::optional<std::vector<ScopeValue>> scope_allow, scope_deny;
};

struct PermissionSet {
  std::string identifier;
  // References; one without a plugin part names a permission of the set's own plugin.
  std::vector<std::string> permissions;
};

struct PluginPermissions {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionEntry> permissions;  // by identifier
  std::map<std::string, PermissionSet> sets;           // further sets, by identifier
};

// Plugin name ("core:window", "opener", …) to its permissions.
using PermissionCatalogue = std::map<std::string, PluginPermissions>;

// The built-in catalogue of every plugin the shell uses (built once, thread-safe).
const PermissionCatalogue& permission_catalogue();

struct FoundPermission {
  std::string plugin;
  const PermissionEntry* entry = nullptr;  // exactly one of entry and set is non-null
  const PermissionSet* set = nullptr;
};

// Looks up "plugin:identifier" (split at the last ':'; "default" names the default set).
// A reference without ':' names a permission of own_plugin, when one is given.
std::optional<FoundPermission> find_permission(const PermissionCatalogue& catalogue,
                                               std::string_view reference,
                                               std::string_view own_plugin = {});

struct PluginCommand {
  std::string plugin;   // as in the catalogue, e.g. "core:window"
  std::string command;  // e.g. "close"
  bool operator==(const PluginCommand&) const = default;
};

struct PermissionExpansion {
  std::vector<PluginCommand> allowed, denied;  // in the order the entries are named
  std::map<std::string, ScopeLists> scopes;    // scope values by the plugin of their entry
};

// Everything an entry or set grants, following named sets recursively.
// Nothing when the reference, or any reference inside the set, names nothing.
std::optional<PermissionExpansion> expand_permission(const PermissionCatalogue& catalogue,
                                                     std::string_view reference);

// ---- capabilities and the resolved table ----

struct CommandGrant {
  bool local = true;               // false: remote pages whose URL matches remote_url_pattern
  std::string remote_url_pattern;
  std::vector<std::string> windows, webviews;  // glob patterns over the caller's labels
  std::optional<std::uint64_t> scope_id;       // key into CommandPermissions::command_scopes
  bool operator==(const CommandGrant&) const = default;
};

struct CommandPermissions {
  // Keys "plugin:<plugin>|<command>"; built-in plugins lose their "core:" prefix.
  std::map<std::string, std::vector<CommandGrant>> allowed, denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> plugin_scopes;  // by plugin name as used in keys
  bool own_commands_gated = false;
};

struct CapabilityPermission {
  std::string reference;            // "plugin:identifier"
  std::optional<ScopeLists> scope;  // attached by the capability; becomes a command scope
};

struct Capability {
  bool local = true;
  std::string remote_url_pattern;
  std::vector<std::string> windows, webviews;
  std::vector<CapabilityPermission> permissions;
};

// Resolves a capability against the catalogue. Throws std::invalid_argument when a
// permission it names is not in the catalogue.
CommandPermissions resolve_capability(const PermissionCatalogue& catalogue, const Capability& capability);

// The capability every window of the program holds.
const Capability& window_capability();

// window_capability() resolved against permission_catalogue() (built once, thread-safe).
const CommandPermissions& window_permissions();

// ---- checking calls ----

// Case-sensitive; '*' matches any run of characters (also empty), everything else is literal.
bool glob_match(std::string_view pattern, std::string_view text);

struct CallOrigin {
  bool local = true;  // served from the program's own embedded assets
  std::string url;    // the page's URL when remote
};

// The grants that let this caller run the command; empty when none does.
std::vector<CommandGrant> check_call(const CommandPermissions& table, const std::string& command,
                                     const std::string& window_label, const std::string& webview_label,
                                     const CallOrigin& origin);

// "Command <name> not allowed by ACL" when the gate refuses a page call; nothing when
// the call may go on to its plugin or to the command dispatcher.
std::optional<std::string> gate_refusal(const CommandPermissions& table, const std::string& name,
                                        const std::string& window_label, const std::string& webview_label,
                                        const CallOrigin& origin);

// The opener's checks. `grants` are those check_call returned for the command; their
// command scopes and the opener's plugin scope are read. `with` names a program to open with.
// "Not allowed to open url <url>[ with <program>]" when refused.
std::optional<std::string> open_url_refusal(const CommandPermissions& table, const std::vector<CommandGrant>& grants,
                                            const std::string& url, const std::optional<std::string>& with);

// "$RESOURCE" in patterns stands for resource_dir; patterns and the path are normalised
// lexically before matching ("**" spans any number of folders, "*" stays within one).
// "Not allowed to open path <path>[ with <program>]" when refused.
std::optional<std::string> open_path_refusal(const CommandPermissions& table, const std::vector<CommandGrant>& grants,
                                             const std::filesystem::path& path,
                                             const std::filesystem::path& resource_dir,
                                             const std::optional<std::string>& with);

}  // namespace config
