/*
 * Holds the developer-mode state (armed flag, open folder, session-trusted keys and rule policy)
 * behind one lock and implements the commands that read or change it. A changing command checks
 * its input, updates the state under the lock, writes an audit row and replies with a fresh
 * snapshot. Allow and deny lists and the auto-apply flag are also stored in the database per
 * folder, while session-trusted keys live in memory only. Where both locks are needed at once, the
 * state lock is taken before the database lock, and status replies take the state lock themselves,
 * so a command must release its own hold first.
 */
#include "workspace/devmode.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "workspace/audit.hpp"
#include "workspace/confinement.hpp"
#include "workspace/workspace_picker.hpp"

namespace workspace {

namespace fs = std::filesystem;
using host::CommandResult;
using nlohmann::ordered_json;

namespace {

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : ", ") + key;
  return out;
}

// The canonical folder named by `text`, or the refusal sentence.
std::variant<fs::path, std::string> validate_folder(const std::string& text) {
  std::error_code ec;
  // Resolves links and makes the path absolute, so the stored root is the form that the
  // confinement checks compare resolved targets with.
  fs::path folder = fs::canonical(text, ec);
  if (ec) return ticked(text) + " is not a folder that exists.";
  // With the error-code overload a failed lookup returns false instead of throwing, and so reads
  // as not a folder.
  if (!fs::is_directory(folder, ec)) return ticked(text) + " is not a folder.";
  return folder;
}

std::vector<std::string> strings_from_json(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an array and
  // so ends as an empty list.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : parsed) {
    // One item that is not text empties the whole list: ["git add", 3] yields nothing, not just
    // `git add`.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The reply of every state-changing command: the state as it is now.
CommandResult status_reply(DevMode& dev) {
  // Takes the state lock, so it must be reached with no hold on it.
  auto snapshot = snapshot_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&snapshot)) return CommandResult::failure(*error);
  return CommandResult::success(dev_mode_status_json(std::get<DevModeState>(snapshot)));
}

// The audit row's failure ends the command with its text; the state change stays.
CommandResult audited_status(DevMode& dev, std::optional<std::string> audit_error) {
  if (audit_error) return CommandResult::failure(*audit_error);
  return status_reply(dev);
}

void sort_rule_items(std::vector<std::string>& items) {
  // std::unique drops only neighbouring repeats, so the sort has to come first: npm test, git add,
  // git add becomes git add, npm test.
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) { return a < b; });
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// Segments that cannot be trusted are passed over, not treated as a refusal of the line. Two
// segments with one trustable give one key; the result is empty only when no trustable segment
// exists.
std::vector<std::string> collect_trusted_keys(const LineVerdict& verdict) {
  std::vector<std::string> keys;
  for (const auto& segment : verdict.segments)
    if (segment.trustable) keys.push_back(segment.trustKey);
  return keys;
}

// A denial takes a key from every segment, an approval only from the trustable ones. A segment
// with neither a trust key nor a rule key adds nothing, so the result can be empty for a denial
// too.
std::vector<std::string> collect_rule_keys(const LineVerdict& verdict, bool deny) {
  std::vector<std::string> keys;
  for (const auto& segment : verdict.segments) {
    if (!deny && !segment.trustable) continue;
    // The segment's own key (git add, npm publish): a bare program would refuse every
    // later use of it.
    std::string key = segment.trustKey.empty() ? segment.ruleKey : segment.trustKey;
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

// Works on a copy, so session keys count when a line is judged but never enter the allow list that
// is saved. The deny list passes through unchanged.
WorkspacePolicy effective_policy(const DevModeState& state) {
  WorkspacePolicy policy = state.policy;
  policy.allow.insert(policy.allow.end(), state.session_trusted.begin(), state.session_trusted.end());
  return policy;
}

// Three outcomes: text when the lock fails, DevModeUnavailable when the mode is off or no folder
// is open, otherwise the root with the effective policy. These are copies taken under one hold, so
// root and rules belong together, and a later change of state does not reach them.
std::variant<std::string, DevModeUnavailable, ArmedWorkspace> lock_dev_mode(DevMode& dev) {
  auto held = dev.inner.lock();
  if (!held) return std::string(host::kPoisonedLock);
  if (!(*held)->armed || !(*held)->open_root) return DevModeUnavailable{};
  return ArmedWorkspace{*(*held)->open_root, effective_policy(**held)};
}

// An empty optional means that no folder is open; the string alternative is kept for a failed
// lock.
std::variant<std::optional<fs::path>, std::string> open_workspace_root(DevMode& dev) {
  auto held = dev.inner.lock();
  if (!held) return std::string(host::kPoisonedLock);
  return (*held)->open_root;
}

// Copies the whole state and releases the lock on return. Commands use the copy for their checks
// and for slower work such as classifying, then lock again to write.
std::variant<DevModeState, std::string> snapshot_dev_mode(DevMode& dev) {
  auto held = dev.inner.lock();
  if (!held) return std::string(host::kPoisonedLock);
  return **held;
}

// Session-trusted keys are reported under `trusted`, apart from `allow`, which shows the stored
// list alone. With no folder open, `root` is null rather than an empty string.
ordered_json dev_mode_status_json(const DevModeState& state) {
  ordered_json j;
  j["armed"] = state.armed;
  j["root"] = state.open_root ? ordered_json(lossy_text(*state.open_root)) : ordered_json(nullptr);
  j["trusted"] = std::vector<std::string>(state.session_trusted.begin(), state.session_trusted.end());
  j["allow"] = state.policy.allow;
  j["deny"] = state.policy.deny;
  j["autoApplyWrites"] = state.policy.auto_apply;
  return j;
}

WorkspacePolicy workspace_policy_from_row(std::string_view allow_json, std::string_view deny_json,
                                         std::int64_t auto_apply) {
  return WorkspacePolicy{strings_from_json(allow_json), strings_from_json(deny_json), auto_apply != 0};
}

std::string rule_list_json(const std::vector<std::string>& items) {
  // Lists of text always serialise; a key that is not UTF-8 is written with U+FFFD.
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A failed lock, a failed query and a folder without a row all give the default policy, so the
// caller cannot tell them apart. It takes the database lock itself; the commands call it while
// holding the state lock.
WorkspacePolicy load_workspace_policy(host::AppDb& db, const fs::path& root) {
  auto held = db.db.lock();
  if (!held) return {};
  // Declared after the lock, so the statement is destroyed before the lock is released.
  auto prepared =
      host::Statement::prepare(**held, "SELECT allow_json, deny_json, auto_apply FROM workspace_policy WHERE root = ?1");
  if (!std::holds_alternative<host::Statement>(prepared)) return {};
  auto& statement = std::get<host::Statement>(prepared);
  // The same text form that save_workspace_policy writes; with another spelling of the root the
  // row would not be found.
  statement.bind_text(1, lossy_text(root));
  auto step = statement.step();
  if (!std::holds_alternative<host::Statement::Step>(step) ||
      std::get<host::Statement::Step>(step) != host::Statement::Step::Row)
    return {};
  return workspace_policy_from_row(statement.column_text(0), statement.column_text(1), statement.column_int64(2));
}

// Returns nothing on success and the error text otherwise.
std::optional<std::string> save_workspace_policy(host::AppDb& db, const fs::path& root, const WorkspacePolicy& policy) {
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  // One row per folder: the first save inserts it, and later ones overwrite both lists and the
  // flag. The conflict clause relies on root being unique in the table. Numbered parameters let
  // each value be bound once and used in both halves.
  auto prepared = host::Statement::prepare(
      **held,
      "INSERT INTO workspace_policy (root, allow_json, deny_json, auto_apply) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(root) DO UPDATE SET allow_json = ?2, deny_json = ?3, auto_apply = ?4");
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  auto& statement = std::get<host::Statement>(prepared);
  statement.bind_text(1, lossy_text(root))
      .bind_text(2, rule_list_json(policy.allow))
      .bind_text(3, rule_list_json(policy.deny))
      .bind_int64(4, policy.auto_apply ? 1 : 0);
  return statement.run();
}

// A plain read, so it writes no audit row.
CommandResult dev_mode_status_command(host::App&, const commands::Args& args) {
  return status_reply(*args.state<DevMode>("state"));
}

CommandResult open_workspace_command(host::App&, const commands::Args& args) {
  auto& dev = *args.state<DevMode>("state");
  auto& db = *args.state<host::AppDb>("db");
  // Checked before the lock is taken, so a refused folder leaves the current workspace as it was.
  auto folder = validate_folder(args.text("root"));
  if (auto* refusal = std::get_if<std::string>(&folder)) return CommandResult::failure(*refusal);
  const fs::path root = std::get<fs::path>(folder);
  {
    // Flag, session keys, root and policy change under one hold, so no reader meets the new folder
    // with the old folder's rules. Opening a folder also disarms, even when it is the same one, so
    // the mode must be turned on again afterwards.
    auto held = dev.inner.lock();
    if (!held) return CommandResult::failure(host::kPoisonedLock);
    (*held)->armed = false;
    (*held)->session_trusted.clear();
    (*held)->open_root = root;
    (*held)->policy = load_workspace_policy(db, root);
  }
  // The state has already changed at this point: an error here ends the command with the folder
  // open and no audit row written.
  if (auto error = record_recent_workspace(db, root)) return CommandResult::failure(*error);
  return audited_status(dev, insert_audit_row(db, "workspace", "open", Tier::Auto, "opened", lossy_text(root), root));
}

CommandResult dev_mode_arm_command(host::App&, const commands::Args& args) {
  auto& dev = *args.state<DevMode>("state");
  auto& db = *args.state<host::AppDb>("db");
  std::optional<fs::path> root;
  if (args.flag("armed")) {
    // A root in the request wins and also becomes the open folder; without one, the folder already
    // open is used.
    if (auto given = args.opt_text("root")) {
      auto folder = validate_folder(*given);
      if (auto* refusal = std::get_if<std::string>(&folder)) return CommandResult::failure(*refusal);
      root = std::get<fs::path>(folder);
    } else {
      // Takes and releases the lock inside the call, which must be over before the lock is taken
      // again below.
      auto open = open_workspace_root(dev);
      if (auto* error = std::get_if<std::string>(&open)) return CommandResult::failure(*error);
      root = std::get<std::optional<fs::path>>(open);
    }
    if (!root) return CommandResult::failure("Developer Mode needs a workspace folder before it can be turned on.");
    // Arming starts a new session: keys trusted earlier are dropped even if the folder is the
    // same, and the rules are read afresh from the database.
    auto held = dev.inner.lock();
    if (!held) return CommandResult::failure(host::kPoisonedLock);
    (*held)->armed = true;
    (*held)->open_root = root;
    (*held)->session_trusted.clear();
    (*held)->policy = load_workspace_policy(db, *root);
  } else {
    // Turning off keeps the folder open, so a later turn-on needs no root. The policy falls back
    // to the default only when no folder is open.
    auto held = dev.inner.lock();
    if (!held) return CommandResult::failure(host::kPoisonedLock);
    (*held)->armed = false;
    (*held)->session_trusted.clear();
    // Fetched for the policy reload and for the audit row written after the lock is gone.
    root = (*held)->open_root;
    (*held)->policy = root ? load_workspace_policy(db, *root) : WorkspacePolicy{};
  }
  const bool on = args.flag("armed");
  const std::string detail = root ? "workspace " + lossy_text(*root) : "";
  return audited_status(dev, insert_audit_row(db, "developer-mode", on ? "turn-on" : "turn-off", Tier::AskFirst,
                                              on ? "on" : "off", detail, root));
}

CommandResult close_workspace_command(host::App&, const commands::Args& args) {
  auto& dev = *args.state<DevMode>("state");
  {
    // Replaces the whole state at once, session keys included. The folder's stored rules stay in
    // the database and are loaded again when it is next opened. The inner block frees the lock
    // before the status reply takes it.
    auto held = dev.inner.lock();
    if (!held) return CommandResult::failure(host::kPoisonedLock);
    **held = DevModeState{};
  }
  return audited_status(
      dev, insert_audit_row(*args.state<host::AppDb>("db"), "workspace", "close", Tier::Auto, "closed", "", std::nullopt));
}

CommandResult trust_command_command(host::App&, const commands::Args& args) {
  auto& dev = *args.state<DevMode>("state");
  const std::string& command = args.text("command");
  auto snapshot = snapshot_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&snapshot)) return CommandResult::failure(*error);
  const auto& state = std::get<DevModeState>(snapshot);
  if (!state.open_root) return CommandResult::failure("Developer Mode is off.");
  // A tool-call key is trusted whole; anything else is read as a command line.
  const auto keys = is_tool_call_key(command)
                        ? std::vector<std::string>{command}
                        : collect_trusted_keys(classify_for_approval(command, state.open_root->native(), {}));
  // The line was judged against an empty policy, so rules already in force do not shape the keys.
  // The list is empty when no segment is trustable; a tool-call key always fills it.
  if (keys.empty())
    return CommandResult::failure(
        "That command is not one that can be trusted \xE2\x80\x94 it is asked about for a reason approval does not cover.");
  {
    // Only the in-memory session set grows and nothing is saved, so opening a folder, switching
    // the mode on or off, or closing the workspace forgets these keys.
    auto held = dev.inner.lock();
    if (!held) return CommandResult::failure(host::kPoisonedLock);
    (*held)->session_trusted.insert(keys.begin(), keys.end());
  }
  return audited_status(dev, insert_audit_row(*args.state<host::AppDb>("db"), "developer-mode", command, Tier::AskFirst,
                                              "trusted-for-workspace", "approved " + joined(keys) + " while armed",
                                              state.open_root));
}

CommandResult set_workspace_rule_command(host::App&, const commands::Args& args) {
  auto& dev = *args.state<DevMode>("state");
  auto& db = *args.state<host::AppDb>("db");
  const std::string& command = args.text("command");
  const std::string& rule = args.text("rule");
  const std::string& scope = args.text("scope");
  // Any rule text other than `deny` follows the allowing path.
  const bool deny = rule == "deny";
  const bool tool = is_tool_call_key(command);
  // Tool calls never consult the stored allow list, so allowing one always lasts the session.
  const bool session = scope == "session" || (tool && !deny);
  auto snapshot = snapshot_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&snapshot)) return CommandResult::failure(*error);
  const auto& state = std::get<DevModeState>(snapshot);
  if (!state.open_root) return CommandResult::failure("Developer Mode is off.");
  const auto keys = tool ? std::vector<std::string>{command}
                        : collect_rule_keys(classify_for_approval(command, state.open_root->native(), {}), deny);
  if (keys.empty())
    return CommandResult::failure(
        "That command cannot be approved \xE2\x80\x94 it is asked about for a reason approval does not cover.");

  // Built from the stored lists, not from effective_policy, so that session keys are not saved as
  // lasting rules.
  WorkspacePolicy policy{state.policy.allow, state.policy.deny, state.policy.auto_apply};
  {
    auto held = dev.inner.lock();
    if (!held) return CommandResult::failure(host::kPoisonedLock);
    // A key moves between the lists rather than sitting in several. Denying removes it from the
    // allow list and the session set, and a lasting approval removes it from the deny list. A
    // session approval leaves both stored lists alone.
    for (const auto& key : keys) {
      if (deny) {
        // Added without a search, because sort_rule_items removes repeats after the loop.
        policy.deny.push_back(key);
        std::erase(policy.allow, key);
        (*held)->session_trusted.erase(key);
      } else if (!session) {
        std::erase(policy.deny, key);
        if (std::find(policy.allow.begin(), policy.allow.end(), key) == policy.allow.end()) policy.allow.push_back(key);
      } else {
        (*held)->session_trusted.insert(key);
      }
    }
    sort_rule_items(policy.allow);
    sort_rule_items(policy.deny);
    (*held)->policy = policy;
  }
  // An approval for the session changes neither stored list, so there is nothing to write.
  if (deny || !session) {
    // Runs after the state lock is released. The policy in memory is already replaced, so a failed
    // save is reported while the new rule stays in force until the policy is next loaded.
    if (auto error = save_workspace_policy(db, *state.open_root, policy)) return CommandResult::failure(*error);
  }
  const std::string detail = joined(keys) + (session ? " for this session" : " for this workspace");
  // Records the scope that was applied, not the one asked for: allowing a tool call with rule
  // `allow` and scope `workspace` is logged as `allow-session`.
  const std::string decision = rule + "-" + (session ? "session" : scope);
  return audited_status(
      dev, insert_audit_row(db, "developer-mode", command, Tier::AskFirst, decision, detail, state.open_root));
}

CommandResult set_auto_apply_command(host::App&, const commands::Args& args) {
  auto& dev = *args.state<DevMode>("state");
  auto& db = *args.state<host::AppDb>("db");
  const bool enabled = args.flag("enabled");
  auto snapshot = snapshot_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&snapshot)) return CommandResult::failure(*error);
  const auto& state = std::get<DevModeState>(snapshot);
  if (!state.open_root) return CommandResult::failure("Developer Mode is off.");
  // Both lists are carried over from the snapshot; only the flag differs.
  const WorkspacePolicy policy{state.policy.allow, state.policy.deny, enabled};
  // Saved before the state is touched, so a failed write leaves the flag in force unchanged.
  // set_workspace_rule_command works in the opposite order.
  if (auto error = save_workspace_policy(db, *state.open_root, policy)) return CommandResult::failure(*error);
  {
    auto held = dev.inner.lock();
    if (!held) return CommandResult::failure(host::kPoisonedLock);
    (*held)->policy = policy;
  }
  return audited_status(
      dev, insert_audit_row(db, "developer-mode", enabled ? "auto-apply on" : "auto-apply off", Tier::AskFirst,
                            "policy-changed",
                            enabled ? "reversible writes now run without asking" : "every change is asked about",
                            state.open_root));
}

// Judges a line without running it. Keys trusted for the session count here through
// effective_policy, unlike in the two commands that collect keys, which judge with an empty
// policy.
CommandResult classify_command_command(host::App&, const commands::Args& args) {
  auto& dev = *args.state<DevMode>("state");
  const std::string& command = args.text("command");
  const std::string actor = args.opt_text("actor").value_or("developer-mode");
  auto snapshot = snapshot_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&snapshot)) return CommandResult::failure(*error);
  const auto& state = std::get<DevModeState>(snapshot);
  // Without a folder there is no inside or outside to judge by, so the line gets a ready-made
  // verdict carrying that reason instead of being classified.
  LineVerdict verdict =
      state.open_root
          ? classify_command_line(command, state.open_root->native(), effective_policy(state))
          : unparsed_line_verdict(command, "No workspace folder is set, so nothing can be judged as inside one.");
  // Logged before the reply: if the audit row cannot be written, the caller gets the error and no
  // verdict.
  if (auto error = insert_audit_row(*args.state<host::AppDb>("db"), actor, command, verdict.tier, "classified",
                                    verdict.reason, state.open_root))
    return CommandResult::failure(*error);
  return CommandResult::success(to_json(verdict));
}

}  // namespace workspace
