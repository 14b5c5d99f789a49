/*
 * Talks to a child process over its standard input and output, one JSON message per line.
 * start_server_process launches the child and hands its output to a detached reader thread, which
 * cuts the bytes into lines, parses replies and passes them to a ReplyChannel. mcp_request runs on
 * the caller's side: it registers an id in that channel, writes the request and sleeps until the
 * reply, the end of the output or a deadline. The channel is the state both threads share, guarded
 * by its mutex, and it has one slot, so requests on a connection must not overlap. start_handshake
 * comes before call_tool in a conversation.
 */
#include "workspace/mcp_client.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "workspace/command_line.hpp"

namespace workspace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProtocolVersion = "2024-11-05";
constexpr const char* kClientName = "Tessellon";
constexpr const char* kClientVersion = "0.1.25";
// The UTF-8 bytes of U+2026, which tidy_server_text appends to text it cuts short.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// Compact, keys in ascending byte order (json sorts them), a line feed after it.
std::string framed(const json& message) {
  // dump escapes line feeds inside strings, so the one added here is the only one and marks the
  // end of the message. The replace handler puts U+FFFD for invalid UTF-8, where the default
  // handler would throw.
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string did_not_answer(const std::string& method) {
  return "The server did not answer " + ticked(method) + " in time.";
}

// Writes one message before `deadline`; the error is the sentence the caller returns.
std::optional<std::string> write_message(McpConnection& connection, const json& message, const std::string& method,
                                         Clock::time_point deadline) {
  // An empty result means the whole message was written. A timeout here gives the same sentence as
  // a missing reply, so callers need not tell the two apart.
  auto failure = connection.process.write_stdin_until(framed(message), deadline);
  if (!failure) return std::nullopt;
  if (failure->timed_out) return did_not_answer(method);
  return "Could not reach the server: " + failure->text;
}

// The code point at `i` and its length in bytes; a byte that starts no valid sequence reads
// as U+FFFD of length 1.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return {b, 1};
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms, so
  // they get length 0 and are rejected below.
  std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (length == 0 || b > 0xF4 || i + length > text.size()) return {0xFFFD, 1};
  Utf8Check check;
  check.feed(text.substr(i, length));
  if (!check.valid()) return {0xFFFD, 1};
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. For E2 80 A6 this gives 2, then 0x80, then 0x2026.
  char32_t cp = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  return {cp, length};
}

// The reverse of code_point_at: U+2026 becomes E2 80 A6. A U+FFFD that stood for one bad byte is
// written as three bytes, so the output can be longer than the input.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An id as a reply may carry it: a non-negative integer number, or a string of decimal
// digits with at most one leading "+", fitting 64 bits.
std::optional<std::uint64_t> reply_id(const json& id) {
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  // Unsigned values have already returned, so this sees signed ones. A fraction such as 1.0 is
  // neither an integer nor a string and gives no id.
  if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
  }
  if (!id.is_string()) return std::nullopt;
  std::string_view digits = id.get_ref<const std::string&>();
  // "+7" and "007" both read as 7, while "" and "+" hold no digits and give nothing.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With value 1844674407370955161, digit 5
    // passes and gives the 64-bit maximum, while digit 6 lowers the bound to ...160 and is
    // rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Only a JSON true counts: a missing member, the string "true", the number 1 or a non-object all
// read as false.
bool flag_member(const json& object, const char* name) {
  if (!object.is_object()) return false;
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Returns an empty string when either level is missing or has the wrong type, so a malformed
// result cannot make the lookup throw.
std::string string_at(const json& result, const char* outer, const char* inner) {
  if (!result.is_object()) return "";
  auto o = result.find(outer);
  if (o == result.end() || !o->is_object()) return "";
  auto i = o->find(inner);
  if (i == o->end() || !i->is_string()) return "";
  return i->get<std::string>();
}

}  // namespace

// ordered_json keeps the members in the order they are assigned here, whereas plain json would
// sort them.
nlohmann::ordered_json to_json(const McpToolInfo& tool) {
  nlohmann::ordered_json j;
  j["name"] = tool.name;
  j["description"] = tool.description;
  j["claimedReadOnly"] = tool.claimedReadOnly;
  j["claimedDestructive"] = tool.claimedDestructive;
  return j;
}

bool ReplyChannel::deliver(RpcReply reply) {
  std::lock_guard lock(mu_);
  if (receiver_gone_) return false;
  // A reply with another id, or a second one with the same id, is dropped, yet the result stays
  // true: an unwanted reply is no reason for the reader to stop.
  if (awaited_ == reply.id && !reply_) {
    reply_ = std::move(reply);
    cv_.notify_all();
  }
  return true;
}

void ReplyChannel::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Wakes both kinds of waiter, wait_until and wait_closed, which share this condition variable.
  cv_.notify_all();
}

// Must run before the request is written. The server may answer before wait_until is entered, and
// deliver would drop a reply whose id is not yet registered.
void ReplyChannel::await(std::uint64_t id) {
  std::lock_guard lock(mu_);
  awaited_ = id;
  reply_.reset();
}

std::variant<RpcReply, ReplyChannel::Closed, ReplyChannel::TimedOut> ReplyChannel::wait_until(
    Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // The predicate is tested before sleeping and after each wake-up, so a reply that came early is
  // found at once and a spurious wake-up is harmless.
  cv_.wait_until(lock, deadline, [&] { return reply_.has_value() || closed_; });
  // Looked at before closed_, so a server that answers and exits at once still has its answer
  // returned.
  if (reply_) {
    RpcReply reply = std::move(*reply_);
    reply_.reset();
    return reply;
  }
  if (closed_) return Closed{};
  return TimedOut{};
}

// Ends the interest in the current id. wait_until leaves awaited_ set, so a duplicate could refill
// the slot after the reply is taken; this empties it.
void ReplyChannel::withdraw() {
  std::lock_guard lock(mu_);
  awaited_.reset();
  reply_.reset();
}

bool ReplyChannel::wait_closed(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return closed_; });
}

// Does not wake a reader blocked in read. The reader learns of it when its next deliver returns
// false, or ends when the output does.
void ReplyChannel::drop_receiver() {
  std::lock_guard lock(mu_);
  receiver_gone_ = true;
  awaited_.reset();
  reply_.reset();
}

McpConnection::~McpConnection() {
  // A moved-from connection has a null replies and must leave the channel alone, since the new
  // owner uses it. This body runs before the members are destroyed, so the receiver is gone before
  // process is torn down.
  if (replies) replies->drop_receiver();
}

bool ServerLineReader::end_line(const std::function<bool(std::string_view)>& on_line) {
  // An over-long line is skipped without calling on_line and reading goes on; only on_line itself
  // can ask to stop.
  const bool keep = length_ <= longest_;
  const bool go_on = !keep || on_line(line_);
  line_.clear();
  length_ = 0;
  return go_on;
}

// Lines may be spread over any number of calls. Fed "ab\ncd", it passes on "ab\n" and holds "cd"
// until a later call brings its line feed or finish is called.
bool ServerLineReader::feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line) {
  while (!ended_ && !bytes.empty()) {
    const auto feed = bytes.find('\n');
    const std::size_t take = feed == std::string_view::npos ? bytes.size() : feed + 1;
    const std::string_view piece = bytes.substr(0, take);
    bytes.remove_prefix(take);
    // Discarded bytes are checked too, so invalid UTF-8 ends the reading even inside an over-long
    // line.
    check_.feed(piece);
    if (check_.failed()) {
      ended_ = true;
      break;
    }
    length_ += piece.size();
    // A line of exactly longest_ bytes, line feed included, is kept. length_ goes on growing after
    // the text is dropped, so later pieces of the same line fail this test as well.
    if (length_ <= longest_) {
      line_.append(piece);
    } else {
      // Over-long: what was held goes at once, and nothing more of this line is kept.
      std::string().swap(line_);
    }
    // Once ended_ is set, the rest of this buffer and all later calls are ignored.
    if (feed != std::string_view::npos && !end_line(on_line)) ended_ = true;
  }
  return !ended_;
}

void ServerLineReader::finish(const std::function<bool(std::string_view)>& on_line) {
  // length_ is 0 when the output stopped right after a line feed, so no empty extra line is
  // reported.
  if (ended_ || length_ == 0 || !check_.valid()) return;
  ended_ = true;
  (void)end_line(on_line);
}

// Owns fd and holds its own share of the channel, so the channel outlives a connection destroyed
// while this thread is still reading.
void read_server_stdout(int fd, std::shared_ptr<ReplyChannel> channel, std::size_t longest_line) {
  ServerLineReader reader(longest_line);
  const auto on_line = [&](std::string_view line) {
    auto reply = read_rpc_reply(line);
    // A line that is no reply, such as log output or a notification, yields true and is passed
    // over.
    return !reply || channel->deliver(std::move(*reply));
  };
  char buffer[kServerReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is tried again. Other errors end
    // the loop without finish, and an unterminated last line is lost.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      reader.finish(on_line);
      break;
    }
    if (!reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), on_line)) break;
  }
  ::close(fd);
  // Comes after the last deliver, so a waiter that sees the channel closed can no longer miss a
  // reply.
  channel->close();
}

std::optional<RpcReply> read_rpc_reply(std::string_view line) {
  line = trim_white_space(line);
  if (line.empty()) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value. An exception escaping
  // here would leave the reader thread's function and terminate the program.
  const json parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto id_member = parsed.find("id");
  if (id_member == parsed.end()) return std::nullopt;
  auto id = reply_id(*id_member);
  if (!id) return std::nullopt;
  RpcReply reply;
  reply.id = *id;
  // Looked at before result, so a message carrying both counts as a failure. Without a string
  // message inside, the general sentence stands.
  if (auto error = parsed.find("error"); error != parsed.end()) {
    std::string message = "The server reported an error.";
    if (error->is_object()) {
      auto text = error->find("message");
      if (text != error->end() && text->is_string()) message = text->get<std::string>();
    }
    reply.error = tidy_server_text(message);
    return reply;
  }
  auto result = parsed.find("result");
  // An id with neither error nor result, as in a request sent by the server, is not a reply, and
  // the waiter keeps waiting.
  if (result == parsed.end()) return std::nullopt;
  reply.result = *result;
  return reply;
}

// A space is held back until a visible character follows, which collapses runs and drops white
// space at both ends: "  a\n\tb " becomes "a b". The limit counts code points, not bytes.
std::string tidy_server_text(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, length] = code_point_at(text, i);
    const bool control = cp < 32 || (cp >= 127 && cp <= 159);
    const bool space = control || white_space_length(text, i) > 0;
    i += length;
    if (space) {
      // Stays false while nothing has been written, which is what removes leading white space.
      pending_space = !out.empty();
      continue;
    }
    const std::size_t needed = pending_space ? 2 : 1;
    // Reached only for a visible character, so trailing white space after exactly 600 characters
    // adds no ellipsis. At 599 with a space pending, 2 more would make 601: the space is written
    // as the 600th and the ellipsis follows.
    if (characters + needed > kTidiedTextLimit) {
      if (pending_space && characters < kTidiedTextLimit) out.push_back(' ');
      return out + kEllipsis;
    }
    if (pending_space) out.push_back(' ');
    append_utf8(out, cp);
    characters += needed;
    pending_space = false;
  }
  return out;
}

// Bad entries are skipped one by one, so a single malformed tool does not cost the others. A
// result of the wrong shape gives an empty list.
std::vector<McpToolInfo> collect_tools(const json& result) {
  std::vector<McpToolInfo> tools;
  if (!result.is_object()) return tools;
  auto list = result.find("tools");
  if (list == result.end() || !list->is_array()) return tools;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto name = item.find("name");
    if (name == item.end() || !name->is_string()) continue;
    const std::string_view trimmed = trim_white_space(name->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    McpToolInfo tool;
    tool.name = tidy_server_text(trimmed);
    auto description = item.find("description");
    tool.description =
        tidy_server_text(description != item.end() && description->is_string() ? description->get<std::string>() : "");
    auto annotations = item.find("annotations");
    // Both flags repeat what the server says about itself and stay false unless it sends true.
    if (annotations != item.end()) {
      tool.claimedReadOnly = flag_member(*annotations, "readOnlyHint");
      tool.claimedDestructive = flag_member(*annotations, "destructiveHint");
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

// Joins the items with line feeds: text "a", an image and text "b" give "a\n[image content
// omitted]\nb". Items without a usable type or text add nothing, not even a separator.
ToolOutput tool_result_text(const json& result) {
  ToolOutput output;
  output.is_error = flag_member(result, "isError");
  if (!result.is_object()) return output;
  auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return output;
  bool first = true;
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string()) continue;
    std::string piece;
    if (type->get_ref<const std::string&>() == "text") {
      auto text = item.find("text");
      if (text == item.end() || !text->is_string()) continue;
      piece = text->get<std::string>();
    } else {
      piece = "[" + type->get<std::string>() + " content omitted]";
    }
    // Uses the flag rather than testing for empty text, so an empty first item still counts as a
    // line: "" and "b" give "\nb".
    if (!first) output.text.push_back('\n');
    output.text += piece;
    first = false;
  }
  return output;
}

std::vector<std::string> server_environment(const std::vector<std::string>& base) {
  static constexpr std::string_view kPassed[] = {
      "PATH",           "HOME",          "USER",          "LOGNAME",         "SHELL",       "LANG",
      "LANGUAGE",       "LC_ALL",        "LC_CTYPE",      "LC_MESSAGES",     "TZ",          "TMPDIR",
      "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
      "SSL_CERT_FILE",  "SSL_CERT_DIR",  "NODE_EXTRA_CA_CERTS"};
  std::vector<std::string> env;
  for (const auto& entry : base) {
    // The whole name up to the first "=" is compared, so LC_ALL_X does not pass as LC_ALL. The
    // entry is copied entire, keeping any further "=" in its value.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (entry.find('=') == std::string::npos) continue;
    if (std::find(std::begin(kPassed), std::end(kPassed), name) != std::end(kPassed)) env.push_back(entry);
  }
  return env;
}

std::variant<McpConnection, std::string> start_server_process(const std::string& line,
                                                              const std::filesystem::path& folder,
                                                              std::size_t longest_line) {
  platform::ChildOptions options;
  // The shell parses the line, so quoting, variables and NAME=value prefixes work in it.
  options.argv = {"/bin/sh", "-c", line};
  options.working_folder = folder;
  options.pipe_stdin = true;
  options.stderr_to_null = true;
  options.environment = server_environment(platform::current_environment());
  auto started = platform::start_child(options);
  if (auto* error = std::get_if<std::string>(&started)) return "Could not start that server: " + *error;
  // Made before the remaining checks, so each early return below destroys it and thereby ends the
  // process just started.
  McpConnection connection(std::move(std::get<platform::Child>(started)), std::make_shared<ReplyChannel>());
  if (connection.process.stdin_fd() < 0) return std::string("The server refused input.");
  // Takes the descriptor out of the child object. From here the reader thread must close it, or
  // the handler below if no thread could be started.
  const int out = connection.process.release_stdout();
  if (out < 0) return std::string("The server produced no output.");
  try {
    std::thread(read_server_stdout, out, connection.replies, longest_line).detach();
  } catch (const std::system_error& e) {
    // Without its reader the server cannot be heard: the connection is dropped, which ends it.
    ::close(out);
    return std::string("Could not start that server: ") + e.what();
  }
  return connection;
}

std::variant<json, std::string> mcp_request(McpConnection& connection, const std::string& method, json params,
                                            std::chrono::milliseconds wait) {
  // Ids start at 1 and are not reused on a connection, so a late answer to a request that timed
  // out carries an old id and deliver drops it.
  const std::uint64_t id = ++connection.next_id;
  const json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  ReplyChannel& channel = *connection.replies;
  channel.await(id);
  // The write and the wait below each get a fresh deadline, so with a wait of 30 seconds the call
  // can last about 60.
  if (auto error = write_message(connection, request, method, Clock::now() + wait)) {
    channel.withdraw();
    return *error;
  }
  auto answer = channel.wait_until(Clock::now() + wait);
  channel.withdraw();
  if (std::holds_alternative<ReplyChannel::TimedOut>(answer)) return did_not_answer(method);
  if (std::holds_alternative<ReplyChannel::Closed>(answer))
    return "The server stopped responding to " + ticked(method) + ".";
  auto& reply = std::get<RpcReply>(answer);
  if (reply.error) return *reply.error;
  return std::move(reply.result);
}

// Carries no id, so no reply is awaited. A failed write is ignored here; if the pipe is broken,
// the next request reports it.
void mcp_send_notification(McpConnection& connection, json params, std::chrono::milliseconds wait) {
  const json notification = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", std::move(params)}};
  (void)write_message(connection, notification, "notifications/initialized", Clock::now() + wait);
}

// Only a failed initialize makes this an error. If tools/list fails, the handshake still succeeds
// with an empty tool list. The connection's own name, version and tools members are not filled in
// here.
std::variant<Handshake, std::string> start_handshake(McpConnection& connection, const McpDeadlines& deadlines) {
  // json::object() sends {} for the capabilities; a default json value would be sent as null.
  const json params = {{"capabilities", json::object()},
                       {"clientInfo", {{"name", kClientName}, {"version", kClientVersion}}},
                       {"protocolVersion", kProtocolVersion}};
  auto initialized = mcp_request(connection, "initialize", params, deadlines.initialize);
  if (auto* error = std::get_if<std::string>(&initialized)) return *error;
  const json& result = std::get<json>(initialized);
  Handshake handshake;
  handshake.reported_name = tidy_server_text(string_at(result, "serverInfo", "name"));
  handshake.reported_version = tidy_server_text(string_at(result, "serverInfo", "version"));
  mcp_send_notification(connection, json::object(), deadlines.tools_list);
  auto listed = mcp_request(connection, "tools/list", json::object(), deadlines.tools_list);
  if (auto* tools = std::get_if<json>(&listed)) handshake.tools = collect_tools(*tools);
  return handshake;
}

// The string alternative means no result came back or the server sent an error reply. A tool that
// ran and reported failure comes back as a ToolOutput with is_error set.
std::variant<ToolOutput, std::string> call_tool(McpConnection& connection, const std::string& tool,
                                                const json& arguments, const McpDeadlines& deadlines) {
  auto called =
      mcp_request(connection, "tools/call", {{"arguments", arguments}, {"name", tool}}, deadlines.tool_call);
  if (auto* error = std::get_if<std::string>(&called)) return *error;
  return tool_result_text(std::get<json>(called));
}

}  // namespace workspace
