#pragma once
// The HTTP engine: one thread runs one libcurl multi loop for every request of the program.
// Nothing blocks a caller: requests report through handlers on the engine thread, retry
// pauses and idle limits are timers of the same loop, and a cancelled request has its
// handle removed at once, which closes its connection.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, the name compared without regard to case.
std::optional<std::string_view> header_value(const Headers& headers, std::string_view name);

// The one client configuration of the program: a connect limit and nothing else (no total
// or read limit, no default headers); a caller that needs a limit sets it per request.
inline constexpr std::chrono::milliseconds kConnectTimeout{8000};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;  // set for a file part
  std::string content_type;             // empty: libcurl's default for the part
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // held in memory, so every retry sends an identical copy
  // When not empty, the body is this multipart form (libcurl chooses the boundary) and
  // `body` is not sent.
  std::vector<FormPart> form;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds total_timeout{0};  // per attempt; 0 = none
  // Silence limits on the body, counted from the arrival of the response headers: the first
  // until the first piece, the second between later pieces. 0 = none. A limit that runs out
  // ends the request with Result::End::idle.
  std::chrono::milliseconds idle_before_first_piece{0};
  std::chrono::milliseconds idle_between_pieces{0};
  long max_redirects = 10;  // http and https only; 0 = redirects are returned, not followed
  // Asked with every address libcurl is about to connect to, before a socket exists; false
  // refuses it, and a request left without a connection ends with End::blocked, nothing
  // sent. A request with a check never uses a pooled connection and ignores proxies from the
  // environment: either would connect to an address the check never saw.
  std::function<bool(const sockaddr* address)> connect_check;
  // Only https, for this request and every redirect it follows.
  bool https_only = false;
  // A file of certificates trusted in place of the system's (a test's own certificate).
  std::string ca_file;
  // "name:port:address" entries used in place of name resolution (tests).
  std::vector<std::string> resolve;
};

// The text a request ends with when an idle limit runs out.
inline constexpr std::string_view kIdleMessage =
    "The model stopped responding mid-answer. It may have run out of memory or the connection dropped. "
    "Try again, or switch this tab to another model.";

struct Result {
  enum class End {
    ok,         // the whole body arrived
    failed,     // no response (status 0), or the body broke off (status set)
    cancelled,  // cancel() ended it; no library text
    idle,       // an idle limit ran out
    refused,    // not sent: the request itself is unusable (`error` says why)
    blocked,    // not sent: connect_check refused every address tried
  };
  End end = End::ok;
  int status = 0;       // the response's status; 0 when none arrived
  std::string error;    // the underlying error's text when failed, the reason when refused
  std::string address;  // the request's url

  bool ok() const { return end == End::ok; }
  // The sentence for the user: "Could not reach {address}: {error}" when no response came,
  // the library's text when the body broke off, kIdleMessage, the refusal; empty for ok
  // and cancelled (callers word a cancellation themselves); for blocked, the library's text.
  std::string message() const;
};

// All called on the engine thread, in this order: on_headers once for the response that is
// handed over (never for a redirect, an interim or a retried response), on_data for each
// piece of its body, on_done exactly once. on_done may come without on_headers.
struct Handlers {
  std::function<void(int status, const Headers& headers)> on_headers;
  std::function<void(std::string_view bytes)> on_data;
  std::function<void(const Result& result)> on_done;
};

// A request with its body collected.
struct Response {
  Result result;
  Headers headers;
  std::string body;
};

using RequestId = std::uint64_t;
using TimerId = std::uint64_t;

// Time as the engine's timers see it. The engine tells the clock how to wake it so that a
// test clock can move time forward without real waiting.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  // Told about every timer the engine arms; a test clock records the pauses requested.
  virtual void timer_armed(std::chrono::milliseconds) {}
  void set_wake(std::function<void()> wake);

 protected:
  void wake();

 private:
  std::mutex wake_mu_;
  std::function<void()> wake_;
};

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told, and keeps the delay of every timer armed on it.
class ManualClock final : public Clock {
 public:
  time_point now() override;
  void timer_armed(std::chrono::milliseconds delay) override;
  void advance(std::chrono::milliseconds by);
  // The oldest armed delay not taken yet.
  std::optional<std::chrono::milliseconds> take_armed();

 private:
  std::mutex mu_;
  time_point now_{};
  std::deque<std::chrono::milliseconds> armed_;
};

class Engine {
 public:
  // nullptr: the steady clock. The loop thread starts here.
  explicit Engine(std::shared_ptr<Clock> clock = nullptr);
  // Ends every open request with on_done(cancelled) and stops the thread; timers are dropped.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The program's engine, started at first use and never stopped.
  static Engine& shared();

  // Every function below may be called from any thread, including from inside handlers.

  // One attempt. A request that fails the header check ends refused with nothing sent.
  RequestId start(Request request, Handlers handlers);
  // Up to 4 attempts: a failed send or a 429, 502, 503 or 504 answer is retried after a
  // pause (Retry-After when usable, else 2, 4, 8 s back-off); other answers, and any answer
  // of the last attempt, are handed over. A retried response is dropped unread.
  RequestId send_with_retry(Request request, Handlers handlers);
  // Either of the above with the body collected for callers that want one piece.
  RequestId send_collect(Request request, std::function<void(Response)> done, bool with_retry = false);

  // Ends a request or a retrying send at once with on_done(cancelled): its handle is removed
  // (closing the connection), a pending pause is dropped and no further attempt is made.
  // Once it returns, no handler but on_done starts (one already running on the engine thread
  // finishes). An id that has ended is ignored.
  void cancel(RequestId id);

  // Calls `fn` on the engine thread once `delay` has passed on the engine's clock. Timers
  // due at the same moment fire in the order they were armed.
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn);
  // On the engine thread this takes effect at once; from elsewhere, a timer already firing
  // cannot be stopped.
  void cancel_timer(TimerId id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The status number, a blank and the standard reason phrase (RFC 9110 and the IANA
// registry), or the number followed by " <unknown status code>".
std::string status_text(int status);

// Statuses that send_with_retry tries again.
bool is_retryable_status(int status);

// The pause a Retry-After value asks for: only an optional "+" and decimal digits whose
// count of seconds fits 64 bits, surrounding blanks aside. A fraction, a sign other than
// "+", a date, or a count whose milliseconds do not fit 64 bits gives nothing.
std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view value);

// Whether a header value can be sent: no control character (below 32 except tab, or 127).
bool is_sendable_header_value(std::string_view value);
// Why headers cannot be sent, or nothing when they can. The sentence never holds a value.
std::optional<std::string> header_problem(const Headers& headers);
// Why a form's part headers (name, file name, content type) cannot be sent, or nothing.
std::optional<std::string> form_problem(const std::vector<FormPart>& form);

}  // namespace net
