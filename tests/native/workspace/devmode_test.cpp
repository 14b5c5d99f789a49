// Developer-Mode state, the stored policy and the eight commands, with every audit row read
// back by the real sqlite3 tool.

#include <gtest/gtest.h>

#include "workspace/devmode.hpp"
#include "workspace/devmode_fixture.hpp"

namespace {

using namespace devmode_test;
using nlohmann::json;
using S = std::string;
constexpr std::monostate kAbsent{};

TEST(DevModeState, AFreshStartHasNoFolderAndEverythingEmpty) {
  Workspace w;
  EXPECT_EQ(w.ok(workspace::dev_mode_status_command),
            json::parse(R"({"armed":false,"root":null,"trusted":[],"allow":[],"deny":[],"autoApplyWrites":false})"));
}

TEST(DevModeState, OpeningRecordsTheFolderAsRecentAndAudited) {
  Workspace w;
  auto status = w.ok(workspace::open_workspace_command, {{"root", w.project.string() + "/."}});
  EXPECT_EQ(status["root"], w.project.string());
  EXPECT_EQ(status["armed"], false);
  EXPECT_EQ(w.last_row(), "workspace|open|auto|opened|" + w.project.string() + "|" + w.project.string() + "\n");
  EXPECT_EQ(w.sql("SELECT root, open_count FROM workspace_recents;"), w.project.string() + "|1\n");
}

TEST(DevModeState, FoldersThatCannotBeOpenedAreRefusedBeforeAnythingChanges) {
  Workspace w;
  write_file(w.project / "file.txt", "x");
  struct Case {
    std::string root;
    std::string error;
  } cases[] = {
      {(w.project / "missing").string(), "`" + (w.project / "missing").string() + "` is not a folder that exists."},
      {(w.project / "file.txt").string(), "`" + (w.project / "file.txt").string() + "` is not a folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w.error(workspace::open_workspace_command, {{"root", c.root}}), c.error);
    EXPECT_EQ(w.error(workspace::dev_mode_arm_command, {{"armed", true}, {"root", c.root}}), c.error);
  }
  EXPECT_EQ(w.rows(), 0);
}

TEST(DevModeState, ReopeningAnArmedFolderTurnsItOffForgetsSessionKeysAndKeepsStoredLists) {
  Workspace w;
  w.arm();
  w.ok(workspace::set_workspace_rule_command, {{"command", S("npm install left-pad")}, {"rule", S("allow")}, {"scope", S("workspace")}});
  w.ok(workspace::set_workspace_rule_command, {{"command", S("rm -rf build")}, {"rule", S("deny")}, {"scope", S("workspace")}});
  auto trusted = w.ok(workspace::trust_command_command, {{"command", S("cargo add serde")}});
  ASSERT_EQ(trusted["trusted"], json::array({"cargo add"}));

  auto status = w.ok(workspace::open_workspace_command, {{"root", w.project.string()}});
  EXPECT_EQ(status["armed"], false);
  EXPECT_EQ(status["trusted"], json::array());
  EXPECT_EQ(status["allow"], json::array({"npm install"}));
  EXPECT_EQ(status["deny"], json::array({"rm"}));
}

TEST(DevModeState, TurningOnNeedsAFolderAndTurningOffWithoutOneIsRecorded) {
  Workspace w;
  EXPECT_EQ(w.error(workspace::dev_mode_arm_command, {{"armed", true}, {"root", kAbsent}}),
            "Developer Mode needs a workspace folder before it can be turned on.");
  EXPECT_EQ(w.rows(), 0);
  auto status = w.ok(workspace::dev_mode_arm_command, {{"armed", false}, {"root", kAbsent}});
  EXPECT_EQ(status["armed"], false);
  EXPECT_EQ(w.last_row(), "developer-mode|turn-off|ask-first|off||NULL\n");

  w.ok(workspace::open_workspace_command, {{"root", w.project.string()}});
  status = w.ok(workspace::dev_mode_arm_command, {{"armed", true}, {"root", kAbsent}});
  EXPECT_EQ(status["armed"], true);
  EXPECT_EQ(w.last_row(), "developer-mode|turn-on|ask-first|on|workspace " + w.project.string() + "|" +
                              w.project.string() + "\n");
}

TEST(DevModeState, TrustAndRulesNeedAnOpenFolderAndATrustableCommand) {
  Workspace w;
  EXPECT_EQ(w.error(workspace::trust_command_command, {{"command", S("npm install x")}}), "Developer Mode is off.");
  EXPECT_EQ(w.error(workspace::set_auto_apply_command, {{"enabled", true}}), "Developer Mode is off.");
  w.arm();
  const int before = w.rows();
  EXPECT_EQ(w.error(workspace::trust_command_command, {{"command", S("ls")}}),
            "That command is not one that can be trusted \xE2\x80\x94 it is asked about for a reason approval does not "
            "cover.");
  EXPECT_EQ(w.error(workspace::set_workspace_rule_command,
                    {{"command", S("ls")}, {"rule", S("allow")}, {"scope", S("workspace")}}),
            "That command cannot be approved \xE2\x80\x94 it is asked about for a reason approval does not cover.");
  EXPECT_EQ(w.rows(), before);
  EXPECT_EQ(w.ok(workspace::dev_mode_status_command)["trusted"], json::array());
}

TEST(DevModeState, TrustingTheSameInstallTwiceKeepsOneKey) {
  Workspace w;
  w.arm();
  w.ok(workspace::trust_command_command, {{"command", S("npm install lodash")}});
  auto status = w.ok(workspace::trust_command_command, {{"command", S("npm install react")}});
  EXPECT_EQ(status["trusted"], json::array({"npm install"}));
  EXPECT_EQ(w.last_row(), "developer-mode|npm install react|ask-first|trusted-for-workspace|approved npm install while "
                          "armed|" + w.project.string() + "\n");
}

TEST(DevModeState, RulesMoveKeysBetweenListsAndAreStored) {
  Workspace w;
  w.arm();
  // A deny for the session is still saved, and the key leaves the session set.
  w.ok(workspace::trust_command_command, {{"command", S("npm install lodash")}});
  auto status = w.ok(workspace::set_workspace_rule_command,
                     {{"command", S("npm install lodash")}, {"rule", S("deny")}, {"scope", S("session")}});
  EXPECT_EQ(status["trusted"], json::array());
  EXPECT_EQ(status["deny"], json::array({"npm install"}));
  EXPECT_EQ(w.sql("SELECT allow_json, deny_json, auto_apply FROM workspace_policy;"), "[]|[\"npm install\"]|0\n");
  EXPECT_EQ(w.last_row(), "developer-mode|npm install lodash|ask-first|deny-session|npm install for this session|" +
                              w.project.string() + "\n");

  // Allowing for the session leaves a refused key refused.
  status = w.ok(workspace::set_workspace_rule_command,
                {{"command", S("npm install lodash")}, {"rule", S("allow")}, {"scope", S("session")}});
  EXPECT_EQ(status["deny"], json::array({"npm install"}));
  EXPECT_EQ(status["trusted"], json::array({"npm install"}));
  EXPECT_EQ(w.ok(workspace::classify_command_command, {{"command", S("npm install lodash")}, {"actor", kAbsent}})["tier"],
            "never");

  // Allowing for the workspace moves it; both lists come back sorted without duplicates.
  w.ok(workspace::set_workspace_rule_command, {{"command", S("cargo add x")}, {"rule", S("allow")}, {"scope", S("workspace")}});
  w.ok(workspace::set_workspace_rule_command, {{"command", S("cargo add y")}, {"rule", S("allow")}, {"scope", S("workspace")}});
  status = w.ok(workspace::set_workspace_rule_command,
                {{"command", S("npm install lodash")}, {"rule", S("allow")}, {"scope", S("workspace")}});
  EXPECT_EQ(status["allow"], json::array({"cargo add", "npm install"}));
  EXPECT_EQ(status["deny"], json::array());
  EXPECT_EQ(w.sql("SELECT allow_json, deny_json FROM workspace_policy;"), "[\"cargo add\",\"npm install\"]|[]\n");
}

TEST(DevModeState, RefusingALineStoresEachSegmentsKeyNotTheBareProgram) {
  Workspace w;
  w.arm();
  auto status = w.ok(workspace::set_workspace_rule_command,
                     {{"command", S("git add . && npm publish")}, {"rule", S("deny")}, {"scope", S("workspace")}});
  EXPECT_EQ(status["deny"], json::array({"git add", "npm publish"}));
  // Other git and npm lines keep their own tier.
  EXPECT_EQ(w.ok(workspace::classify_command_command, {{"command", S("git status")}, {"actor", kAbsent}})["tier"], "auto");
  EXPECT_EQ(w.ok(workspace::classify_command_command, {{"command", S("npm ls")}, {"actor", kAbsent}})["tier"], "auto");
  EXPECT_EQ(w.ok(workspace::classify_command_command, {{"command", S("git add src")}, {"actor", kAbsent}})["tier"], "never");
  EXPECT_EQ(w.ok(workspace::classify_command_command, {{"command", S("timeout 9 npm publish")}, {"actor", kAbsent}})["tier"],
            "never");
}

TEST(DevModeState, AutoApplyIsSavedAndRecorded) {
  Workspace w;
  w.arm();
  auto status = w.ok(workspace::set_auto_apply_command, {{"enabled", true}});
  EXPECT_EQ(status["autoApplyWrites"], true);
  EXPECT_EQ(w.sql("SELECT auto_apply FROM workspace_policy;"), "1\n");
  EXPECT_EQ(w.last_row(), "developer-mode|auto-apply on|ask-first|policy-changed|reversible writes now run without "
                          "asking|" + w.project.string() + "\n");
  w.ok(workspace::set_auto_apply_command, {{"enabled", false}});
  EXPECT_EQ(w.last_row(), "developer-mode|auto-apply off|ask-first|policy-changed|every change is asked about|" +
                              w.project.string() + "\n");
}

TEST(DevModeState, ClassifyingWithoutAFolderGivesTheUnparsedVerdict) {
  Workspace w;
  auto verdict = w.ok(workspace::classify_command_command, {{"command", S("ls")}, {"actor", S("mcp")}});
  EXPECT_EQ(verdict["tier"], "ask-first");
  EXPECT_EQ(verdict["reason"], "No workspace folder is set, so nothing can be judged as inside one.");
  EXPECT_EQ(w.last_row(), "mcp|ls|ask-first|classified|No workspace folder is set, so nothing can be judged as inside "
                          "one.|NULL\n");
}

TEST(DevModeState, ClosingForgetsTheFolder) {
  Workspace w;
  w.arm();
  auto status = w.ok(workspace::close_workspace_command);
  EXPECT_EQ(status["root"], nullptr);
  EXPECT_EQ(status["armed"], false);
  EXPECT_EQ(w.last_row(), "workspace|close|auto|closed||NULL\n");
}

TEST(DevModeState, ADamagedPolicyRowReadsAsEmptyLists) {
  Workspace w;
  w.sql("INSERT INTO workspace_policy VALUES ('" + w.project.string() + "', 'not json', '[1,2]', 7);");
  auto policy = workspace::load_workspace_policy(*w.db, w.project);
  EXPECT_TRUE(policy.allow.empty());
  EXPECT_TRUE(policy.deny.empty());
  EXPECT_TRUE(policy.auto_apply);
}

}  // namespace
