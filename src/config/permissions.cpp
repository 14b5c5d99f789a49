/*
 * Decides which plugin commands a page may run and which URLs and paths the opener accepts. The
 * static plugin data is expanded into a catalogue, and a capability is resolved against it into a
 * CommandPermissions table of allow and deny grants. For a page call, gate_refusal asks check_call
 * for the grants that fit the caller. The opener checks take such grants and follow their scope
 * ids back into the table, so grants and table must come from the same resolution. The catalogue,
 * the window capability and its table are built on first use and then stay constant.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <stdexcept>

namespace config {
namespace {

// ---- catalogue data ----
// Every command of a plugin gives an allow and a deny entry; the default sets below
// list commands whose allow entries they name (plus any extra identifiers).

struct PluginData {
  const char* name;
  std::initializer_list<const char*> commands;
  // Each name here must also be in commands. Otherwise its "allow-" reference finds no entry, and
  // expanding the whole default set fails.
  std::initializer_list<const char*> default_allows;  // commands
  std::initializer_list<const char*> default_extra;   // further identifiers, appended
};

// The braces initialize the lists in place, so their elements live as long as this array. A list
// assigned from braces later would be left pointing at a dead array. "core" has no commands of its
// own; build_catalogue fills its default set.
const PluginData kPlugins[] = {
    {"core", {}, {}, {}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "shell_version", "supports_multiple_windows", "version"},
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"},
     {}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}, {}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"},
     {}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
     {}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
     {}},
    {"core:resources", {"close"}, {"close"}, {}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
     {}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
     {}},
    {"core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
      "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
      "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
      "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
      "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
      "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
      "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
      "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
      "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
      "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
      "toggle_maximize", "unmaximize", "unminimize"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
     {}},
    {"opener",
     {"open_path", "open_url", "reveal_item_in_dir"},
     {"open_url", "reveal_item_in_dir"},
     {"allow-default-urls"}},
    {"process", {"exit", "restart"}, {"exit", "restart"}, {}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"},
     {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
      "reload", "save"},
     {}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"check", "download", "install", "download_and_install"},
     {}},
    {"window-state",
     {"filename", "restore_state", "save_window_state"},
     {"filename", "restore_state", "save_window_state"},
     {}},
};

// The nine groups whose default sets make up the default set of "core", in order.
const char* const kCoreDefaultGroups[] = {"path", "event", "window", "webview", "app",
                                          "image", "resources", "menu", "tray"};

// Identifiers use dashes where commands use underscores: "open_url" gives "allow-open-url". Only
// identifiers are converted, so the command inside an entry, and later in a grant key, keeps its
// underscores.
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

PermissionCatalogue build_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& data : kPlugins) {
    PluginPermissions plugin;
    PermissionSet defaults{"default", {}};
    // Each command gets two entries that name it on opposite sides, so a capability can refer to
    // either one. Neither carries a scope.
    for (const char* command : data.commands) {
      std::string allow = "allow-" + dashed(command), deny = "deny-" + dashed(command);
      plugin.permissions[allow] = PermissionEntry{allow, {command}, {}, std::nullopt, std::nullopt};
      plugin.permissions[deny] = PermissionEntry{deny, {}, {command}, std::nullopt, std::nullopt};
    }
    // These references have no plugin part, so find_permission looks them up in the plugin that
    // owns the set.
    for (const char* command : data.default_allows) defaults.permissions.push_back("allow-" + dashed(command));
    for (const char* extra : data.default_extra) defaults.permissions.emplace_back(extra);
    plugin.default_set = std::move(defaults);
    // emplace does not replace an existing key, so if a plugin name appeared twice in kPlugins,
    // the second row would be dropped.
    catalogue.emplace(data.name, std::move(plugin));
  }

  // This must follow the loop: indexing "opener" earlier would create an empty plugin, and the
  // later emplace would then be ignored. The entry has scope values but no commands, which makes
  // resolve_capability apply them to the whole plugin.
  catalogue["opener"].permissions["allow-default-urls"] = PermissionEntry{
      "allow-default-urls",
      {},
      {},
      std::vector<ScopeValue>{{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}},
      std::nullopt};

  // Relies on the loop having given "core" a default set. A reference such as "core:path:default"
  // is split at its last colon, giving the plugin "core:path" and the identifier "default".
  auto& core = *catalogue["core"].default_set;
  for (const char* group : kCoreDefaultGroups) core.permissions.push_back(std::string("core:") + group + ":default");
  return catalogue;
}

// ---- expansion ----

struct NamedEntry {
  // Kept beside the entry because an entry does not record its plugin, which is needed to form the
  // command key.
  std::string plugin;
  // Points into the catalogue, so the catalogue must outlive the expansion.
  const PermissionEntry* entry;
};

// Walks the reference depth first and appends entries in the order they are named. An entry
// reached by two routes is appended twice. On failure, out may already hold some entries, and
// expand_entries discards them.
bool collect_entries(const PermissionCatalogue& catalogue, std::string_view reference, std::string_view own_plugin,
                     std::vector<const PermissionSet*>& open_sets, std::vector<NamedEntry>& out) {
  auto found = find_permission(catalogue, reference, own_plugin);
  if (!found) return false;
  if (found->entry) {
    out.push_back({found->plugin, found->entry});
    return true;
  }
  // A set naming itself, directly or through others, is a broken catalogue.
  if (std::find(open_sets.begin(), open_sets.end(), found->set) != open_sets.end()) return false;
  open_sets.push_back(found->set);
  // The plugin of the set is passed down, so a short reference such as "allow-listen" inside the
  // default set of "core:event" is found there and not in the plugin of the outer set.
  for (const auto& inner : found->set->permissions)
    if (!collect_entries(catalogue, inner, found->plugin, open_sets, out)) return false;
  // open_sets holds only the path from the first set down to the current one. Removing the set
  // here lets two sibling references lead to the same set without being taken for a cycle.
  open_sets.pop_back();
  return true;
}

std::optional<std::vector<NamedEntry>> expand_entries(const PermissionCatalogue& catalogue,
                                                      std::string_view reference) {
  std::vector<const PermissionSet*> open_sets;
  std::vector<NamedEntry> out;
  // No own plugin is given at the top level, so the reference must carry its plugin part.
  if (!collect_entries(catalogue, reference, {}, open_sets, out)) return std::nullopt;
  return out;
}

void append(std::vector<ScopeValue>& to, const std::optional<std::vector<ScopeValue>>& values) {
  if (values) to.insert(to.end(), values->begin(), values->end());
}

// "core:window" is addressed by pages as "window".
std::string key_plugin_name(std::string_view plugin) {
  // "core:window" becomes "window", while "opener" and plain "core" stay as they are because they
  // lack the prefix with its colon.
  constexpr std::string_view core = "core:";
  if (plugin.substr(0, core.size()) == core) plugin.remove_prefix(core.size());
  return std::string(plugin);
}

// For "core:window" and "set_size" the key is "plugin:window|set_size". Commands passed to
// check_call must have exactly this form to be found.
std::string command_key(std::string_view plugin, std::string_view command) {
  return "plugin:" + key_plugin_name(plugin) + "|" + std::string(command);
}

// ---- matching ----

bool origin_matches(const CommandGrant& grant, const CallOrigin& origin) {
  // Local grants cover only local pages and remote grants only remote ones. The URL pattern is
  // read just for the remote case.
  if (grant.local) return origin.local;
  return !origin.local && glob_match(grant.remote_url_pattern, origin.url);
}

// An empty pattern list matches no label, so a grant needs at least one pattern in windows or
// webviews to be of use.
bool any_matches(const std::vector<std::string>& patterns, const std::string& label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
}

// The scope lists an opener command reads: its grants' command scopes, then the plugin scope.
std::vector<const ScopeLists*> opener_scopes(const CommandPermissions& table, const std::vector<CommandGrant>& grants) {
  // The pointers lead into the table and are valid only while it exists. Grants from one
  // permission can share a scope id, so a list may appear twice, which does not change the
  // verdict.
  std::vector<const ScopeLists*> out;
  for (const auto& grant : grants) {
    if (!grant.scope_id) continue;
    auto it = table.command_scopes.find(*grant.scope_id);
    if (it != table.command_scopes.end()) out.push_back(&it->second);
  }
  if (auto it = table.plugin_scopes.find("opener"); it != table.plugin_scopes.end()) out.push_back(&it->second);
  return out;
}

// A matching deny in any list wins, even when an earlier list has allowed the value, so the
// positive answer has to wait until all lists are read. With no lists, or no value for the field,
// the answer is no.
template <typename Match>
bool scope_admits(const std::vector<const ScopeLists*>& scopes, std::string_view field, Match&& match) {
  bool allowed = false;
  for (const auto* lists : scopes) {
    for (const auto& value : lists->deny)
      if (value.field == field && match(value.pattern)) return false;
    for (const auto& value : lists->allow)
      if (value.field == field && match(value.pattern)) allowed = true;
  }
  return allowed;
}

// Normalising first resolves "." and "..", so "/a/b/../c" gives "/", "a" and "c" on POSIX. A
// trailing slash yields an empty last part, which is skipped so that "/a/" and "/a" compare equal.
std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.lexically_normal())
    if (!part.empty()) out.push_back(part.string());
  return out;
}

bool components_match(std::span<const std::string> pattern, std::span<const std::string> text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == "**") {
    // "**" may take any number of components, from none to all that remain, hence the inclusive
    // bound. The pattern {"docs", "**"} therefore matches the folder "docs" itself as well as
    // {"docs", "a", "b"}.
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (components_match(pattern.subspan(1), text.subspan(skip))) return true;
    return false;
  }
  // Each pattern component is compared with one text component, which is why a single "*" cannot
  // cross into another folder.
  return !text.empty() && glob_match(pattern.front(), text.front()) &&
         components_match(pattern.subspan(1), text.subspan(1));
}

std::string with_suffix(const std::optional<std::string>& with) { return with ? " with " + *with : std::string(); }

}  // namespace

const PermissionCatalogue& permission_catalogue() {
  static const PermissionCatalogue catalogue = build_catalogue();
  return catalogue;
}

// Splitting at the last colon keeps plugin names that contain one whole: "core:window:allow-close"
// gives "core:window" and "allow-close". The result points into the catalogue given, so that
// catalogue must outlive it.
std::optional<FoundPermission> find_permission(const PermissionCatalogue& catalogue, std::string_view reference,
                                               std::string_view own_plugin) {
  auto colon = reference.rfind(':');
  std::string_view plugin = colon == std::string_view::npos ? own_plugin : reference.substr(0, colon);
  std::string_view identifier = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
  // Rejects a reference with nothing before or after its colon, and a short reference when no own
  // plugin was given.
  if (plugin.empty() || identifier.empty()) return std::nullopt;
  auto it = catalogue.find(std::string(plugin));
  if (it == catalogue.end()) return std::nullopt;
  const auto& perms = it->second;
  FoundPermission found{it->first};
  // "default" is tested before both maps, so an entry or further set stored under that identifier
  // would not be reached. Between the maps, an entry takes precedence over a set with the same
  // identifier.
  if (identifier == "default") {
    if (!perms.default_set) return std::nullopt;
    found.set = &*perms.default_set;
  } else if (auto e = perms.permissions.find(std::string(identifier)); e != perms.permissions.end()) {
    found.entry = &e->second;
  } else if (auto s = perms.sets.find(std::string(identifier)); s != perms.sets.end()) {
    found.set = &s->second;
  } else {
    return std::nullopt;
  }
  return found;
}

// Expanding "opener:default" gives the allowed commands open_url and reveal_item_in_dir, and four
// URL patterns in scopes under "opener". Scopes are kept here under the full catalogue name, such
// as "core:window", and not under the shortened name used in grant keys.
std::optional<PermissionExpansion> expand_permission(const PermissionCatalogue& catalogue, std::string_view reference) {
  auto entries = expand_entries(catalogue, reference);
  if (!entries) return std::nullopt;
  PermissionExpansion out;
  for (const auto& [plugin, entry] : *entries) {
    for (const auto& c : entry->commands_allowed) out.allowed.push_back({plugin, c});
    for (const auto& c : entry->commands_denied) out.denied.push_back({plugin, c});
    if (entry->scope_allow || entry->scope_deny) {
      auto& lists = out.scopes[plugin];
      append(lists.allow, entry->scope_allow);
      append(lists.deny, entry->scope_deny);
    }
  }
  return out;
}

CommandPermissions resolve_capability(const PermissionCatalogue& catalogue, const Capability& capability) {
  CommandPermissions table;
  // Every grant starts as a copy of this one. It has no scope id, since that differs from one
  // permission to the next.
  const CommandGrant base{capability.local, capability.remote_url_pattern, capability.windows, capability.webviews,
                          std::nullopt};
  std::uint64_t next_scope_id = 1;

  for (const auto& permission : capability.permissions) {
    auto entries = expand_entries(catalogue, permission.reference);
    // One unknown reference abandons the whole resolution, so the caller never receives a partly
    // filled table.
    if (!entries) throw std::invalid_argument("unknown permission " + permission.reference);

    // A scope attached by the capability, together with the scopes of the entries that
    // carry commands, becomes one command scope shared by this permission's grants.
    std::optional<std::uint64_t> scope_id;
    // The id is taken on first use, so a permission without a command scope uses up no id and adds
    // no empty lists. The returned reference stays valid when more scopes are added, because map
    // elements do not move.
    auto command_scope = [&]() -> ScopeLists& {
      if (!scope_id) scope_id = next_scope_id++;
      return table.command_scopes[*scope_id];
    };
    if (permission.scope) {
      auto& lists = command_scope();
      lists.allow.insert(lists.allow.end(), permission.scope->allow.begin(), permission.scope->allow.end());
      lists.deny.insert(lists.deny.end(), permission.scope->deny.begin(), permission.scope->deny.end());
    }

    for (const auto& [plugin, entry] : *entries) {
      bool has_commands = !entry->commands_allowed.empty() || !entry->commands_denied.empty();
      bool has_scope = entry->scope_allow || entry->scope_deny;
      if (has_scope) {
        // Scope without commands is plugin-wide; with commands it belongs to them.
        auto& lists = has_commands ? command_scope() : table.plugin_scopes[key_plugin_name(plugin)];
        append(lists.allow, entry->scope_allow);
        append(lists.deny, entry->scope_deny);
      }
    }
    // Grants are made in a second pass because any entry of the permission may be the one that
    // creates the scope id. In a single pass, grants made before that entry would lack it.
    for (const auto& [plugin, entry] : *entries) {
      for (const auto& c : entry->commands_allowed) {
        CommandGrant grant = base;
        grant.scope_id = scope_id;
        table.allowed[command_key(plugin, c)].push_back(std::move(grant));
      }
      // Deny grants get no scope id: they refuse the command itself, whatever its arguments.
      for (const auto& c : entry->commands_denied) table.denied[command_key(plugin, c)].push_back(base);
    }
  }
  return table;
}

const Capability& window_capability() {
  static const Capability capability = [] {
    Capability cap;
    cap.local = true;
    // A window is covered only if its label fits one of these patterns; "win-*" takes "win-3", for
    // example. A window with any other label gets no grant from this capability.
    cap.windows = {"main", "tessellon-study", "tessellon-workspace", "win-*"};
    auto add = [&](std::string reference) { cap.permissions.push_back({std::move(reference), std::nullopt}); };
    add("core:default");
    // Ten of these are absent from the default set of "core:window". The last four are already in
    // it, so their keys end up with two equal grants and check_call returns both.
    for (const char* id : {"allow-close", "allow-destroy", "allow-maximize", "allow-minimize", "allow-set-focus",
                           "allow-set-position", "allow-set-size", "allow-start-dragging", "allow-toggle-maximize",
                           "allow-unmaximize", "allow-get-all-windows", "allow-is-maximized", "allow-outer-position",
                           "allow-outer-size"})
      add(std::string("core:window:") + id);
    add("core:webview:allow-create-webview-window");
    add("core:webview:allow-get-all-webviews");
    add("opener:default");
    cap.permissions.push_back(
        {"opener:allow-open-path",
         ScopeLists{{{"path", "$RESOURCE/**"}, {"path", "$RESOURCE/../../extras/**"}}, {}}});
    add("store:default");
    add("updater:default");
    // Only restart is named, not the default set of the plugin, which would also grant exit.
    add("process:allow-restart");
    return cap;
  }();
  return capability;
}

const CommandPermissions& window_permissions() {
  // The first call also builds the catalogue and the capability. A capability reference missing
  // from the catalogue makes that call throw.
  static const CommandPermissions table = resolve_capability(permission_catalogue(), window_capability());
  return table;
}

// Matches left to right and, on a mismatch, goes back to the latest '*'. For "a*bc" and "abbc",
// the star first takes nothing and "b" matches, but "c" fails against the second "b". The star
// then takes the first "b", and "bc" matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star starts with an empty run, and resume marks where the text after that run begins.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lengthens the run of the latest star by one character and retries the pattern after it.
      // Earlier stars need no retry, because their shortest runs leave the most text for what
      // follows.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so a match needs the pattern to be used up too, apart from trailing
  // stars, which can stand for nothing.
  return p == pattern.size();
}

std::vector<CommandGrant> check_call(const CommandPermissions& table, const std::string& command,
                                     const std::string& window_label, const std::string& webview_label,
                                     const CallOrigin& origin) {
  // Denies come first and are tested by origin alone. One that fits refuses the command under
  // every window and webview label, whatever the allow grants say.
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    for (const auto& grant : denied->second)
      if (origin_matches(grant, origin)) return {};
  }
  auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end()) return {};
  std::vector<CommandGrant> kept;
  for (const auto& grant : allowed->second) {
    if (!origin_matches(grant, origin)) continue;
    // Either label is enough. The grants of window_capability name only windows, so there the
    // window label decides.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))
      kept.push_back(grant);
  }
  return kept;
}

std::optional<std::string> gate_refusal(const CommandPermissions& table, const std::string& name,
                                        const std::string& window_label, const std::string& webview_label,
                                        const CallOrigin& origin) {
  bool plugin_command = name.starts_with("plugin:");
  // Local calls to the program's own commands skip the table unless own_commands_gated is set.
  // Plugin commands and all calls from remote pages must find a grant.
  bool consult = plugin_command || !origin.local || table.own_commands_gated;
  if (consult && check_call(table, name, window_label, webview_label, origin).empty())
    return "Command " + name + " not allowed by ACL";
  return std::nullopt;
}

std::optional<std::string> open_url_refusal(const CommandPermissions& table, const std::vector<CommandGrant>& grants,
                                            const std::string& url, const std::optional<std::string>& with) {
  if (!with) {
    auto match = [&](const std::string& pattern) { return glob_match(pattern, url); };
    // The plugin scope is read even when grants is empty, so this check does not replace
    // check_call, which has to come first.
    if (scope_admits(opener_scopes(table, grants), "url", match)) return std::nullopt;
  }
  return "Not allowed to open url " + url + with_suffix(with);
}

std::optional<std::string> open_path_refusal(const CommandPermissions& table, const std::vector<CommandGrant>& grants,
                                             const std::filesystem::path& path,
                                             const std::filesystem::path& resource_dir,
                                             const std::optional<std::string>& with) {
  // Relative paths are refused before any scope is read, as is any request that names a program.
  if (!with && path.is_absolute()) {
    const auto candidate = path_components(path);
    const std::string resource = resource_dir.string();
    auto match = [&](const std::string& pattern) {
      std::string expanded = pattern;
      constexpr std::string_view var = "$RESOURCE";
      // The search resumes after the inserted folder, so a "$RESOURCE" inside the folder's own
      // name is not expanded again and the loop ends.
      for (auto at = expanded.find(var); at != std::string::npos; at = expanded.find(var, at + resource.size()))
        expanded.replace(at, var.size(), resource);
      // The variable is replaced before normalising so that ".." steps in the pattern apply to the
      // real resource folder. The candidate was normalised in the same way, so both sides compare
      // component by component.
      return components_match(path_components(expanded), candidate);
    };
    if (scope_admits(opener_scopes(table, grants), "path", match)) return std::nullopt;
  }
  return "Not allowed to open path " + path.string() + with_suffix(with);
}

}  // namespace config
