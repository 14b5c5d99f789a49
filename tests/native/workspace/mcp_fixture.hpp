#pragma once
// The tool-server tests' surroundings: launch lines for the stand-in and the real servers
// from npm, the McpState beside the Developer-Mode fixture, and counting what is left of a
// process group.

#include <cstdio>
#include <memory>
#include <string>

#include "support/process_group.hpp"
#include "workspace/devmode_fixture.hpp"
#include "workspace/mcp.hpp"

namespace mcp_test {

using namespace devmode_test;

// The stand-in in one of its modes.
inline std::string fake_line(const std::string& mode) {
  return std::string(TESSELLON_NODE) + " " + TESSELLON_FAKES_DIR "/tool_server.mjs " + mode;
}

// The installed files of the real servers: nothing is downloaded at a start.
inline std::string filesystem_line() {
  return std::string(TESSELLON_NODE) + " " + TESSELLON_TOOL_SERVERS +
         "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js .";
}
inline std::string everything_line() {
  return std::string(TESSELLON_NODE) + " " + TESSELLON_TOOL_SERVERS +
         "/node_modules/@modelcontextprotocol/server-everything/dist/index.js stdio";
}

using test_support::group_ends;
using test_support::live_members;

// This process's resident memory in bytes.
inline long resident_bytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * ::sysconf(_SC_PAGESIZE);
}

struct Servers : Workspace {
  std::shared_ptr<workspace::McpState> mcp = std::make_shared<workspace::McpState>();

  host::CommandResult call_mcp(Body body, std::vector<std::pair<std::string, commands::Args::Value>> values = {}) {
    values.emplace_back("state", std::shared_ptr<void>(mcp));
    commands::Args args;
    args.set("dev", std::shared_ptr<void>(dev));
    args.set("db", std::shared_ptr<void>(db));
    for (const auto& [name, value] : values) args.set(name, value);
    return body(test_app(), args);
  }

  std::string add(const std::string& name, const std::string& command) {
    auto result = call_mcp(workspace::add_mcp_server_command, {{"name", name}, {"command", command}});
    EXPECT_TRUE(result.ok) << result.error;
    return result.value.get<std::string>();
  }

  nlohmann::json list() {
    auto result = call_mcp(workspace::list_mcp_servers_command);
    EXPECT_TRUE(result.ok) << result.error;
    return nlohmann::json::parse(result.value.dump());
  }

  host::CommandResult connect(const std::string& id, bool confirmed, const workspace::McpDeadlines& deadlines = {}) {
    return workspace::connect_mcp_server(*db, *dev, *mcp, id, confirmed, deadlines);
  }

  host::CommandResult call(const std::string& id, const std::string& tool, const nlohmann::json& arguments,
                           bool confirmed, const workspace::McpDeadlines& deadlines = {}) {
    return workspace::call_mcp_tool(*db, *dev, *mcp, id, tool, arguments, confirmed, deadlines);
  }

  // The process group of a running connection, or 0.
  pid_t group_of(const std::string& id) {
    auto servers = mcp->servers.lock();
    auto it = (*servers)->find(id);
    return it == (*servers)->end() ? 0 : it->second.process.pid();
  }

  void disconnect(const std::string& id) {
    auto result = call_mcp(workspace::disconnect_mcp_server_command, {{"id", id}});
    EXPECT_TRUE(result.ok) << result.error;
  }
};

}  // namespace mcp_test
