// The command runner on the real shell and file saves, behind the tier switch, each decision
// read back from the audit log.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "workspace/workspace_exec.hpp"
#include "support/process_group.hpp"
#include "workspace/devmode_fixture.hpp"

namespace {

using namespace devmode_test;
using nlohmann::json;
using S = std::string;
using namespace std::chrono_literals;

json run(Workspace& w, const std::string& line, bool confirmed, const workspace::RunLimits& limits = {}) {
  auto result = workspace::run_command(*w.dev, *w.db, line, confirmed, limits);
  EXPECT_TRUE(result.ok) << result.error;
  return json::parse(result.value.dump());
}

using test_support::group_ends;
using test_support::live_members;

TEST(CommandRunner, ReadOnlyCommandsRunWithoutAsking) {
  Workspace w;
  write_file(w.project / "notes.txt", "hello");
  w.arm();
  auto reply = run(w, "ls", false);
  EXPECT_EQ(reply["status"], "ran");
  EXPECT_EQ(reply["verdict"]["tier"], "auto");
  EXPECT_EQ(reply["stdout"], "notes.txt\n");
  EXPECT_EQ(reply["exitCode"], 0);
  EXPECT_EQ(reply["timedOut"], false);
  EXPECT_EQ(w.last_row(), "developer-mode|ls|auto|ran|exit 0|" + w.project.string() + "\n");
}

TEST(CommandRunner, NothingRunsWhileDeveloperModeIsOff) {
  Workspace w;
  w.ok(workspace::open_workspace_command, {{"root", w.project.string()}});
  auto result = workspace::run_command(*w.dev, *w.db, "touch made", true);
  EXPECT_EQ(result.error, "Developer Mode is off, so nothing can run.");
  result = workspace::write_workspace_file(*w.dev, *w.db, "a.txt", "x", true);
  EXPECT_EQ(result.error, "Developer Mode is off, so files cannot be saved.");
  EXPECT_FALSE(fs::exists(w.project / "made"));
}

TEST(CommandRunner, ChangesAskFirstWithAutoApplyOffAndRunOnceConfirmed) {
  Workspace w;
  write_file(w.project / "notes.txt", "x");
  w.arm();
  auto reply = run(w, "rm notes.txt", false);
  EXPECT_EQ(reply["status"], "needs-approval");
  EXPECT_EQ(reply["exitCode"], nullptr);
  EXPECT_TRUE(fs::exists(w.project / "notes.txt"));
  EXPECT_EQ(w.sql("SELECT decision FROM audit_log ORDER BY id DESC LIMIT 1;"), "prompted\n");
  reply = run(w, "rm notes.txt", true);
  EXPECT_EQ(reply["status"], "ran");
  EXPECT_FALSE(fs::exists(w.project / "notes.txt"));
  EXPECT_EQ(w.sql("SELECT decision, detail FROM audit_log ORDER BY id DESC LIMIT 1;"), "ran|exit 0\n");
}

TEST(CommandRunner, TierNeverIsRefusedEvenConfirmedAndStartsNothing) {
  Workspace w;
  w.arm();
  auto reply = run(w, "touch marker; cat ~/.ssh/id_rsa", true);
  EXPECT_EQ(reply["status"], "refused");
  EXPECT_EQ(reply["verdict"]["tier"], "never");
  EXPECT_FALSE(fs::exists(w.project / "marker"));
  EXPECT_EQ(w.sql("SELECT decision FROM audit_log ORDER BY id DESC LIMIT 1;"), "refused\n");
}

TEST(CommandRunner, EachStreamKeepsItsFirstBytesAndACutCharacterBecomesOneReplacement) {
  Workspace w;
  write_file(w.project / "gen.sh",
             "head -c 99999 /dev/zero | tr '\\0' a\n"
             "printf '\\303\\251\\303\\251'\n"
             "head -c 150000 /dev/zero | tr '\\0' b >&2\n");
  w.arm();
  workspace::RunLimits limits;
  limits.kept_bytes = 100000;
  auto reply = run(w, "sh gen.sh", true, limits);
  ASSERT_EQ(reply["status"], "ran");
  EXPECT_EQ(reply["stdout"], std::string(99999, 'a') + "\xEF\xBF\xBD" + workspace::kTruncationNote);
  EXPECT_EQ(reply["stderr"], std::string(100000, 'b') + workspace::kTruncationNote);
}

TEST(CommandRunner, AQuarterMegabyteGivesTheFirstHundredThousandBytesAndTheNote) {
  Workspace w;
  write_file(w.project / "big.sh", "head -c 250000 /dev/zero | tr '\\0' x\n");
  w.arm();
  auto reply = run(w, "sh big.sh", true);
  EXPECT_EQ(reply["stdout"], std::string(100000, 'x') + workspace::kTruncationNote);
  EXPECT_EQ(reply["stderr"], "");
}

TEST(CommandRunner, ANonZeroExitIsReportedAsSuch) {
  Workspace w;
  write_file(w.project / "three.sh", "exit 3\n");
  w.arm();
  auto reply = run(w, "sh three.sh", true);
  EXPECT_EQ(reply["status"], "ran");
  EXPECT_EQ(reply["exitCode"], 3);
  EXPECT_EQ(w.sql("SELECT decision, detail FROM audit_log ORDER BY id DESC LIMIT 1;"), "ran-nonzero|exit 3\n");
}

TEST(CommandRunner, TheTimeLimitKillsTheWholeGroup) {
  Workspace w;
  write_file(w.project / "slow.sh", "ps -o pgid= $$ > group\nsleep 30 &\nsleep 30\n");
  w.arm();
  workspace::RunLimits limits;
  limits.time_limit = 5s;  // room for the script to start on a busy machine
  auto reply = run(w, "sh slow.sh", true, limits);
  EXPECT_EQ(reply["status"], "ran");
  EXPECT_EQ(reply["timedOut"], true);
  EXPECT_EQ(reply["exitCode"], nullptr);
  EXPECT_EQ(w.sql("SELECT decision, detail FROM audit_log ORDER BY id DESC LIMIT 1;"), "timed-out|exit killed\n");
  const int group = std::stoi(read_file(w.project / "group"));
  EXPECT_TRUE(group_ends(group));
}

TEST(CommandRunner, ABackgroundJobNeitherHoldsTheReplyNorOutlivesTheRun) {
  Workspace w;
  write_file(w.project / "bg.sh", "ps -o pgid= $$ > group\nsleep 600 &\necho started\n");
  w.arm();
  workspace::RunLimits limits;
  limits.time_limit = 60s;
  const auto start = std::chrono::steady_clock::now();
  auto reply = run(w, "sh bg.sh", true, limits);
  EXPECT_EQ(reply["timedOut"], false);
  EXPECT_EQ(reply["exitCode"], 0);
  EXPECT_EQ(reply["stdout"], "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the reply waited for the background job";
  EXPECT_TRUE(group_ends(std::stoi(read_file(w.project / "group"))));
}

TEST(FileSaves, ASaveAsksWithAutoApplyOffThenWritesAndRecordsTheBytes) {
  Workspace w;
  w.arm();
  auto first = workspace::write_workspace_file(*w.dev, *w.db, "src/a.txt", "hello", false);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value["status"], "needs-approval");
  EXPECT_EQ(first.value["bytes"], 0);
  fs::create_directories(w.project / "src");
  auto saved = workspace::write_workspace_file(*w.dev, *w.db, "src/a.txt", "hello", true);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value["status"], "saved");
  EXPECT_EQ(saved.value["tier"], "run-and-show");
  EXPECT_EQ(saved.value["bytes"], 5);
  EXPECT_EQ(read_file(w.project / "src/a.txt"), "hello");
  EXPECT_EQ(w.last_row(), "developer-mode|save src/a.txt|run-and-show|saved|5 bytes|" + w.project.string() + "\n");
  // A shorter text replaces the whole file.
  ASSERT_TRUE(workspace::write_workspace_file(*w.dev, *w.db, "src/a.txt", "hi", true).ok);
  EXPECT_EQ(read_file(w.project / "src/a.txt"), "hi");
}

TEST(FileSaves, ACredentialFileIsRefusedAndLeftUntouched) {
  Workspace w;
  write_file(w.project / ".env", "KEY=1");
  w.arm();
  auto result = workspace::write_workspace_file(*w.dev, *w.db, ".env", "KEY=2", true);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value["status"], "refused");
  EXPECT_EQ(result.value["bytes"], 0);
  EXPECT_EQ(read_file(w.project / ".env"), "KEY=1");
}

TEST(FileSaves, AutoApplyLetsReversibleWritesThrough) {
  Workspace w;
  w.arm();
  w.ok(workspace::set_auto_apply_command, {{"enabled", true}});
  auto result = workspace::write_workspace_file(*w.dev, *w.db, "b.txt", "x", false);
  EXPECT_EQ(result.value["status"], "saved");
}

TEST(TierSwitch, ActsAsksOrRefuses) {
  using workspace::Tier;
  using workspace::TierAction;
  struct Case {
    Tier tier;
    bool confirmed, auto_apply;
    TierAction action;
  } cases[] = {
      {Tier::Auto, false, false, TierAction::Act},
      {Tier::RunAndShow, false, false, TierAction::NeedsApproval},
      {Tier::RunAndShow, false, true, TierAction::Act},
      {Tier::RunAndShow, true, false, TierAction::Act},
      {Tier::AskFirst, false, true, TierAction::NeedsApproval},
      {Tier::AskFirst, true, false, TierAction::Act},
      {Tier::Never, true, true, TierAction::Refused},  // never, whatever the user says
  };
  for (const auto& c : cases)
    EXPECT_EQ(workspace::tier_switch(c.tier, c.confirmed, c.auto_apply), c.action) << workspace::tier_name(c.tier);
}

TEST(SecretHiding, ARunWithATokenLeavesItInNoRow) {
  Workspace w;
  w.arm();
  run(w, "GITHUB_TOKEN=ghp_testsecret ls", false);
  run(w, "GITHUB_TOKEN=ghp_testsecret ls", true);
  EXPECT_EQ(w.sql("SELECT count(*) FROM audit_log WHERE command LIKE '%ghp_testsecret%' OR detail LIKE "
                  "'%ghp_testsecret%';"),
            "0\n");
  EXPECT_NE(w.sql("SELECT count(*) FROM audit_log WHERE command LIKE 'GITHUB_TOKEN=[hidden]%';"), "0\n");
}

}  // namespace
