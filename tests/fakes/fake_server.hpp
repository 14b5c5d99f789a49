// A scripted HTTP stand-in for the services the program talks to. Replies come from a
// JSON script (see README.md beside this file); every request is recorded, including
// whether the client hung up before the scripted reply was fully written.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessellon::fakes {

using Clock = std::chrono::steady_clock;

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without the '?'
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name (cpp-httplib keeps them so)
  std::string body;

  Clock::time_point received_at;
  // The status line and headers were handed to the socket.
  std::optional<Clock::time_point> reply_started_at;
  std::size_t pieces_sent = 0;
  // The whole scripted reply was written, including its proper end.
  std::optional<Clock::time_point> completed_at;
  // The client went away (hang-up noticed while waiting, or a failed write)
  // before the scripted reply was complete.
  std::optional<Clock::time_point> closed_early_at;
  // Handling ended, whichever way: completed, closed early, cut by the script, stopped.
  bool finished = false;

  bool completed() const { return completed_at.has_value(); }
  bool closed_early() const { return closed_early_at.has_value(); }
  // Case-insensitive; the first value, or "" when absent.
  std::string header(std::string_view name) const;
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Replace the script; rewinds every response queue. Throws std::runtime_error
  // naming the faulty place when the script is malformed (the old one stays).
  void load_script_file(const std::filesystem::path& path);
  void load_script_text(std::string_view json_text);

  // Serve https with this certificate and key (PEM files) from the next start().
  void use_tls(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);
  // Listen on host at a free port; returns the port. Throws when binding fails.
  int start(const std::string& host = "127.0.0.1");
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>", or "https://…" with TLS
  // Ends delays in progress, drops open connections and joins the server's threads.
  void stop();

  std::vector<RecordedRequest> requests() const;
  // Connections accepted since start, whether or not a request came over them.
  std::size_t connections_accepted() const;
  bool connection_closed_early(std::size_t index) const;
  // Wait until request `index` exists and its handling has finished.
  bool wait_finished(std::size_t index, std::chrono::milliseconds timeout) const;
  // Forget recorded requests and rewind the response queues.
  void reset();

  // The records as served by GET /__fake/requests; times are milliseconds since start().
  nlohmann::json requests_json() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessellon::fakes
