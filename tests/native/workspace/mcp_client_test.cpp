// The tool-server client: its readers of server output as tables, and whole conversations
// with a stand-in that misbehaves on purpose.

#include <gtest/gtest.h>

#include <csignal>

#include "workspace/mcp_fixture.hpp"

namespace {

using namespace mcp_test;
using nlohmann::json;
using namespace std::chrono_literals;
using workspace::McpDeadlines;

TEST(ToolServerIds, TheHashCoversNameAndCommandWithABoundaryBetweenThem) {
  struct Case {
    const char* name;
    const char* command;
    const char* id;
  } cases[] = {
      {"Filesystem", "npx -y @modelcontextprotocol/server-filesystem .", "mcp-979bde964895b6b2"},
      {"ab", "c", "mcp-fd61c083ef200867"},
      {"a", "bc", "mcp-ab40f6820d40b523"},  // the same bytes split elsewhere
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::mcp_server_id(c.name, c.command), c.id) << c.name;
}

TEST(ToolServerReplies, OneLineIsReadAsAReplyOnlyWhenItCarriesAnUnsignedIdAndAnAnswer) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> id;
    std::optional<std::string> error;  // the message of an error reply
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", 7, std::nullopt},
      {"  {\"id\":1,\"result\":null}\r\n", 1, std::nullopt},  // white space around, a null result
      {R"({"id":"42","result":1})", 42, std::nullopt},           // a string of digits
      {R"({"id":"+5","result":1})", 5, std::nullopt},            // one leading plus
      {R"({"id":"18446744073709551615","result":1})", 18446744073709551615ull, std::nullopt},
      {R"({"id":"18446744073709551616","result":1})", std::nullopt, std::nullopt},  // past 64 bits
      {R"({"id":"++5","result":1})", std::nullopt, std::nullopt},
      {R"({"id":"5a","result":1})", std::nullopt, std::nullopt},
      {R"({"id":"","result":1})", std::nullopt, std::nullopt},
      {R"({"id":1.5,"result":1})", std::nullopt, std::nullopt},  // a fraction
      {R"({"id":-1,"result":1})", std::nullopt, std::nullopt},   // negative
      {R"({"id":null,"result":1})", std::nullopt, std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/message"})", std::nullopt, std::nullopt},  // no id
      {R"({"id":3})", std::nullopt, std::nullopt},  // neither result nor error
      {R"({"id":3,"method":"roots/list","params":{}})", std::nullopt, std::nullopt},  // a server's request
      {R"([1,2])", std::nullopt, std::nullopt},
      {"Starting server...", std::nullopt, std::nullopt},  // a banner
      {"", std::nullopt, std::nullopt},
      {R"({"id":2,"error":{"message":"bad\tthing\n"},"result":1})", 2, "bad thing"},  // error wins, tidied
      {R"({"id":2,"error":null})", 2, "The server reported an error."},
      {R"({"id":2,"error":{"code":1}})", 2, "The server reported an error."},
  };
  for (const auto& c : cases) {
    auto reply = workspace::read_rpc_reply(c.line);
    ASSERT_EQ(reply.has_value(), c.id.has_value()) << c.line;
    if (!reply) continue;
    EXPECT_EQ(reply->id, *c.id) << c.line;
    EXPECT_EQ(reply->error, c.error) << c.line;
  }
}

TEST(ToolServerTexts, ServerTextsAreTidiedBeforeTheyAreShown) {
  const std::string long_text(700, 'a');
  struct Case {
    std::string text;
    std::string tidied;
  } cases[] = {
      {"  a  ", "a"},
      {"one\ttwo\nthree", "one two three"},
      {"bell\x07here\x7f" "end", "bell here end"},
      {"c1\xC2\x85next\xC2\x9Flast", "c1 next last"},          // C1 controls
      {"wide\xE3\x80\x80space\xE2\x80\xA8line", "wide space line"},  // Unicode white space
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {long_text, std::string(600, 'a') + "\xE2\x80\xA6"},
      {std::string(600, 'a'), std::string(600, 'a')},
      {std::string(599, 'a') + " b", std::string(599, 'a') + " \xE2\x80\xA6"},
      {std::string(3, '\xC3'), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8: replacement characters
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::tidy_server_text(c.text), c.tidied) << c.text.substr(0, 40);
}

TEST(ToolServerTexts, ToolListsKeepNamedToolsAndTheirClaims) {
  const json result = json::parse(R"({"tools":[
    {"name":" a ","description":"x\ty\nz","annotations":{"readOnlyHint":true,"destructiveHint":"yes"}},
    {"name":"   "},
    {"name":7},
    {"description":"no name"},
    "not an object",
    {"name":"b","annotations":{"destructiveHint":true}}
  ]})");
  auto tools = workspace::collect_tools(result);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "a");
  EXPECT_EQ(tools[0].description, "x y z");
  EXPECT_TRUE(tools[0].claimedReadOnly);
  EXPECT_FALSE(tools[0].claimedDestructive);  // a claim that is not a JSON boolean
  EXPECT_EQ(tools[1].name, "b");
  EXPECT_EQ(tools[1].description, "");
  EXPECT_TRUE(tools[1].claimedDestructive);
  EXPECT_TRUE(workspace::collect_tools(json::parse(R"({"tools":{}})")).empty());
}

TEST(ToolServerTexts, AToolResultBecomesTextWithOtherContentNamed) {
  struct Case {
    const char* result;
    const char* text;
    bool is_error;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"x"},{"type":"image","data":""},{"type":"text","text":"y"}]})",
       "x\n[image content omitted]\ny", false},
      {R"({"content":[{"type":"text"},{"text":"no type"},{"type":"text","text":"only"}]})", "only", false},
      {R"({"isError":true,"content":[{"type":"text","text":"  kept\tas written  "}]})", "  kept\tas written  ", true},
      {R"({"isError":"true"})", "", false},  // only a JSON boolean counts
      {R"({"content":"text"})", "", false},
      {R"({})", "", false},
  };
  for (const auto& c : cases) {
    auto output = workspace::tool_result_text(json::parse(c.result));
    EXPECT_EQ(output.text, c.text) << c.result;
    EXPECT_EQ(output.is_error, c.is_error) << c.result;
  }
}

TEST(ToolServerLines, OverLongLinesAreDroppedAsTheyStreamAndBadBytesEndTheOutput) {
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  workspace::ServerLineReader reader(8);
  EXPECT_TRUE(reader.feed("short\nthis one is far too", keep));
  EXPECT_TRUE(reader.feed(" long\n1234567\n12345678\nta", keep));  // 8 bytes with its line feed fit
  EXPECT_TRUE(reader.feed("il", keep));
  reader.finish(keep);
  EXPECT_EQ(lines, (std::vector<std::string>{"short\n", "1234567\n", "tail"}));

  lines.clear();
  workspace::ServerLineReader strict;
  EXPECT_FALSE(strict.feed("ok\n\xFF\xFE\nnever\n", keep));
  EXPECT_EQ(lines, (std::vector<std::string>{"ok\n"}));
}

// A stand-in started directly, in the test's temporary project folder.
struct Conversation {
  Workspace w;
  std::variant<workspace::McpConnection, std::string> started;
  explicit Conversation(const std::string& mode) : started(workspace::start_server_process(fake_line(mode), w.project)) {}
  workspace::McpConnection& connection() { return std::get<workspace::McpConnection>(started); }
};

const McpDeadlines kShort{2000ms, 2000ms, 2000ms};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOL_SERVER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TOOL_SERVER_TEST_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(ToolServerConversation, MisbehavingServersStartOrFailWithTheirOwnSentence) {
  struct Case {
    const char* mode;
    std::optional<std::string> error;  // nothing: the start succeeds with four tools
  } cases[] = {
      {"banner", std::nullopt},  // a banner before the first reply is passed over
      {"noisy", std::nullopt},   // malformed and id-less lines around string-id replies
      {"silent", "The server did not answer `initialize` in time."},
      {"exit", "The server stopped responding to `initialize`."},
      {"bad-utf8", "The server stopped responding to `initialize`."},
  };
  for (const auto& c : cases) {
    Conversation talk(c.mode);
    auto handshake = workspace::start_handshake(talk.connection(), McpDeadlines{1500ms, 1500ms, 1500ms});
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(handshake)) << c.mode;
      EXPECT_EQ(std::get<std::string>(handshake), *c.error) << c.mode;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<workspace::Handshake>(handshake)) << c.mode << std::get<std::string>(handshake);
    const auto& told = std::get<workspace::Handshake>(handshake);
    EXPECT_EQ(told.reported_name, "Stand-in server") << c.mode;
    EXPECT_EQ(told.reported_version, "1.0") << c.mode;
    EXPECT_EQ(told.tools.size(), 4u) << c.mode;
    auto echoed = workspace::call_tool(talk.connection(), "echo", {{"text", "hello"}}, kShort);
    ASSERT_TRUE(std::holds_alternative<workspace::ToolOutput>(echoed)) << c.mode;
    EXPECT_EQ(std::get<workspace::ToolOutput>(echoed).text, "hello") << c.mode;
  }
}

TEST(ToolServerConversation, ARequestTheServerWillNotReadFailsByItsDeadline) {
  Conversation talk("deaf");
  ASSERT_TRUE(std::holds_alternative<workspace::Handshake>(workspace::start_handshake(talk.connection(), kShort)));
  const auto started = std::chrono::steady_clock::now();
  auto called = workspace::call_tool(talk.connection(), "echo", {{"text", std::string(4 << 20, 'x')}},
                                     McpDeadlines{1000ms, 1000ms, 1000ms});
  ASSERT_TRUE(std::holds_alternative<std::string>(called));
  EXPECT_EQ(std::get<std::string>(called), "The server did not answer `tools/call` in time.");
  // The write gave up by its deadline rather than waiting for the server to read.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(ToolServerConversation, AFloodOfOutputNeitherGrowsMemoryNorLosesTheReply) {
  Conversation talk("good");
  auto& connection = talk.connection();
  ASSERT_TRUE(std::holds_alternative<workspace::Handshake>(workspace::start_handshake(connection, kShort)));
  // A warm-up call, so what the first call allocates once is not counted.
  ASSERT_TRUE(std::holds_alternative<workspace::ToolOutput>(workspace::call_tool(connection, "echo", {{"text", "a"}})));
  const long before = resident_bytes();
  // A long wait: what is measured is memory and the reply, not speed (sanitizer builds parse
  // the million lines slowly).
  auto flooded = workspace::call_tool(connection, "flood", json::object(), McpDeadlines{120s, 120s, 120s});
  ASSERT_TRUE(std::holds_alternative<workspace::ToolOutput>(flooded)) << std::get<std::string>(flooded);
  EXPECT_EQ(std::get<workspace::ToolOutput>(flooded).text, "still here");
  auto after_flood = workspace::call_tool(connection, "echo", {{"text", "b"}});
  ASSERT_TRUE(std::holds_alternative<workspace::ToolOutput>(after_flood));
  EXPECT_EQ(std::get<workspace::ToolOutput>(after_flood).text, "b");
  // AddressSanitizer holds freed blocks in quarantine, so resident memory says nothing there.
  if (!kAddressSanitizer) {
    EXPECT_LT(resident_bytes() - before, 16L << 20);
  }
}

TEST(ToolServerConversation, ACallAfterTheServerExitedFailsWithoutKillingTheProgram) {
  Conversation talk("good");
  auto& connection = talk.connection();
  ASSERT_TRUE(std::holds_alternative<workspace::Handshake>(workspace::start_handshake(connection, kShort)));
  auto died = workspace::call_tool(connection, "die", json::object(), kShort);
  ASSERT_TRUE(std::holds_alternative<std::string>(died));
  EXPECT_EQ(std::get<std::string>(died), "The server stopped responding to `tools/call`.");
  // The shell has gone too once its child has; the pipe's reader is gone: a broken pipe,
  // which must come back as a sentence and never as a SIGPIPE.
  ASSERT_TRUE(std::holds_alternative<int>(connection.process.wait()));
  auto after = workspace::call_tool(connection, "echo", {{"text", std::string(200000, 'x')}}, kShort);
  ASSERT_TRUE(std::holds_alternative<std::string>(after));
  EXPECT_EQ(std::get<std::string>(after), "Could not reach the server: Broken pipe");
}

}  // namespace
