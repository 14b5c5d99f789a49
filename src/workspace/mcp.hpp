#pragma once
// Tool servers: the stored registry, the running connections with their last start-up
// errors, and the commands that add, list, start, stop and call them, each start and call
// judged by the permission tiers and recorded in the audit log.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "host/guarded.hpp"
#include "workspace/devmode.hpp"
#include "workspace/mcp_client.hpp"
#include "workspace/permission.hpp"

namespace workspace {

struct McpServerRow {
  std::string id;
  std::string name;
  std::string command;
  bool enabled = true;
};
nlohmann::ordered_json to_json(const McpServerRow& row);

// Lock order: servers before start_errors, servers before AppDb; DevMode is released before
// either is taken.
struct McpState {
  host::Guarded<std::map<std::string, McpConnection>> servers;
  host::Guarded<std::map<std::string, std::string>> start_errors;
};

// "mcp-" and the 64-bit FNV-1a hash of the name, a zero byte and the command, in hex.
std::string mcp_server_id(std::string_view name, std::string_view command);

// Every stored server, ordered by name; or the database's text.
std::variant<std::vector<McpServerRow>, std::string> load_mcp_servers(host::AppDb& db);
// The row with exactly this id, or "That server is not configured." (or the database's text).
std::variant<McpServerRow, std::string> find_mcp_server(host::AppDb& db, const std::string& id);

// Ends the server's process group, waits for it and closes its pipes. Failures are ignored.
void stop_connection(McpConnection connection);

// Stops every running server and forgets every start error (clearing all data removes the
// servers' rows, after which a running one could no longer be listed or stopped).
void stop_all_mcp_servers(McpState& state);

LineVerdict classify_tool_call(const McpServerRow& row, const std::string& tool, const std::vector<std::string>& trusted,
                               const std::vector<std::string>& refused);

// The bodies of connect_mcp_server and call_mcp_tool with the states at hand; tests shorten
// the deadlines.
// With an `asking_window` (the page's calls) `confirmed` counts only for a start or a call this
// program showed that window as needing approval shortly before (approvals.hpp).
host::CommandResult connect_mcp_server(host::AppDb& db, DevMode& dev, McpState& state, const std::string& id,
                                       bool confirmed, const McpDeadlines& deadlines = {},
                                       const std::optional<std::string>& asking_window = std::nullopt);
host::CommandResult call_mcp_tool(host::AppDb& db, DevMode& dev, McpState& state, const std::string& id,
                                  const std::string& tool, const nlohmann::json& arguments, bool confirmed,
                                  const McpDeadlines& deadlines = {},
                                  const std::optional<std::string>& asking_window = std::nullopt);

host::CommandResult add_mcp_server_command(host::App& app, const commands::Args& args);
host::CommandResult remove_mcp_server_command(host::App& app, const commands::Args& args);
host::CommandResult list_mcp_servers_command(host::App& app, const commands::Args& args);
host::CommandResult disconnect_mcp_server_command(host::App& app, const commands::Args& args);
host::CommandResult classify_mcp_launch_command(host::App& app, const commands::Args& args);
host::CommandResult connect_mcp_server_command(host::App& app, const commands::Args& args);
host::CommandResult classify_mcp_tool_command(host::App& app, const commands::Args& args);
host::CommandResult call_mcp_tool_command(host::App& app, const commands::Args& args);

}  // namespace workspace
