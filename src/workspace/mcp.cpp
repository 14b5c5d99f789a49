/*
 * Keeps a database table of tool servers and the processes running for them, and takes a start or
 * a tool call through judgement, approval, action and audit. A start reads the stored row and the
 * armed workspace, has the command line classified, settles approval, then launches the process,
 * shakes hands and puts the connection into the shared map that calls, listing and stopping work
 * from. A tool call goes the same way with its own classifier and needs a connection already in
 * that map. Failures travel back as text inside a variant until a command turns them into a
 * CommandResult. The functions at the end unpack page arguments; the two classifying ones also
 * offer the approval that a later confirmed start or call takes up.
 */
#include "workspace/mcp.hpp"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "workspace/approvals.hpp"
#include "workspace/audit.hpp"
#include "workspace/command_line.hpp"

namespace workspace {

namespace fs = std::filesystem;
using host::CommandResult;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The actor written in the audit rows of this module.
constexpr const char* kActor = "mcp";
// Upper bound on how long stop_connection waits for a server's output to close once its process
// has been reaped.
constexpr std::chrono::seconds kStopGrace{2};

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

ordered_json tools_json(const std::vector<McpToolInfo>& tools) {
  ordered_json list = ordered_json::array();
  for (const auto& tool : tools) list.push_back(to_json(tool));
  return list;
}

// A null connection means the server is not running: the tools and reported names then come out
// empty rather than missing, so the reply has the same keys either way. The error is passed in
// separately because a failed start leaves text behind but no connection.
ordered_json server_status(const McpServerRow& row, const McpConnection* connection, const std::string& error) {
  ordered_json j;
  j["server"] = to_json(row);
  j["connected"] = connection != nullptr;
  j["tools"] = connection ? tools_json(connection->tools) : ordered_json::array();
  j["reportedName"] = connection ? connection->reported_name : "";
  j["reportedVersion"] = connection ? connection->reported_version : "";
  j["error"] = error;
  return j;
}

// The status tells how far the call got: "refused", "needs-approval" or "ran". isError is the
// tool's own report and can be true only with "ran"; a call that could not be carried out at all
// is a failed CommandResult instead of one of these replies.
ordered_json tool_call_reply(const char* status, const LineVerdict& verdict, const std::string& output, bool is_error) {
  ordered_json j;
  j["status"] = status;
  j["verdict"] = to_json(verdict);
  j["output"] = output;
  j["isError"] = is_error;
  return j;
}

// The row as the audit log names a tool call: by the server's name, not its id.
std::string audited_tool(const McpServerRow& row, const std::string& tool) { return row.name + ":" + tool; }

// Rows of this module are best-effort: a failure to write one changes nothing.
void audit(host::AppDb& db, std::string_view command, Tier tier, std::string_view decision, std::string_view detail,
           const fs::path& root) {
  (void)insert_audit_row(db, kActor, command, tier, decision, detail, root);
}

// The stored row and Developer Mode's copy for a start or a call; the error is the reply.
struct ArmedServer {
  McpServerRow row;
  ArmedWorkspace armed;
};
// Looks up the row first, so an unknown id is reported as such even while Developer Mode is off.
// The caller supplies the text for that second case, since starting a server and running a tool
// word it differently. Both results are moved into the returned pair, so the references callers
// take into it stay good for as long as they keep that variant.
std::variant<ArmedServer, std::string> armed_server(host::AppDb& db, DevMode& dev, const std::string& id,
                                                    const char* unavailable) {
  auto found = find_mcp_server(db, id);
  if (auto* error = std::get_if<std::string>(&found)) return *error;
  auto locked = lock_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&locked)) return *error;
  if (std::holds_alternative<DevModeUnavailable>(locked)) return std::string(unavailable);
  return ArmedServer{std::move(std::get<McpServerRow>(found)), std::move(std::get<ArmedWorkspace>(locked))};
}

}  // namespace

ordered_json to_json(const McpServerRow& row) {
  ordered_json j;
  j["id"] = row.id;
  j["name"] = row.name;
  j["command"] = row.command;
  j["enabled"] = row.enabled;
  return j;
}

// The id depends on nothing but the two texts, so adding the same pair again gives the same id,
// while editing the command gives a different one. The result is 20 characters long: the prefix of
// 4 and 16 hex digits.
std::string mcp_server_id(std::string_view name, std::string_view command) {
  std::uint64_t hash = 14695981039346656037ull;
  // FNV-1a order: the byte is folded in first and the product taken after. The multiplication
  // wraps modulo 2^64, which unsigned arithmetic defines. Changing the order or the constants
  // would change the ids computed for servers that are already stored.
  const auto mix = [&](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (char c : name) mix(static_cast<unsigned char>(c));
  // The zero byte marks where the name ends. Without it, name "ab" with command "c" and name "a"
  // with command "bc" would feed the same bytes and share an id.
  mix(0);
  for (char c : command) mix(static_cast<unsigned char>(c));
  // Sixteen digits and the terminating zero. The format pads with zeros, so a small hash still
  // fills the full width.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("mcp-") + hex;
}

// The database lock is held until the last row is read and released on return. An empty table
// gives an empty list, not an error.
std::variant<std::vector<McpServerRow>, std::string> load_mcp_servers(host::AppDb& db) {
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(**held, "SELECT id, name, command, enabled FROM mcp_servers ORDER BY name");
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  auto& statement = std::get<host::Statement>(prepared);
  std::vector<McpServerRow> rows;
  for (;;) {
    auto step = statement.step();
    // An error part way through discards the rows read so far, so callers get the full list or the
    // error, not a partial list.
    if (auto* error = std::get_if<std::string>(&step)) return *error;
    if (std::get<host::Statement::Step>(step) == host::Statement::Step::Done) break;
    rows.push_back({statement.column_text(0), statement.column_text(1), statement.column_text(2),
                    statement.column_int64(3) != 0});
  }
  return rows;
}

// Reads the whole table and scans it for the id, so an error from load_mcp_servers comes back
// unchanged and can be told from an unknown id only by its text.
std::variant<McpServerRow, std::string> find_mcp_server(host::AppDb& db, const std::string& id) {
  auto rows = load_mcp_servers(db);
  if (auto* error = std::get_if<std::string>(&rows)) return *error;
  for (auto& row : std::get<std::vector<McpServerRow>>(rows))
    if (row.id == id) return std::move(row);
  return std::string("That server is not configured.");
}

// The shell that runs a server's line ends with 127 when it cannot find the program. Its
// output closes as it exits, a moment before the end can be seen, hence the short bounded look.
bool shell_found_no_program(McpConnection& connection) {
  // One second of looks 10 ms apart, so at most about a hundred. A steady clock keeps the bound
  // right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    auto ended = connection.process.has_exited();
    // An unreadable state counts as "not a missing program", so the caller keeps the handshake's
    // own error text.
    if (std::holds_alternative<std::string>(ended)) return false;
    if (std::get<bool>(ended)) break;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What the shell left running goes before the shell is reaped, while the group is still its own.
  connection.process.kill_group();
  // The process is already known to have exited, so the kill above cannot alter its status: a
  // shell that ended with 127 still reports 127 here.
  auto code = connection.process.wait();
  return std::holds_alternative<int>(code) && std::get<int>(code) == 127;
}

// Takes the connection by value, so the caller has to give it up. Callers that stop a stored
// server extract it from the map first, which keeps a call from finding it half stopped. The
// caller is blocked meanwhile: until the process is reaped, and then for up to kStopGrace more.
void stop_connection(McpConnection connection) {
  // The whole group goes, so a shell's children (npx, then node) and a server that ignores
  // SIGTERM end with it; the wait makes its end certain before the caller goes on.
  connection.process.kill_group();
  (void)connection.process.wait();
  connection.process.close_stdin();
  // The output ends once every process of the group has gone; the bound only matters for a
  // process that left the group and still holds the pipe.
  (void)connection.replies->wait_closed(std::chrono::steady_clock::now() + kStopGrace);
  connection.replies->drop_receiver();
}

void stop_all_mcp_servers(McpState& state) {
  std::map<std::string, McpConnection> running;
  if (auto servers = state.servers.lock()) {
    // Swaps in an empty map under the lock, so from here on no lookup finds these servers, even
    // while their processes are still ending.
    running = std::exchange(**servers, {});
    if (auto errors = state.start_errors.lock()) (*errors)->clear();
  }
  // Runs after both locks are released. Servers are stopped one after another, so three whose
  // output stays open can take three times kStopGrace, about six seconds, and other commands
  // should not wait on the lock for that.
  for (auto& [id, connection] : running) stop_connection(std::move(connection));
}

// Judges a call by the server and the tool name alone; the arguments play no part. Trust is looked
// up under a key made from the server's id, which add_mcp_server_command derives from name and
// command, so a grant does not carry over to an entry with another command.
LineVerdict classify_tool_call(const McpServerRow& row, const std::string& tool, const std::vector<std::string>& trusted,
                               const std::vector<std::string>& refused) {
  const std::string key = tool_call_key(row.id, tool);
  const auto holds = [&](const std::vector<std::string>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  LineVerdict verdict;
  // Checked before the trusted list, so a key in both lists is refused. This verdict returns
  // without segments, and code that reads them must allow for an empty list.
  if (holds(refused)) {
    verdict.tier = Tier::Never;
    verdict.reason = ticked(tool) + " on " + row.name + " is refused.";
    return verdict;
  }
  const bool allowed = holds(trusted);
  verdict.tier = allowed ? Tier::RunAndShow : Tier::AskFirst;
  verdict.reason = allowed ? "You allowed " + ticked(tool) + " on " + row.name + ". It runs and the result is shown."
                           : ticked(tool) + " runs inside " + row.name +
                                 ", which is a program Tessellon did not write and cannot inspect.";
  // A call is presented as a single-segment command line, so the page can show it in the same form
  // as a shell command's verdict. The tier and reason repeat those of the whole.
  SegmentVerdict segment;
  segment.command = row.name + " \xE2\x86\x92 " + tool;
  segment.program = row.name;
  segment.tier = verdict.tier;
  segment.reason = verdict.reason;
  // A tool that is already allowed is not offered for trust again. The key handed out below is the
  // one looked up above, so once it is among the trusted keys the next verdict is RunAndShow.
  segment.trustable = !allowed;
  segment.trustKey = key;
  segment.explanation = "Asks " + row.name + " to run its own " + ticked(tool) + " tool.";
  // These effects are the same for every tool: they are assumed because the server's inner
  // workings are out of sight, not worked out from the tool or its arguments.
  segment.effects.outsideWorkspace = {"inside " + row.name};
  segment.effects.network = true;
  segment.effects.foreignCode = true;
  segment.summary = "Runs third-party code outside the workspace.";
  verdict.segments.push_back(std::move(segment));
  return verdict;
}

// Goes from judgement to approval, then replaces any running connection, and stores the new one
// only after its handshake succeeds. A refusal or missing approval returns before the running
// server is touched, so asking to restart it without approval leaves it connected.
CommandResult connect_mcp_server(host::AppDb& db, DevMode& dev, McpState& state, const std::string& id, bool confirmed,
                                 const McpDeadlines& deadlines, const std::optional<std::string>& asking_window) {
  auto checked = armed_server(db, dev, id, "Turn on Developer Mode before starting a server.");
  if (auto* error = std::get_if<std::string>(&checked)) return CommandResult::failure(*error);
  const McpServerRow& row = std::get<ArmedServer>(checked).row;
  const ArmedWorkspace& armed = std::get<ArmedServer>(checked).armed;

  const LineVerdict verdict = classify_command_line(row.command, armed.root.native(), armed.policy);
  // Decided before approval is looked at, so no confirmation can start a line judged Never.
  if (verdict.tier == Tier::Never) {
    audit(db, row.command, Tier::Never, "refused", verdict.reason, armed.root);
    return CommandResult::failure(verdict.reason);
  }
  const ApprovalRequest request{asking_window.value_or(""), ApprovalKind::ServerStart, armed.root, row.command};
  // For a page's call the flag is only a claim: it is replaced by whether an approval for this
  // same window, kind, root and command can be taken. Callers without a window have their flag
  // accepted as it is.
  if (asking_window && confirmed) confirmed = take_approval(request);
  // Only AskFirst needs the confirmation; a line judged RunAndShow starts without one. The
  // approval is offered here as well, so the page can show the question and repeat the request
  // confirmed.
  if (verdict.tier == Tier::AskFirst && !confirmed) {
    if (asking_window) offer_approval(request, row.command, verdict.tier);
    return CommandResult::failure("That server's command needs to be approved first.");
  }

  {
    // The old process ends before the new one starts, so two copies of one server do not compete.
    // The lock is dropped at the end of this block: the launch and handshake may be slow, and
    // listing or calling other servers should go on meanwhile.
    auto servers = state.servers.lock();
    if (!servers) return CommandResult::failure(host::kPoisonedLock);
    if (auto node = (*servers)->extract(id)) stop_connection(std::move(node.mapped()));
  }

  auto started = start_server_process(row.command, armed.root);
  if (auto* error = std::get_if<std::string>(&started)) {
    audit(db, row.command, verdict.tier, "failed", *error, armed.root);
    return CommandResult::failure(*error);
  }
  McpConnection& connection = std::get<McpConnection>(started);

  auto handshake = start_handshake(connection, deadlines);
  // A missing program surfaces here and not at the launch, because the shell itself starts
  // successfully and then exits.
  if (auto* error = std::get_if<std::string>(&handshake)) {
    // A copy, since the text may be replaced by a clearer one. The exit code has to be looked at
    // before stop_connection, which kills the group and consumes the connection.
    std::string message = *error;
    if (!verdict.segments.empty() && shell_found_no_program(connection))
      message = ticked(verdict.segments.front().program) + " was not found.";
    stop_connection(std::move(connection));
    audit(db, row.command, verdict.tier, "failed", message, armed.root);
    // Kept so that list_mcp_servers_command can show why the server is not running, until a later
    // start of this id succeeds or stop_all_mcp_servers clears the errors.
    if (auto errors = state.start_errors.lock()) (**errors)[id] = message;
    return CommandResult::failure(message);
  }
  auto& told = std::get<Handshake>(handshake);
  connection.reported_name = std::move(told.reported_name);
  connection.reported_version = std::move(told.reported_version);
  connection.tools = std::move(told.tools);
  audit(db, row.command, verdict.tier, "connected", std::to_string(connection.tools.size()) + " tools offered",
        armed.root);

  // The lock on the errors lasts for this statement only. It must be gone before servers is locked
  // below, because the agreed order is servers first.
  if (auto errors = state.start_errors.lock()) (*errors)->erase(id);
  // Built while the connection is still whole: it is moved into the map further down, and its
  // tools and names could not be read from here after that.
  ordered_json reply = server_status(row, &connection, "");
  auto servers = state.servers.lock();
  if (!servers) return CommandResult::failure(host::kPoisonedLock);
  (*servers)->erase(id);
  (*servers)->emplace(id, std::move(connection));
  return CommandResult::success(std::move(reply));
}

// Judges and approves the call before looking for the connection, so a refused or unapproved call
// gets its verdict even when the server is not running. A server that is not connected is
// reported, not started.
CommandResult call_mcp_tool(host::AppDb& db, DevMode& dev, McpState& state, const std::string& id,
                            const std::string& tool, const json& arguments, bool confirmed,
                            const McpDeadlines& deadlines, const std::optional<std::string>& asking_window) {
  auto checked = armed_server(db, dev, id, "Turn on Developer Mode before running a tool.");
  if (auto* error = std::get_if<std::string>(&checked)) return CommandResult::failure(*error);
  const McpServerRow& row = std::get<ArmedServer>(checked).row;
  const fs::path& root = std::get<ArmedServer>(checked).armed.root;
  // The trusted and refused keys are read afresh for each call, so a change to either counts from
  // the next call on. The set of trusted keys is copied to a vector because the classifier takes
  // one.
  auto snapshot = snapshot_dev_mode(dev);
  if (auto* error = std::get_if<std::string>(&snapshot)) return CommandResult::failure(*error);
  const auto& now = std::get<DevModeState>(snapshot);
  const std::vector<std::string> trusted(now.session_trusted.begin(), now.session_trusted.end());
  const LineVerdict verdict = classify_tool_call(row, tool, trusted, now.policy.deny);

  if (verdict.tier == Tier::Never) {
    audit(db, audited_tool(row, tool), Tier::Never, "refused", verdict.reason, root);
    // A refusal is a successful command whose reply says "refused", so the page receives the
    // verdict and its reason and not just an error text.
    return CommandResult::success(tool_call_reply("refused", verdict, "", false));
  }
  // The subject joins id and tool with a line break and must be built exactly as in
  // classify_mcp_tool_command; otherwise an approval offered there would not match the one taken
  // here.
  const ApprovalRequest request{asking_window.value_or(""), ApprovalKind::ToolCall, root, id + "\n" + tool};
  if (asking_window && confirmed) confirmed = take_approval(request);
  // Unlike a start, a call needs confirmation at every tier that gets this far, RunAndShow
  // included. The reply carries the verdict, from which the caller can tell an allowed tool from
  // one to ask about.
  if (!confirmed) {
    if (asking_window) offer_approval(request, audited_tool(row, tool), verdict.tier);
    return CommandResult::success(tool_call_reply("needs-approval", verdict, "", false));
  }

  // Held through the call and its audit row: calls are serialised and the server cannot be
  // stopped mid-call.
  auto servers = state.servers.lock();
  if (!servers) return CommandResult::failure(host::kPoisonedLock);
  auto running = (*servers)->find(id);
  if (running == (*servers)->end()) return CommandResult::failure("That server is not connected.");
  auto called = call_tool(running->second, tool, arguments, deadlines);
  if (auto* error = std::get_if<std::string>(&called)) {
    audit(db, audited_tool(row, tool), verdict.tier, "failed", *error, root);
    return CommandResult::failure(*error);
  }
  const auto& output = std::get<ToolOutput>(called);
  // A tool that reports an error has still run, so it is logged as "tool-error", apart from
  // "failed" for a call that did not complete. The detail stays empty: neither arguments nor
  // output go into this row.
  audit(db, audited_tool(row, tool), verdict.tier, output.is_error ? "tool-error" : "ran", "", root);
  return CommandResult::success(tool_call_reply("ran", verdict, output.text, output.is_error));
}

// Stores the server without starting it or judging its command; that happens at the start. Both
// texts are trimmed before the check and before hashing, so a name of spaces is rejected and stray
// spaces at the ends do not produce a second id.
CommandResult add_mcp_server_command(host::App&, const commands::Args& args) {
  const std::string name(trim_white_space(args.text("name")));
  const std::string command(trim_white_space(args.text("command")));
  if (name.empty() || command.empty()) return CommandResult::failure("A server needs a name and a command.");
  const std::string id = mcp_server_id(name, command);
  auto& db = *args.state<host::AppDb>("db");
  auto held = db.db.lock();
  if (!held) return CommandResult::failure(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(**held,
                                           "INSERT OR REPLACE INTO mcp_servers (id, name, command, enabled, added_at)\n"
                                           "VALUES (?1, ?2, ?3, 1, ?4)");
  if (auto* error = std::get_if<std::string>(&prepared)) return CommandResult::failure(*error);
  auto& statement = std::get<host::Statement>(prepared);
  statement.bind_text(1, id).bind_text(2, name).bind_text(3, command).bind_int64(4, audit_now_ms());
  if (auto error = statement.run()) return CommandResult::failure(*error);
  // The page gets the new id back, which it needs for starting, calling or removing the server.
  return CommandResult::success(id);
}

// Stops the process before deleting the row, since a server without a row would no longer appear
// in the list. The servers lock is released before the database is locked. An id that matches no
// row still succeeds, because the deletion then simply affects nothing.
CommandResult remove_mcp_server_command(host::App&, const commands::Args& args) {
  auto& state = *args.state<McpState>("state");
  const std::string& id = args.text("id");
  if (auto servers = state.servers.lock()) {
    if (auto node = (*servers)->extract(id)) stop_connection(std::move(node.mapped()));
  }
  auto& db = *args.state<host::AppDb>("db");
  auto held = db.db.lock();
  if (!held) return CommandResult::failure(host::kPoisonedLock);
  auto prepared = host::Statement::prepare(**held, "DELETE FROM mcp_servers WHERE id = ?1");
  if (auto* error = std::get_if<std::string>(&prepared)) return CommandResult::failure(*error);
  auto& statement = std::get<host::Statement>(prepared);
  statement.bind_text(1, id);
  if (auto error = statement.run()) return CommandResult::failure(*error);
  return CommandResult::success();
}

CommandResult list_mcp_servers_command(host::App&, const commands::Args& args) {
  // Read before the servers lock is taken; the database lock is already released when this
  // returns, which keeps to the lock order.
  auto rows = load_mcp_servers(*args.state<host::AppDb>("db"));
  if (auto* error = std::get_if<std::string>(&rows)) return CommandResult::failure(*error);
  auto& state = *args.state<McpState>("state");
  auto servers = state.servers.lock();
  if (!servers) return CommandResult::failure(host::kPoisonedLock);
  // Both locks are held while the list is built, so a server's connection and its last error are
  // read from the same moment.
  auto errors = state.start_errors.lock();
  if (!errors) return CommandResult::failure(host::kPoisonedLock);
  ordered_json list = ordered_json::array();
  for (const auto& row : std::get<std::vector<McpServerRow>>(rows)) {
    auto running = (*servers)->find(row.id);
    auto error = (*errors)->find(row.id);
    list.push_back(server_status(row, running == (*servers)->end() ? nullptr : &running->second,
                                 error == (*errors)->end() ? "" : error->second));
  }
  return CommandResult::success(std::move(list));
}

// Ends the process but keeps the row, so the server stays listed and can be started again. An id
// that is not running counts as success. The servers lock is held until the process has ended, so
// no call can slip in between.
CommandResult disconnect_mcp_server_command(host::App&, const commands::Args& args) {
  auto& state = *args.state<McpState>("state");
  auto servers = state.servers.lock();
  if (!servers) return CommandResult::failure(host::kPoisonedLock);
  if (auto node = (*servers)->extract(args.text("id"))) stop_connection(std::move(node.mapped()));
  return CommandResult::success();
}

// Needs an open project, whose root the line is judged against, but does not ask for Developer
// Mode. The default policy is used here; connect_mcp_server judges the line again with the armed
// workspace's policy, and that verdict decides.
CommandResult classify_mcp_launch_command(host::App&, const commands::Args& args) {
  auto open = open_workspace_root(*args.state<DevMode>("dev"));
  if (auto* error = std::get_if<std::string>(&open)) return CommandResult::failure(*error);
  const auto& root = std::get<std::optional<fs::path>>(open);
  if (!root) return CommandResult::failure("Open a project first.");
  const std::string& command = args.text("command");
  const LineVerdict verdict = classify_command_line(command, root->native(), WorkspacePolicy{});
  // The page shows this verdict in its approval dialog before it starts the server confirmed.
  if (verdict.tier == Tier::AskFirst || verdict.tier == Tier::RunAndShow)
    offer_approval({args.caller_window(), ApprovalKind::ServerStart, *root, command}, command, verdict.tier);
  return CommandResult::success(to_json(verdict));
}

// Passes the calling window along, so a "confirmed" from the page counts only if an approval was
// offered to that window.
CommandResult connect_mcp_server_command(host::App&, const commands::Args& args) {
  return connect_mcp_server(*args.state<host::AppDb>("db"), *args.state<DevMode>("dev"), *args.state<McpState>("state"),
                            args.text("id"), args.flag("confirmed"), McpDeadlines{}, args.caller_window());
}

// Needs the stored row but no running connection. It runs the same classifier on the same lists as
// call_mcp_tool, so both agree unless trust or policy changes in between. With no project open,
// the approval is offered under an empty root.
CommandResult classify_mcp_tool_command(host::App&, const commands::Args& args) {
  auto found = find_mcp_server(*args.state<host::AppDb>("db"), args.text("id"));
  if (auto* error = std::get_if<std::string>(&found)) return CommandResult::failure(*error);
  auto snapshot = snapshot_dev_mode(*args.state<DevMode>("dev"));
  if (auto* error = std::get_if<std::string>(&snapshot)) return CommandResult::failure(*error);
  const auto& now = std::get<DevModeState>(snapshot);
  const std::vector<std::string> trusted(now.session_trusted.begin(), now.session_trusted.end());
  const McpServerRow& row = std::get<McpServerRow>(found);
  const std::string& tool = args.text("tool");
  const LineVerdict verdict = classify_tool_call(row, tool, trusted, now.policy.deny);
  // The page shows this verdict in its approval dialog before it calls the tool confirmed.
  if (verdict.tier == Tier::AskFirst || verdict.tier == Tier::RunAndShow)
    offer_approval({args.caller_window(), ApprovalKind::ToolCall, now.open_root.value_or(fs::path()), row.id + "\n" + tool},
                   audited_tool(row, tool), verdict.tier);
  return CommandResult::success(to_json(verdict));
}

// Uses the default deadlines and passes the window, so the approval offered by
// classify_mcp_tool_command or by an earlier unconfirmed call is the one taken here.
CommandResult call_mcp_tool_command(host::App&, const commands::Args& args) {
  return call_mcp_tool(*args.state<host::AppDb>("db"), *args.state<DevMode>("dev"), *args.state<McpState>("state"),
                       args.text("id"), args.text("tool"), args.json("arguments"), args.flag("confirmed"),
                       McpDeadlines{}, args.caller_window());
}

}  // namespace workspace
