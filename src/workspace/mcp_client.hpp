#pragma once
// The client side of a tool server's conversation over its standard streams: JSON-RPC 2.0,
// one compact object a line. Starting the server, its reader thread, one request waiting for
// its reply against a deadline, the start handshake, one tool call and how its result becomes
// text, and the tidying of every text a server gives that is shown to the user.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/child_process.hpp"
#include "workspace/file_text.hpp"

namespace workspace {

inline constexpr std::size_t kServerReadBuffer = 8192;
// A longer line (counted with its line feed) is discarded as it streams in: at most this
// many bytes of it are ever held.
inline constexpr std::size_t kLongestServerLine = 4000000;
inline constexpr std::size_t kTidiedTextLimit = 600;

// The waits of one connection; the program uses these, tests shorter ones.
struct McpDeadlines {
  std::chrono::milliseconds initialize{60000};
  std::chrono::milliseconds tools_list{30000};
  std::chrono::milliseconds tool_call{30000};
};

struct McpToolInfo {
  std::string name;
  std::string description;
  bool claimedReadOnly = false;
  bool claimedDestructive = false;
};
nlohmann::ordered_json to_json(const McpToolInfo& tool);

// What the reader makes of one line: the id with the result, or the error message.
struct RpcReply {
  std::uint64_t id = 0;
  std::optional<std::string> error;
  nlohmann::json result;
};

// Between a server's reader thread and the one request waiting on it. The waiter names the
// id it waits for before its request is written; the reader keeps only the first reply with
// that id and drops every other, so a server cannot fill memory with replies nobody awaits.
class ReplyChannel {
 public:
  // Reader side. False when the connection is gone: the reader then ends.
  bool deliver(RpcReply reply);
  // The reader has ended: waits from now on find the channel closed once the kept reply,
  // if any, is taken.
  void close();

  // Connection side.
  void await(std::uint64_t id);
  struct Closed {};
  struct TimedOut {};
  std::variant<RpcReply, Closed, TimedOut> wait_until(std::chrono::steady_clock::time_point deadline);
  void withdraw();
  // Whether the reader has ended by `deadline`: every process holding the server's output
  // has closed it.
  bool wait_closed(std::chrono::steady_clock::time_point deadline);
  void drop_receiver();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::uint64_t> awaited_;
  std::optional<RpcReply> reply_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// One running server. Destroying it drops the channel's receiving end and ends the server's
// whole process group (platform::Child).
struct McpConnection {
  platform::Child process;                // its standard input is the connection's input
  std::shared_ptr<ReplyChannel> replies;  // filled by the reader thread
  std::uint64_t next_id = 0;              // the last request id used
  std::vector<McpToolInfo> tools;
  std::string reported_name;
  std::string reported_version;

  McpConnection(platform::Child child, std::shared_ptr<ReplyChannel> channel)
      : process(std::move(child)), replies(std::move(channel)) {}
  McpConnection(McpConnection&&) noexcept = default;
  McpConnection& operator=(McpConnection&&) = delete;
  ~McpConnection();
};

// Splits a server's output into lines as it arrives. A line longer than the limit is
// discarded while it streams in; bytes that are not UTF-8 end the output.
class ServerLineReader {
 public:
  explicit ServerLineReader(std::size_t longest_line = kLongestServerLine) : longest_(longest_line) {}
  // Calls `on_line` with each complete line (its line feed included); false from it, or
  // bytes that are not UTF-8, end the reading: the result is then false.
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line);
  // The output has ended: the last unterminated line, if any and valid, goes to `on_line`.
  void finish(const std::function<bool(std::string_view)>& on_line);

 private:
  bool end_line(const std::function<bool(std::string_view)>& on_line);
  std::size_t longest_;
  std::string line_;
  std::size_t length_ = 0;  // of the current line, discarded bytes included
  Utf8Check check_;
  bool ended_ = false;
};

// Runs on the reader thread until the output ends or nobody listens; closes `fd`.
void read_server_stdout(int fd, std::shared_ptr<ReplyChannel> channel, std::size_t longest_line = kLongestServerLine);

// The reply one line holds, or nothing when it is not a reply.
std::optional<RpcReply> read_rpc_reply(std::string_view line);

// Control characters as spaces, white space collapsed, at most 600 characters and "…".
std::string tidy_server_text(std::string_view text);

std::vector<McpToolInfo> collect_tools(const nlohmann::json& result);

struct ToolOutput {
  std::string text;
  bool is_error = false;
};
ToolOutput tool_result_text(const nlohmann::json& result);

// Starts `line` with /bin/sh in `folder`, in a process group of its own, standard error
// discarded, its reader thread running. The error is one of the client's sentences.
// The variables a tool server starts with, taken from `base` (NAME=value entries): where
// programs and the home folder are, the language, the user's name, the folders for temporary
// files, caches and settings, and the certificates to trust. Nothing else of this program's
// environment reaches a server (a key kept there would reach a program nobody here wrote), nor
// the ways to the desktop's session bus and key agent (DBUS_SESSION_BUS_ADDRESS,
// XDG_RUNTIME_DIR, where the bus is found by default, SSH_AUTH_SOCK), through which the keyring
// could be asked. A variable a server needs is given on its launch line, NAME=value before the
// command.
std::vector<std::string> server_environment(const std::vector<std::string>& base);

std::variant<McpConnection, std::string> start_server_process(const std::string& line,
                                                              const std::filesystem::path& folder,
                                                              std::size_t longest_line = kLongestServerLine);

// One request: the result, or the error text. `wait` bounds both the write and the wait for
// the reply.
std::variant<nlohmann::json, std::string> mcp_request(McpConnection& connection, const std::string& method,
                                                      nlohmann::json params, std::chrono::milliseconds wait);
void mcp_send_notification(McpConnection& connection, nlohmann::json params, std::chrono::milliseconds wait);

struct Handshake {
  std::string reported_name;
  std::string reported_version;
  std::vector<McpToolInfo> tools;
};
std::variant<Handshake, std::string> start_handshake(McpConnection& connection, const McpDeadlines& deadlines = {});

std::variant<ToolOutput, std::string> call_tool(McpConnection& connection, const std::string& tool,
                                                const nlohmann::json& arguments, const McpDeadlines& deadlines = {});

}  // namespace workspace
