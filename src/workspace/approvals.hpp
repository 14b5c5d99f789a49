#pragma once
// Approvals the program itself asked for. A reply "needs approval" (a command line, a file save,
// a tool-server start or a tool call) leaves a one-time record bound to the window that was
// asked, the open folder and the exact request; a later call that says it was confirmed is
// taken as confirmed only when it finds and uses up such a record. So a bare `confirmed` flag
// from any caller cannot run what the learner was never shown, and an answer written to the
// audit log is always the answer to a question that was really put.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "workspace/permission.hpp"

namespace workspace {

// How long a question stays open: long enough to read the dialog, short enough that an old
// question cannot be answered much later.
inline constexpr std::chrono::minutes kApprovalLifetime{10};
// Questions kept at once; the oldest goes first.
inline constexpr std::size_t kApprovalsKept = 64;

enum class ApprovalKind { Command, Save, ServerStart, ToolCall };

struct ApprovalRequest {
  std::string window;  // the label of the window that was asked
  ApprovalKind kind;
  std::filesystem::path root;  // the open folder (empty when none was needed)
  std::string subject;         // the line, the path, the launch line, "server id\ntool"
};

using ApprovalClock = std::chrono::steady_clock;

// Records that `request` was answered "needs approval"; `audit_command` and `tier` are what the
// audit row of that prompt holds, for record_decision. Asking again renews the record.
void offer_approval(const ApprovalRequest& request, std::string_view audit_command, Tier tier,
                    ApprovalClock::time_point now = ApprovalClock::now());

// True, and the record is used up, when an unexpired record matches `request` exactly.
bool take_approval(const ApprovalRequest& request, ApprovalClock::time_point now = ApprovalClock::now());

// Uses up the open question of `window` whose audit row reads `audit_command` at `tier`; false
// when no such question is open.
bool answer_open_question(std::string_view window, std::string_view audit_command, Tier tier,
                          ApprovalClock::time_point now = ApprovalClock::now());

// Forgets every record (tests).
void forget_approvals();

}  // namespace workspace
