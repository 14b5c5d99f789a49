// Approval is what this program asked for: a confirmed run, save or answer counts only for a
// question it put to that window about that exact request, once, and not long ago.

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "workspace/approvals.hpp"
#include "workspace/audit.hpp"
#include "workspace/devmode_fixture.hpp"
#include "workspace/workspace_exec.hpp"

namespace {

using namespace devmode_test;
using nlohmann::json;
using S = std::string;
using workspace::ApprovalKind;
using workspace::ApprovalRequest;
using workspace::Tier;

const commands::Args::Value kAbsent = std::monostate{};
const S kWindow = commands::Args::kCallerWindow;

struct Approvals : ::testing::Test {
  Workspace w;
  void SetUp() override {
    workspace::forget_approvals();
    write_file(w.project / "a.txt", "a");
    w.arm();
  }
  void TearDown() override { workspace::forget_approvals(); }
  json run(const S& window, const S& line, bool confirmed) {
    return w.ok(workspace::run_command_command, {{"command", line}, {"confirmed", confirmed}, {kWindow, window}});
  }
  json save(const S& window, const S& path, bool confirmed, commands::Args::Value root = std::monostate{}) {
    return w.ok(workspace::write_workspace_file_command,
                {{"path", path}, {"content", S("new")}, {"confirmed", confirmed}, {"root", root}, {kWindow, window}});
  }
};

TEST_F(Approvals, AConfirmedRunCountsOnlyForAQuestionPutToThatWindowOnce) {
  // Never asked: the flag alone runs nothing.
  auto reply = run("workspace", "rm a.txt", true);
  EXPECT_EQ(reply["status"], "needs-approval");
  EXPECT_TRUE(fs::exists(w.project / "a.txt"));
  // Asked in the workspace window; another window's confirmation, or another line, is not the answer.
  EXPECT_EQ(run("main", "rm a.txt", true)["status"], "needs-approval");
  EXPECT_EQ(run("workspace", "rm  a.txt", true)["status"], "needs-approval");
  EXPECT_EQ(run("workspace", "rm a.txt", false)["status"], "needs-approval");
  EXPECT_TRUE(fs::exists(w.project / "a.txt"));
  reply = run("workspace", "rm a.txt", true);
  EXPECT_EQ(reply["status"], "ran");
  EXPECT_FALSE(fs::exists(w.project / "a.txt"));
  // Used up: the same confirmation again asks again.
  write_file(w.project / "a.txt", "a");
  EXPECT_EQ(run("workspace", "rm a.txt", true)["status"], "needs-approval");
  EXPECT_TRUE(fs::exists(w.project / "a.txt"));
}

TEST_F(Approvals, AQuestionForAnotherFolderOrLongAgoIsNoAnswer) {
  const auto now = workspace::ApprovalClock::now();
  const ApprovalRequest asked{"workspace", ApprovalKind::Command, w.project, "rm a.txt"};
  workspace::offer_approval(asked, "rm a.txt", Tier::RunAndShow, now - workspace::kApprovalLifetime - std::chrono::seconds(1));
  EXPECT_FALSE(workspace::take_approval(asked, now));
  workspace::offer_approval(asked, "rm a.txt", Tier::RunAndShow, now - workspace::kApprovalLifetime + std::chrono::seconds(5));
  ApprovalRequest elsewhere = asked;
  elsewhere.root = "/elsewhere";
  EXPECT_FALSE(workspace::take_approval(elsewhere, now));
  ApprovalRequest save = asked;
  save.kind = ApprovalKind::Save;
  EXPECT_FALSE(workspace::take_approval(save, now));
  EXPECT_TRUE(workspace::take_approval(asked, now));
  EXPECT_FALSE(workspace::take_approval(asked, now));
  // The record is bounded: old questions give way to new ones.
  for (std::size_t i = 0; i <= workspace::kApprovalsKept; ++i)
    workspace::offer_approval({"w", ApprovalKind::Command, w.project, std::to_string(i)}, "x", Tier::AskFirst, now);
  EXPECT_FALSE(workspace::take_approval({"w", ApprovalKind::Command, w.project, "0"}, now));
  EXPECT_TRUE(workspace::take_approval({"w", ApprovalKind::Command, w.project, "1"}, now));
}

TEST_F(Approvals, AConfirmedSaveCountsOnlyAfterItsQuestion) {
  // With auto-apply off a save asks first.
  const S path = "a.txt";
  write_file(w.project / path, "old");
  auto reply = save("workspace", path, true);
  EXPECT_EQ(reply["status"], "needs-approval");
  EXPECT_EQ(save("main", path, true)["status"], "needs-approval");
  EXPECT_EQ(read_file(w.project / path), "old");
  EXPECT_EQ(save("workspace", path, true)["status"], "saved");
  EXPECT_EQ(read_file(w.project / path), "new");
}

TEST_F(Approvals, ASaveMeantForAnotherFolderIsRefused) {
  w.ok(workspace::set_auto_apply_command, {{"enabled", true}});
  test_support::TempDir other;
  auto error = w.error(workspace::write_workspace_file_command,
                       {{"path", S("a.txt")}, {"content", S("x")}, {"confirmed", true}, {"root", other.path().string()},
                        {kWindow, S("workspace")}});
  EXPECT_EQ(error, "This file belongs to a project that is no longer open, so it was not saved.");
  EXPECT_EQ(read_file(w.project / "a.txt"), "a");
  // The open folder, as the page has it (not canonical), and a call without a folder, save.
  EXPECT_EQ(save("workspace", "a.txt", false, (w.project / "." ).string())["status"], "saved");
  EXPECT_EQ(save("workspace", "b.txt", false)["status"], "saved");
}

TEST_F(Approvals, AnAnswerIsRecordedOnlyForAnOpenQuestion) {
  auto answer = [&](const S& window, const S& command, const S& tier) {
    return w.call(workspace::record_decision_command, {{"command", command}, {"tier", tier}, {"decision", S("denied")},
                                                       {"detail", S("")}, {"actor", kAbsent}, {kWindow, window}});
  };
  const int rows = w.rows();
  auto refused = answer("workspace", "rm a.txt", "ask-first");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "There is no open question for that answer.");
  EXPECT_EQ(w.rows(), rows);

  run("workspace", "rm a.txt", false);  // asks
  EXPECT_FALSE(answer("main", "rm a.txt", "ask-first").ok);
  EXPECT_FALSE(answer("workspace", "rm a.txt", "run-and-show").ok) << "another tier";
  EXPECT_TRUE(answer("workspace", "rm a.txt", "ask-first").ok);
  EXPECT_EQ(w.last_row(), "developer-mode|rm a.txt|ask-first|denied||NULL\n");
  EXPECT_FALSE(answer("workspace", "rm a.txt", "ask-first").ok) << "answered once";
  // Answered, the question no longer confirms a run.
  EXPECT_EQ(run("workspace", "rm a.txt", true)["status"], "needs-approval");
  EXPECT_TRUE(fs::exists(w.project / "a.txt"));
}

}  // namespace
