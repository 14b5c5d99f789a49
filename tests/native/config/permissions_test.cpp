/*
 * Checks which commands a window may call and which URLs and paths the opener may open. The
 * catalogue holds the permissions and default sets of each plugin; expanding references to them
 * gives commands and scopes, and the resolved table lists the grants per command. A call goes
 * through the gate first, which matches window, web view and origin, and the grants that it
 * returns are then handed to the opener checks, which apply the scopes. Tests that add grants,
 * denials or scope entries do so on their own copy of the table.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace {

using config::CallOrigin;

// A local origin needs no URL, while a remote one carries the page's URL for the pattern of a
// remote grant to match.
const CallOrigin kLocal{true, {}};
const CallOrigin kRemote{false, "https://example.com/page"};

// Returns the text between "plugin:" and the bar. In "plugin:window|close" the start is 7 and the
// bar is at 13, so six characters, "window", come back. The prefix is assumed and not checked, and
// a key without a bar would give everything after the prefix.
std::string plugin_of_key(const std::string& key) {
  auto start = std::string("plugin:").size();
  return key.substr(start, key.find('|') - start);
}

// ---- the resolved table ----

TEST(WindowPermissions, ResolvesToTheExpectedTable) {
  const auto& table = config::window_permissions();
  std::size_t grants = 0;
  std::map<std::string, int> per_plugin;
  for (const auto& [key, list] : table.allowed) {
    // A command can be granted more than once, so the grants are added up separately from the
    // keys.
    grants += list.size();
    ++per_plugin[plugin_of_key(key)];
  }
  EXPECT_EQ(table.allowed.size(), 125u);
  EXPECT_EQ(grants, 130u);
  const std::map<std::string, int> expected = {
      {"app", 8},  {"event", 4},     {"image", 5}, {"menu", 22},    {"opener", 3},   {"path", 8},   {"process", 1},
      {"resources", 1}, {"store", 14}, {"tray", 12}, {"updater", 4}, {"webview", 5}, {"window", 38}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.own_commands_gated);

  // Each of these five commands has two grants, which accounts for 130 grants on 125 keys.
  for (const char* key : {"plugin:webview|get_all_webviews", "plugin:window|get_all_windows",
                          "plugin:window|is_maximized", "plugin:window|outer_position", "plugin:window|outer_size"})
    EXPECT_EQ(table.allowed.at(key).size(), 2u) << key;

  // All grants carry the same four patterns. A window whose label fits none of them gets no plugin
  // command from this table.
  const std::vector<std::string> windows = {"main", "tessellon-study", "tessellon-workspace", "win-*"};
  for (const auto& [key, list] : table.allowed) {
    for (const auto& grant : list) {
      EXPECT_TRUE(grant.local) << key;
      EXPECT_EQ(grant.windows, windows) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
      // Only open_path is tied to a command scope. Its id, 1, is the key under which the path list
      // is stored in command_scopes.
      EXPECT_EQ(grant.scope_id, key == "plugin:opener|open_path" ? std::optional<std::uint64_t>(1) : std::nullopt)
          << key;
    }
  }
}

TEST(WindowPermissions, Scopes) {
  const auto& table = config::window_permissions();
  // The two kinds of scope are found in different ways: a command scope through the id in a grant,
  // a plugin scope through the plugin's name. The second therefore applies without a grant, which
  // UrlDenyWins relies on when it passes none.
  ASSERT_EQ(table.command_scopes.size(), 1u);
  const auto& paths = table.command_scopes.at(1);
  // The second pattern climbs out of the resource folder. With /opt/tessellon/lib/resources as
  // $RESOURCE, two steps up lead to /opt/tessellon, so it covers /opt/tessellon/extras.
  EXPECT_EQ(paths.allow, (std::vector<config::ScopeValue>{{"path", "$RESOURCE/**"},
                                                          {"path", "$RESOURCE/../../extras/**"}}));
  EXPECT_TRUE(paths.deny.empty());
  ASSERT_EQ(table.plugin_scopes.size(), 1u);
  const auto& urls = table.plugin_scopes.at("opener");
  EXPECT_EQ(urls.allow, (std::vector<config::ScopeValue>{
                            {"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}}));
  EXPECT_TRUE(urls.deny.empty());
}

// ---- the catalogue ----

TEST(PermissionCatalogue, EntriesPerPlugin) {
  const auto& catalogue = config::permission_catalogue();
  // core has no permissions of its own, but like the others it has a default set, which draws on
  // the sets of the core: plugins.
  const std::map<std::string, std::size_t> expected = {
      {"core", 0},          {"core:app", 30},  {"core:event", 8}, {"core:image", 10},   {"core:menu", 44},
      {"core:path", 16},    {"core:resources", 2}, {"core:tray", 24}, {"core:webview", 36}, {"core:window", 156},
      {"opener", 7},        {"process", 4},    {"store", 28},     {"updater", 8},       {"window-state", 6}};
  std::map<std::string, std::size_t> actual;
  std::size_t total = 0;
  for (const auto& [name, plugin] : catalogue) {
    actual[name] = plugin.permissions.size();
    total += plugin.permissions.size();
    ASSERT_TRUE(plugin.default_set.has_value()) << name;
    EXPECT_EQ(plugin.default_set->identifier, "default");
    EXPECT_TRUE(plugin.sets.empty()) << name;
    // Every plugin's default set resolves completely.
    EXPECT_TRUE(config::expand_permission(catalogue, name + ":default").has_value()) << name;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(total, 379u);
}

TEST(PermissionCatalogue, CoreDefaultExpandsThroughNineGroups) {
  auto expansion = config::expand_permission(config::permission_catalogue(), "core:default");
  ASSERT_TRUE(expansion.has_value());
  EXPECT_EQ(expansion->allowed.size(), 92u);
  EXPECT_TRUE(expansion->denied.empty());
  EXPECT_TRUE(expansion->scopes.empty());
  std::map<std::string, int> per_group;
  // Expanded commands keep the full plugin name, such as core:window, whereas the keys of the
  // resolved table say just window.
  for (const auto& c : expansion->allowed) ++per_group[c.plugin];
  const std::map<std::string, int> expected = {
      {"core:path", 8},  {"core:event", 4},     {"core:window", 28}, {"core:webview", 4}, {"core:app", 8},
      {"core:image", 5}, {"core:resources", 1}, {"core:menu", 22},   {"core:tray", 12}};
  EXPECT_EQ(per_group, expected);
  // The groups come in the order the core set names them.
  EXPECT_EQ(expansion->allowed.front(), (config::PluginCommand{"core:path", "resolve_directory"}));
  EXPECT_EQ(expansion->allowed.back(), (config::PluginCommand{"core:tray", "set_show_menu_on_left_click"}));
}

TEST(PermissionCatalogue, OpenerDefaultHasUrlsButNotOpenPath) {
  auto expansion = config::expand_permission(config::permission_catalogue(), "opener:default");
  ASSERT_TRUE(expansion.has_value());
  // open_path is left out of the default set, so a window needs a separate permission for it.
  EXPECT_EQ(expansion->allowed, (std::vector<config::PluginCommand>{{"opener", "open_url"},
                                                                    {"opener", "reveal_item_in_dir"}}));
  ASSERT_EQ(expansion->scopes.count("opener"), 1u);
  // The set brings its URL patterns along with its commands; these are the four that end up in the
  // plugin scope of the resolved table.
  EXPECT_EQ(expansion->scopes.at("opener").allow.size(), 4u);
}

TEST(PermissionCatalogue, LookupsAndExpansions) {
  const auto& catalogue = config::permission_catalogue();
  struct Case {
    const char* reference;
    std::vector<config::PluginCommand> allowed, denied;
  };
  // A plugin name may itself contain a colon: core:app:allow-shell-version is the entry
  // allow-shell-version of the plugin core:app. Entry names use hyphens where the commands use
  // underscores. The allow and deny entries of a command name the same command and differ in the
  // list it lands in.
  const Case cases[] = {
      {"process:default", {{"process", "exit"}, {"process", "restart"}}, {}},
      {"core:app:allow-shell-version", {{"core:app", "shell_version"}}, {}},
      {"core:app:deny-shell-version", {}, {{"core:app", "shell_version"}}},
      {"core:menu:allow-set-as-help-menu-for-nsapp", {{"core:menu", "set_as_help_menu_for_nsapp"}}, {}},
      {"window-state:default",
       {{"window-state", "filename"}, {"window-state", "restore_state"}, {"window-state", "save_window_state"}},
       {}},
  };
  for (const auto& c : cases) {
    auto expansion = config::expand_permission(catalogue, c.reference);
    ASSERT_TRUE(expansion.has_value()) << c.reference;
    EXPECT_EQ(expansion->allowed, c.allowed) << c.reference;
    EXPECT_EQ(expansion->denied, c.denied) << c.reference;
  }

  auto found = config::find_permission(catalogue, "core:window:default");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->plugin, "core:window");
  // The name default leads to a set, while a name such as allow-restart below leads to an entry.
  EXPECT_NE(found->set, nullptr);
  // The third argument supplies the plugin for a reference without a prefix. Without it a bare
  // name is not found, as allow-close shows below.
  auto own = config::find_permission(catalogue, "allow-restart", "process");
  ASSERT_TRUE(own && own->entry);
  EXPECT_EQ(own->entry->identifier, "allow-restart");

  // Each reference fails for its own reason: an underscore where the entry has a hyphen, an
  // unknown entry, an unknown plugin, one part too many, an empty entry name, no plugin, and an
  // empty plugin name.
  for (const char* missing : {"core:window:allow-set_title", "core:window:allow-fly", "nosuch:default", "core:default:x",
                              "core:window:", "allow-close", ":allow-close"})
    EXPECT_FALSE(config::find_permission(catalogue, missing).has_value()) << missing;
}

TEST(PermissionCatalogue, BrokenSetsExpandToNothing) {
  config::PermissionCatalogue catalogue;
  catalogue["a"].permissions["allow-x"] = {"allow-x", {"x"}, {}, std::nullopt, std::nullopt};
  // The default sets of a and b name each other. Expansion has to notice the circle and not
  // recurse without end, and it then gives up the whole set, although allow-x by itself is valid.
  catalogue["a"].default_set = config::PermissionSet{"default", {"allow-x", "b:default"}};
  catalogue["b"].default_set = config::PermissionSet{"default", {"a:default"}};
  catalogue["c"].default_set = config::PermissionSet{"default", {"allow-x"}};  // names no entry of "c"
  for (const char* reference : {"a:default", "b:default", "c:default"})
    EXPECT_FALSE(config::expand_permission(catalogue, reference).has_value()) << reference;
  EXPECT_TRUE(config::expand_permission(catalogue, "a:allow-x").has_value());

  config::Capability capability;
  capability.permissions = {{"c:default", std::nullopt}};
  // One reference that cannot be expanded stops the whole capability with an exception, so no
  // table with a part left out is built.
  EXPECT_THROW(config::resolve_capability(catalogue, capability), std::invalid_argument);
}

// ---- glob ----

TEST(Glob, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star stands for any run of characters, even an empty one, so win-* accepts "win-", and it
  // runs across slashes and question marks too. The whole text must match, with case respected, so
  // main refuses both main2 and Main. For a*b*c against aXbYbc the stars can take X and Yb, so a
  // matcher must be able to pass over the first b that would suit the second star.
  const Case cases[] = {
      {"main", "main", true},   {"main", "Main", false},   {"main", "main2", false}, {"win-*", "win-", true},
      {"win-*", "win-abc", true}, {"win-*", "xwin-a", false}, {"*", "", true},        {"a*b*c", "aXbYbc", true},
      {"a*b*c", "aXbYbd", false}, {"https://*", "https://a/b?c", true}, {"", "", true}, {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// ---- the gate ----

TEST(Gate, WindowsCommandsAndOrigins) {
  const auto& table = config::window_permissions();
  struct Case {
    const char* name;
    const char* window;
    CallOrigin origin;
    bool allowed;
  };
  // A plugin command needs a grant, so one that is merely in the catalogue, such as process|exit,
  // is refused just like one that does not exist. Commands without the plugin: prefix are the
  // app's own: while they are not gated, any local window may call them, even under an unknown
  // name, but a remote page may not.
  const Case cases[] = {
      {"plugin:window|close", "main", kLocal, true},
      {"plugin:window|close", "tessellon-study", kLocal, true},
      {"plugin:window|close", "tessellon-workspace", kLocal, true},
      {"plugin:window|close", "win-", kLocal, true},
      {"plugin:window|close", "win-abc", kLocal, true},
      {"plugin:window|close", "Main", kLocal, false},
      {"plugin:window|close", "main2", kLocal, false},
      {"plugin:window|close", "settings", kLocal, false},
      {"plugin:opener|open_url", "main", kLocal, true},
      {"plugin:process|restart", "main", kLocal, true},
      {"plugin:window|show", "main", kLocal, false},
      {"plugin:process|exit", "main", kLocal, false},
      {"plugin:window-state|save_window_state", "main", kLocal, false},
      {"plugin:window|no_such_command", "main", kLocal, false},
      {"plugin:window|close", "main", kRemote, false},
      {"plugin:store|load", "main", kRemote, false},
      {"list_courses", "main", kRemote, false},
      {"list_courses", "main", kLocal, true},
      {"no_such_own_command", "settings", kLocal, true},
  };
  for (const auto& c : cases) {
    // The label is passed twice, as the window and as the web view in it.
    auto refusal = config::gate_refusal(table, c.name, c.window, c.window, c.origin);
    if (c.allowed) {
      EXPECT_FALSE(refusal.has_value()) << c.name << " from " << c.window;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.name << " from " << c.window;
      // The message is the same whether the window, the command or the origin was the reason.
      EXPECT_EQ(*refusal, std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(Gate, CheckCallReturnsMatchingGrantsAndDenialWins) {
  // auto makes a copy here, so the grants and denials added below stay within this test.
  auto table = config::window_permissions();
  // Every matching grant is returned, not just the first, because each may bring its own scope.
  EXPECT_EQ(config::check_call(table, "plugin:window|outer_size", "main", "main", kLocal).size(), 2u);
  auto open_path = config::check_call(table, "plugin:opener|open_path", "win-1", "win-1", kLocal);
  ASSERT_EQ(open_path.size(), 1u);
  EXPECT_EQ(open_path[0].scope_id, std::optional<std::uint64_t>(1));

  // A web-view pattern alone is enough to match.
  table.allowed["plugin:window|show"].push_back({true, "", {}, {"panel-*"}, std::nullopt});
  EXPECT_EQ(config::check_call(table, "plugin:window|show", "other", "panel-1", kLocal).size(), 1u);

  // A denial for the caller's origin wins over any grant; one for another origin does not.
  table.denied["plugin:window|close"].push_back({false, "https://*", {}, {}, std::nullopt});
  EXPECT_EQ(config::check_call(table, "plugin:window|close", "main", "main", kLocal).size(), 1u);
  // The window list names nobody and not main, yet the call is refused: a denial is matched by
  // origin without regard to its window patterns.
  table.denied["plugin:window|close"].push_back({true, "", {"nobody"}, {}, std::nullopt});
  EXPECT_TRUE(config::check_call(table, "plugin:window|close", "main", "main", kLocal).empty());

  // A remote grant admits only pages whose URL matches its pattern.
  table.allowed["plugin:app|version"].push_back({false, "https://example.com/*", {"main"}, {}, std::nullopt});
  // The table's own grants are local and do not count for a remote caller, so the one result is
  // the grant just added.
  EXPECT_EQ(config::check_call(table, "plugin:app|version", "main", "main", kRemote).size(), 1u);
  EXPECT_TRUE(config::check_call(table, "plugin:app|version", "main", "main", {false, "https://evil.com/"}).empty());

  // With this flag set, the app's own commands need a grant as well, and list_courses has none.
  table.own_commands_gated = true;
  EXPECT_TRUE(config::gate_refusal(table, "list_courses", "main", "main", kLocal).has_value());
}

// ---- opener scopes ----

TEST(Opener, Urls) {
  const auto& table = config::window_permissions();
  // The opener check takes the grants that the gate returned for this window, so the gate has to
  // run first.
  auto grants = config::check_call(table, "plugin:opener|open_url", "main", "main", kLocal);
  ASSERT_FALSE(grants.empty());
  struct Case {
    const char* url;
    std::optional<std::string> with;
    bool admitted;
  };
  const Case cases[] = {
      {"https://example.com/a/b?q=1&r=2#frag", std::nullopt, true},
      {"http://localhost:8080/", std::nullopt, true},
      {"mailto:someone@example.com", std::nullopt, true},
      {"tel:+15550100", std::nullopt, true},
      {"file:///etc/passwd", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"ftp://example.com/f", std::nullopt, false},
      {"HTTPS://example.com", std::nullopt, false},
      {"https://x", std::string("firefox"), false},
  };
  for (const auto& c : cases) {
    auto refusal = config::open_url_refusal(table, grants, c.url, c.with);
    if (c.admitted) {
      EXPECT_FALSE(refusal.has_value()) << c.url;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.url;
      EXPECT_EQ(*refusal, std::string("Not allowed to open url ") + c.url + (c.with ? " with " + *c.with : ""));
    }
  }
  EXPECT_EQ(config::open_url_refusal(table, grants, "https://x", std::string("firefox")),
            "Not allowed to open url https://x with firefox");
}

TEST(Opener, UrlDenyWins) {
  auto table = config::window_permissions();
  table.plugin_scopes["opener"].deny.push_back({"url", "https://blocked.example/*"});
  EXPECT_TRUE(config::open_url_refusal(table, {}, "https://blocked.example/x", std::nullopt).has_value());
  EXPECT_FALSE(config::open_url_refusal(table, {}, "https://fine.example/x", std::nullopt).has_value());
}

TEST(Opener, Paths) {
  const auto& table = config::window_permissions();
  auto grants = config::check_call(table, "plugin:opener|open_path", "main", "main", kLocal);
  ASSERT_FALSE(grants.empty());
  // This folder takes the place of $RESOURCE in the path patterns.
  const std::filesystem::path resource = "/opt/tessellon/lib/resources";
  struct Case {
    const char* path;
    std::optional<std::string> with;
    bool admitted;
  };
  const Case cases[] = {
      {"/opt/tessellon/lib/resources/guide.pdf", std::nullopt, true},
      {"/opt/tessellon/lib/resources/docs/deep/more/a.txt", std::nullopt, true},
      {"/opt/tessellon/lib/resources/docs/../guide.pdf", std::nullopt, true},
      {"/opt/tessellon/lib/resources/../../extras/tool.sh", std::nullopt, true},
      {"/opt/tessellon/extras/sub/file", std::nullopt, true},
      {"/opt/tessellon/extras", std::nullopt, true},
      {"/opt/tessellon/lib/resources/../../etc/passwd", std::nullopt, false},
      {"/opt/tessellon/lib/resources/sub/../../x", std::nullopt, false},
      {"/opt/tessellon/lib/resources/../../../../../etc/passwd", std::nullopt, false},
      {"/opt/tessellon/lib/resources-other/a", std::nullopt, false},
      {"/opt/tessellon/extras-2/a", std::nullopt, false},
      {"/etc/passwd", std::nullopt, false},
      {"resources/guide.pdf", std::nullopt, false},
      {"/opt/tessellon/lib/resources/guide.pdf", std::string("gedit"), false},
  };
  for (const auto& c : cases) {
    // The path in the message is the one the caller gave, with its .. steps still in it.
    auto refusal = config::open_path_refusal(table, grants, c.path, resource, c.with);
    if (c.admitted) {
      EXPECT_FALSE(refusal.has_value()) << c.path;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.path;
      EXPECT_EQ(*refusal, std::string("Not allowed to open path ") + c.path + (c.with ? " with " + *c.with : ""));
    }
  }
  // Relative paths are refused even where the resource folder is itself relative.
  EXPECT_EQ(config::open_path_refusal(table, grants, "res/guide.pdf", "res", std::nullopt),
            "Not allowed to open path res/guide.pdf");
  // Without the command's grant (and so its scope) no path is admitted.
  EXPECT_TRUE(
      config::open_path_refusal(table, {}, "/opt/tessellon/lib/resources/guide.pdf", resource, std::nullopt).has_value());
}

}  // namespace
