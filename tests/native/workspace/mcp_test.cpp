// Tool servers through their commands: the registry in the real database, starts and tool
// calls behind the permission tiers with their audit rows read back by sqlite3, against the
// real servers from npm and the misbehaving stand-in.

#include <gtest/gtest.h>

#include "workspace/approvals.hpp"
#include "workspace/mcp_client.hpp"
#include "workspace/mcp_fixture.hpp"

namespace {

using namespace mcp_test;
using nlohmann::json;
using S = std::string;
using namespace std::chrono_literals;

// A null value for a command argument, handed over when a command is given the argument's name but
// no content for it.
const commands::Args::Value kAbsent = std::monostate{};

// The value goes through its text form, so tests compare what a reader of the serialised JSON
// would see. A failed result is reported with its error, but EXPECT does not stop the test, so the
// parse still runs.
json ok_json(const host::CommandResult& result) {
  EXPECT_TRUE(result.ok) << result.error;
  return json::parse(result.value.dump());
}

TEST(ToolServerRegistry, AddingStoresTrimmedTextsOnceUnderTheirId) {
  Servers w;
  const S id = w.add("  Files \t", "\n node server.js . ");
  // The id is hashed from the trimmed texts, which is why the untidy pair above and the tidy pair
  // below must agree.
  EXPECT_EQ(id, workspace::mcp_server_id("Files", "node server.js ."));
  EXPECT_EQ(w.add("Files", "node server.js ."), id);  // the same pair again replaces its row
  EXPECT_EQ(w.sql("SELECT id, name, command, enabled FROM mcp_servers;"), id + "|Files|node server.js .|1\n");

  // A blank name, a blank command and both empty. White space is trimmed before the check, so
  // "\t\n" counts as no command; the row count afterwards shows that none of the three was stored.
  for (const auto& [name, command] : {std::pair<S, S>{" ", "node x"}, {"Name", "\t\n"}, {"", ""}}) {
    auto refused = w.call_mcp(workspace::add_mcp_server_command, {{"name", name}, {"command", command}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "A server needs a name and a command.");
  }
  EXPECT_EQ(w.sql("SELECT count(*) FROM mcp_servers;"), "1\n");
}

TEST(ToolServerRegistry, AFreshStartListsEveryServerStoppedAndRemovingForgetsIt) {
  Servers w;
  const S b = w.add("b", "node b.js");
  const S a = w.add("a", "node a.js");
  auto listed = w.list();
  ASSERT_EQ(listed.size(), 2u);
  // The server named b was added first, yet a is expected first: the list does not follow the
  // order of adding.
  EXPECT_EQ(listed[0]["server"], json({{"id", a}, {"name", "a"}, {"command", "node a.js"}, {"enabled", true}}));
  for (const auto& item : listed) {
    EXPECT_EQ(item["connected"], false);
    EXPECT_EQ(item["tools"], json::array());
    EXPECT_EQ(item["error"], "");
  }
  // Disconnecting what is not running, and removing what is not stored, both succeed.
  w.disconnect(b);
  EXPECT_TRUE(w.call_mcp(workspace::remove_mcp_server_command, {{"id", S("mcp-0000000000000000")}}).ok);
  EXPECT_TRUE(w.call_mcp(workspace::remove_mcp_server_command, {{"id", b}}).ok);
  EXPECT_EQ(w.sql("SELECT name FROM mcp_servers;"), "a\n");
  // Developer Mode is off in this test, so this sentence also shows that the id is looked up
  // before the mode is checked.
  EXPECT_EQ(w.connect("mcp-0000000000000000", true).error, "That server is not configured.");
}

TEST(ToolServerStart, LaunchLinesPassTheTiersAndEveryStartIsRecorded) {
  Servers w;
  const S id = w.add("Stand-in", fake_line("good"));
  // The approval is given but the mode is off, so the mode alone stops this start.
  EXPECT_EQ(w.connect(id, true).error, "Turn on Developer Mode before starting a server.");
  w.arm();
  // Counted after arm(), so rows written by arming do not disturb the comparison below.
  const int rows = w.rows();

  // The page classifies a line before adding it; nothing is written.
  auto launch = w.call_mcp(workspace::classify_mcp_launch_command, {{"command", fake_line("good")}});
  EXPECT_EQ(ok_json(launch)["tier"], "ask-first");
  // Without confirmation an ask-first line comes back as a failed result. It leaves no audit row
  // and no running server, as the next two checks show.
  EXPECT_EQ(w.connect(id, false).error, "That server's command needs to be approved first.");
  EXPECT_EQ(w.rows(), rows);
  EXPECT_EQ(w.list()[0]["connected"], false);

  auto status = ok_json(w.connect(id, true));
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["reportedName"], "Stand-in server");
  EXPECT_EQ(status["tools"][0],
            json({{"name", "echo"}, {"description", "Says the text back."}, {"claimedReadOnly", true},
                  {"claimedDestructive", false}}));
  // Fields of an audit row here: kind, what was run, tier, decision, detail and project folder,
  // joined with bars by sqlite3.
  EXPECT_EQ(w.last_row(), "mcp|" + fake_line("good") + "|ask-first|connected|4 tools offered|" + w.project.string() + "\n");
  EXPECT_EQ(w.list()[0]["tools"].size(), 4u);

  // Never is never, even approved.
  const S refused_line = "sudo " + fake_line("good");
  // Adding stores a line whatever its tier; the tier is applied at connect. The refusal is
  // recorded with the same sentence the caller gets.
  const S refused = w.add("Root", refused_line);
  auto never = w.connect(refused, true);
  EXPECT_FALSE(never.ok);
  EXPECT_EQ(w.last_row(), "mcp|" + refused_line + "|never|refused|" + never.error + "|" + w.project.string() + "\n");
  w.disconnect(id);
}

TEST(ToolServerStart, AServerThatExitsAtOnceShowsItsErrorUntilAGoodStart) {
  Servers w;
  w.arm();
  // In this mode the first start ends before `initialize` is answered and the second one works, so
  // one server shows both the error and its clearing.
  const S id = w.add("Flaky", fake_line("exit-once"));
  const int rows = w.rows();
  EXPECT_EQ(w.connect(id, true).error, "The server stopped responding to `initialize`.");
  // A failed start is in the audit log too.
  EXPECT_EQ(w.rows(), rows + 1);
  EXPECT_EQ(w.last_row(), "mcp|" + fake_line("exit-once") + "|ask-first|failed|The server stopped responding to `initialize`.|" +
                              w.project.string() + "\n");
  auto listed = w.list();
  EXPECT_EQ(listed[0]["connected"], false);
  EXPECT_EQ(listed[0]["error"], "The server stopped responding to `initialize`.");
  // Listing twice shows that reading the error does not use it up; the successful start below is
  // what empties it.
  EXPECT_EQ(w.list()[0]["error"], "The server stopped responding to `initialize`.");
  ok_json(w.connect(id, true));
  EXPECT_EQ(w.list()[0]["error"], "");
  w.disconnect(id);
}

TEST(ToolServerStart, ALaunchProgramThatIsNotThereIsNamed) {
  Servers w;
  w.arm();
  const S line = "tessellon-no-such-server --stdio";
  const S id = w.add("Missing", line);
  // The shell line carries an argument too, but the sentence names just the program. Unlike a
  // start that cannot begin at all, this failure stays in the list and gets an audit row.
  EXPECT_EQ(w.connect(id, true).error, "`tessellon-no-such-server` was not found.");
  EXPECT_EQ(w.list()[0]["error"], "`tessellon-no-such-server` was not found.");
  EXPECT_EQ(w.last_row(), "mcp|" + line + "|ask-first|failed|`tessellon-no-such-server` was not found.|" + w.project.string() + "\n");
}

TEST(ToolServerStart, ReconnectingStopsTheOldProcessFirstAndAFailedStartLeavesItStopped) {
  Servers w;
  w.arm();
  const S id = w.add("Stand-in", fake_line("good"));
  ok_json(w.connect(id, true));
  // Each group id has to be read while its connection is still held: group_of gives 0 for an id
  // with no entry, and the next start replaces the entry.
  const pid_t first = w.group_of(id);
  ok_json(w.connect(id, true));
  const pid_t second = w.group_of(id);
  EXPECT_NE(first, second);
  EXPECT_TRUE(group_ends(first));

  // The folder is gone, so the next start cannot begin: the old server is stopped all the
  // same and no start error is recorded.
  fs::remove_all(w.project);
  // The line was fine a moment ago; what fails is starting in a folder that no longer exists. The
  // old group must end even though nothing takes its place.
  auto failed = w.connect(id, true);
  EXPECT_EQ(failed.error, "Could not start that server: No such file or directory");
  EXPECT_TRUE(group_ends(second));
  EXPECT_EQ(w.list()[0]["connected"], false);
  EXPECT_EQ(w.list()[0]["error"], "");
}

TEST(ToolServerStart, StoppingEndsAServerThatIgnoresTerminationAndWhatItLeftBehind) {
  Servers w;
  w.arm();
  // The shell puts sleep in the background, so it is not the server itself and would outlive it if
  // stopping reached just one process. Both share the group, and the whole group has to end.
  const S id = w.add("Stubborn", "sleep 300 & " + fake_line("stubborn"));
  ok_json(w.connect(id, true));
  const pid_t group = w.group_of(id);
  EXPECT_GE(live_members(group), 2);  // the shell's children: sleep and node
  w.disconnect(id);
  EXPECT_TRUE(group_ends(group));
  EXPECT_EQ(w.list()[0]["connected"], false);
}

struct ToolCalls : ::testing::Test {
  Servers w;
  S id;
  void SetUp() override {
    w.arm();
    id = w.add("Stand-in", fake_line("good"));
    ok_json(w.connect(id, true));
  }
  void TearDown() override { w.disconnect(id); }
  // For calls whose command succeeds, which includes the statuses "needs-approval" and "refused".
  // Tests that expect a failed result use w.call directly.
  json call(const S& tool, bool confirmed, const json& arguments = json::object()) {
    return ok_json(w.call(id, tool, arguments, confirmed));
  }
  S row(const S& tool, const S& tier, const S& decision, const S& detail) {
    return "mcp|Stand-in:" + tool + "|" + tier + "|" + decision + "|" + detail + "|" + w.project.string() + "\n";
  }
};

TEST_F(ToolCalls, AnUnknownToolAsksFirstAndRunsOnlyWhenConfirmed) {
  const int rows = w.rows();
  // An unconfirmed call is a successful result that carries the verdict to show, not an error. The
  // tool has not run, so the output is empty and no audit row is added.
  auto asked = call("echo", false, {{"text", "hi"}});
  EXPECT_EQ(asked["status"], "needs-approval");
  EXPECT_EQ(asked["output"], "");
  EXPECT_EQ(w.rows(), rows);
  const json& verdict = asked["verdict"];
  EXPECT_EQ(verdict["tier"], "ask-first");
  EXPECT_EQ(verdict["reason"],
            "`echo` runs inside Stand-in, which is a program Tessellon did not write and cannot inspect.");
  ASSERT_EQ(verdict["segments"].size(), 1u);
  const json& segment = verdict["segments"][0];
  EXPECT_EQ(segment["command"], "Stand-in \xE2\x86\x92 echo");
  EXPECT_EQ(segment["trustable"], true);
  // The key is built from the server's id, not its name. As the id is hashed from name and
  // command, trust does not carry over to a server with another command.
  EXPECT_EQ(segment["trustKey"], "mcp:" + id + ":echo");
  EXPECT_EQ(segment["explanation"], "Asks Stand-in to run its own `echo` tool.");
  EXPECT_EQ(segment["effects"]["outsideWorkspace"], json::array({"inside Stand-in"}));
  EXPECT_EQ(segment["summary"], "Runs third-party code outside the workspace.");
  // Classifying and calling must give the same verdict, so what a page shows beforehand is what
  // the call is judged by.
  EXPECT_EQ(ok_json(w.call_mcp(workspace::classify_mcp_tool_command, {{"id", id}, {"tool", S("echo")}})), verdict);

  auto ran = call("echo", true, {{"text", "hi"}});
  EXPECT_EQ(ran["status"], "ran");
  EXPECT_EQ(ran["output"], "hi");
  EXPECT_EQ(ran["isError"], false);
  EXPECT_EQ(w.last_row(), row("echo", "ask-first", "ran", ""));

  auto image = call("image", true);
  EXPECT_EQ(image["output"], "x\n[image content omitted]\ny");
}

TEST_F(ToolCalls, APagesConfirmationCountsOnlyForAToolItWasShown) {
  const S window = commands::Args::kCallerWindow;
  // Approvals are held outside the Servers object, for the whole process, so they are cleared here
  // and at the end to keep tests from affecting each other.
  workspace::forget_approvals();
  auto page_call = [&](const S& from, bool confirmed) {
    return ok_json(w.call_mcp(workspace::call_mcp_tool_command, {{"id", id}, {"tool", S("echo")},
                                                                 {"arguments", json{{"text", "hi"}}},
                                                                 {"confirmed", confirmed}, {window, from}}));
  };
  EXPECT_EQ(page_call("settings", true)["status"], "needs-approval") << "never shown";
  // Clears whatever the call above left behind, so the classification below is the one showing
  // that the next calls can rely on.
  workspace::forget_approvals();
  ok_json(w.call_mcp(workspace::classify_mcp_tool_command, {{"id", id}, {"tool", S("echo")}, {window, S("settings")}}));
  EXPECT_EQ(page_call("main", true)["status"], "needs-approval") << "shown to another window";
  // The attempt from "main" did not use up the approval of "settings". This run does, so the same
  // confirmation fails on the next line.
  EXPECT_EQ(page_call("settings", true)["status"], "ran");
  EXPECT_EQ(page_call("settings", true)["status"], "needs-approval") << "used up";
  workspace::forget_approvals();
}

TEST_F(ToolCalls, ASessionTrustedToolStillNeedsConfirmation) {
  w.ok(workspace::trust_command_command, {{"command", "mcp:" + id + ":echo"}});
  auto asked = call("echo", false, {{"text", "hi"}});
  EXPECT_EQ(asked["status"], "needs-approval");
  // Trust changes the tier and the wording, not the need to confirm. The segment is no longer
  // trustable because the key is trusted already.
  EXPECT_EQ(asked["verdict"]["tier"], "run-and-show");
  EXPECT_EQ(asked["verdict"]["reason"], "You allowed `echo` on Stand-in. It runs and the result is shown.");
  EXPECT_EQ(asked["verdict"]["segments"][0]["trustable"], false);
  EXPECT_EQ(call("echo", true, {{"text", "hi"}})["status"], "ran");
  EXPECT_EQ(w.last_row(), row("echo", "run-and-show", "ran", ""));

  // An allow for the workspace lasts the session too: the stored allow list is never read
  // for tools.
  const S image_key = "mcp:" + id + ":image";
  auto status = w.ok(workspace::set_workspace_rule_command,
                     {{"command", image_key}, {"rule", S("allow")}, {"scope", S("workspace")}});
  // The workspace scope was asked for, but the stored list stays empty and the audit row says
  // allow-session; the effect shows in the image tool's tier below.
  EXPECT_EQ(status["allow"], json::array());
  EXPECT_EQ(w.last_row(), "developer-mode|" + image_key + "|ask-first|allow-session|" + image_key +
                              " for this session|" + w.project.string() + "\n");
  EXPECT_EQ(call("image", false)["verdict"]["tier"], "run-and-show");
}

TEST_F(ToolCalls, ADeniedToolIsRefusedByteForByteEvenConfirmed) {
  const S key = "mcp:" + id + ":Echo";
  // Trusted first, so the deny that follows has something to take away: the trusted list must be
  // empty afterwards.
  w.ok(workspace::trust_command_command, {{"command", key}});
  auto status = w.ok(workspace::set_workspace_rule_command, {{"command", key}, {"rule", S("deny")}, {"scope", S("workspace")}});
  EXPECT_EQ(status["deny"], json::array({key}));  // stored as given, capitals kept
  EXPECT_EQ(status["trusted"], json::array());

  // A denied tool gives a successful result with the status "refused", whereas a launch line in
  // the never tier gives a failed one. There are no segments, so nothing is offered for trust.
  auto refused = call("Echo", true);
  EXPECT_EQ(refused["status"], "refused");
  EXPECT_EQ(refused["verdict"]["tier"], "never");
  EXPECT_EQ(refused["verdict"]["reason"], "`Echo` on Stand-in is refused.");
  EXPECT_EQ(refused["verdict"]["segments"], json::array());
  EXPECT_EQ(w.last_row(), row("Echo", "never", "refused", "`Echo` on Stand-in is refused."));
  EXPECT_EQ(call("echo", false)["verdict"]["tier"], "ask-first");  // another tool's key
}

TEST_F(ToolCalls, FailuresAndErrorResultsAreRecordedAndLeaveTheServerListed) {
  // An error reply fails this call but leaves the connection usable, as the next call still
  // reaches the server.
  auto unknown = w.call(id, "missing", json::object(), true);
  EXPECT_EQ(unknown.error, "No tool missing");  // the server's error message, tidied
  EXPECT_EQ(w.last_row(), row("missing", "ask-first", "failed", "No tool missing"));

  auto died = w.call(id, "die", json::object(), true);
  EXPECT_FALSE(died.ok);
  EXPECT_EQ(died.error, "The server stopped responding to `tools/call`.");
  EXPECT_EQ(w.last_row(), row("die", "ask-first", "failed", "The server stopped responding to `tools/call`."));
  // The entry outlives the process: a server that died during a call is still listed as connected
  // until it is disconnected or started again.
  EXPECT_EQ(w.list()[0]["connected"], true);
}

TEST_F(ToolCalls, AStoppedServerIsNotConnectedButStillAsksFirst) {
  w.disconnect(id);
  // The three answers show the order of checks. Approval is asked for before the connection is
  // looked at, and with the mode off the mode's sentence wins although the server is also stopped.
  EXPECT_EQ(call("echo", false)["status"], "needs-approval");
  EXPECT_EQ(w.call(id, "echo", json::object(), true).error, "That server is not connected.");
  w.ok(workspace::dev_mode_arm_command, {{"armed", false}, {"root", kAbsent}});
  EXPECT_EQ(w.call(id, "echo", json::object(), true).error, "Turn on Developer Mode before running a tool.");
}

// A key is "mcp:", an id of "mcp-" and 16 lower-case hexadecimal digits, a colon and a tool name
// that is not empty, with nothing in front.
TEST(ToolCallKeys, OnlyTheExactFormIsTakenWholeAsAToolApproval) {
  struct Case {
    const char* text;
    bool key;
  } cases[] = {
      {"mcp:mcp-979bde964895b6b2:read_file", true},
      {"mcp:mcp-979bde964895b6b2:Read File", true},  // the rest is any text
      {"mcp:mcp-979bde964895b6b2:", false},           // no tool name
      {"mcp:mcp-979BDE964895b6b2:read_file", false},  // capitals in the id
      {"mcp:mcp-979bde964895b6b:read_file", false},   // 15 digits
      {"mcp:mcp-979bde964895b6b2x:read_file", false},
      {"MCP:mcp-979bde964895b6b2:read_file", false},
      {"npm install mcp:mcp-979bde964895b6b2:a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::is_tool_call_key(c.text), c.key) << c.text;
}

// The real servers from npm, started by the paths of their installed files.
TEST(RealToolServers, TheFilesystemServerReportsItselfAndKeepsToItsFolder) {
  Servers w;
  write_file(w.project / "notes.txt", "hello");
  w.arm();
  // The launch line ends in ".", so the folder the server may use is the one it is started in, the
  // project.
  const S id = w.add("Filesystem", filesystem_line());
  auto status = ok_json(w.connect(id, true));
  EXPECT_EQ(status["reportedName"], "secure-filesystem-server");
  EXPECT_NE(status["reportedVersion"], "");
  std::map<S, json> tools;
  // Indexed by name, so the test does not depend on the order in which the server offers its
  // tools.
  for (const auto& tool : status["tools"]) tools[tool["name"]] = tool;
  ASSERT_TRUE(tools.count("read_text_file"));
  EXPECT_EQ(tools["read_text_file"]["claimedReadOnly"], true);
  ASSERT_TRUE(tools.count("write_file"));
  EXPECT_EQ(tools["write_file"]["claimedReadOnly"], false);
  EXPECT_EQ(tools["write_file"]["claimedDestructive"], true);

  auto allowed = ok_json(w.call(id, "list_allowed_directories", json::object(), true));
  EXPECT_NE(allowed["output"].get<S>().find(w.project.string()), S::npos) << allowed["output"];
  auto read = ok_json(w.call(id, "read_text_file", {{"path", (w.project / "notes.txt").string()}}, true));
  EXPECT_EQ(read["output"], "hello");
  // The server itself turns this path down. The call still counts as run, with isError set, and is
  // recorded as tool-error with an empty detail, unlike an error reply, which is recorded as
  // failed.
  auto outside = ok_json(w.call(id, "read_text_file", {{"path", "/etc/hostname"}}, true));
  EXPECT_EQ(outside["status"], "ran");
  EXPECT_EQ(outside["isError"], true);
  EXPECT_EQ(w.last_row(), "mcp|Filesystem:read_text_file|ask-first|tool-error||" + w.project.string() + "\n");

  const pid_t group = w.group_of(id);
  w.disconnect(id);
  EXPECT_TRUE(group_ends(group));
}

TEST(RealToolServers, AServerStartsWithASmallEnvironmentAndWhatItsLaunchLineGives) {
  ::setenv("TESSELLON_TEST_SERVICE_TOKEN", "kept-from-servers", 1);
  Servers w;
  w.arm();
  // The shell takes the assignment in front of the command as a variable for that command, which
  // is how a user passes a setting on purpose.
  const S id = w.add("Everything", "GIVEN_SETTING=on-the-line " + everything_line());
  ok_json(w.connect(id, true));
  auto env = ok_json(w.call(id, "get-env", json::object(), true));
  ::unsetenv("TESSELLON_TEST_SERVICE_TOKEN");
  const S text = env["output"];
  // The value and the name are searched for separately, so neither may reach the server even
  // without the other.
  EXPECT_EQ(text.find("kept-from-servers"), S::npos) << text;
  EXPECT_EQ(text.find("TESSELLON_TEST_SERVICE_TOKEN"), S::npos) << text;
  EXPECT_NE(text.find("\"GIVEN_SETTING\": \"on-the-line\""), S::npos) << text;
  EXPECT_NE(text.find("\"PATH\""), S::npos) << text;
  EXPECT_NE(text.find("\"HOME\""), S::npos) << text;
  w.disconnect(id);
}

TEST(ToolServerEnvironment, OnlyTheListedVariablesPass) {
  // Names are matched whole, so PATHX does not pass as PATH, and an entry without an equals sign
  // is dropped. What passes keeps its order.
  const std::vector<S> passed = workspace::server_environment(
      {"PATH=/usr/bin", "HOME=/home/l", "LANG=en_GB.UTF-8", "OPENAI_API_KEY=sk-x", "AWS_SECRET_ACCESS_KEY=y",
       "TMPDIR=/tmp", "HTTPS_PROXY=http://u:p@proxy", "PATHX=1", "XDG_RUNTIME_DIR=/run/user/1", "BROKEN",
       "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1/bus", "SSH_AUTH_SOCK=/tmp/agent"});
  EXPECT_EQ(passed, (std::vector<S>{"PATH=/usr/bin", "HOME=/home/l", "LANG=en_GB.UTF-8", "TMPDIR=/tmp"}));
}

TEST(RealToolServers, TheEverythingServerEchoesAndNamesItsPictures) {
  Servers w;
  w.arm();
  const S id = w.add("Everything", everything_line());
  auto status = ok_json(w.connect(id, true));
  EXPECT_NE(status["reportedName"], "");
  // A lower bound rather than an exact count, so the check does not hang on one release's list of
  // tools.
  EXPECT_GT(status["tools"].size(), 3u);
  EXPECT_EQ(ok_json(w.call(id, "echo", {{"message", "hi"}}, true))["output"], "Echo: hi");
  auto image = ok_json(w.call(id, "get-tiny-image", json::object(), true));
  // Searched for rather than compared whole, as the result may hold text around the picture.
  EXPECT_NE(image["output"].get<S>().find("[image content omitted]"), S::npos) << image["output"];
  const pid_t group = w.group_of(id);
  w.disconnect(id);
  EXPECT_TRUE(group_ends(group));
}

}  // namespace
