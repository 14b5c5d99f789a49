/*
 * Runs HTTP requests on a background thread around a libcurl multi handle, with timers, idle
 * limits, cancellation and retries. Callers put work in a locked queue and wake the loop, which
 * empties the queue, fires due timers, lets libcurl move data and turns finished handles into
 * results. A request's handlers run on that thread: headers first, then body pieces, then the done
 * handler once the libcurl handle is gone. A retrying send is a layer above this: it keeps one id
 * for the caller, starts an ordinary transfer for each attempt and forwards that transfer's
 * handlers.
 */
#include "net/http.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>

namespace net {

namespace {

// Folds ASCII letters only, so the locale has no say and bytes above 127 must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The end also loses CR and LF, because libcurl hands over header lines with their line ending.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Used for header names and the method. With no colon, blank or line break allowed, a name can't
// end early or open another header line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Without a usable Retry-After the pauses before the three retries are 2 s, 4 s and 8 s.
constexpr std::chrono::milliseconds kInitialBackoff{2000};
constexpr std::chrono::milliseconds kBackoffCap{30000};
// Counts retries after the first attempt, so one send makes at most four requests.
constexpr int kMaxRetries = 3;

}  // namespace

// The first match wins when a header is repeated. The view points into `headers` and must not
// outlive it.
std::optional<std::string_view> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string Result::message() const {
  switch (end) {
    case End::ok:
    case End::cancelled: return {};
    // Status 0 means no answer had arrived, so the address is named; once headers have come, the
    // error stands alone.
    case End::failed: return status == 0 ? "Could not reach " + address + ": " + error : error;
    case End::idle: return std::string(kIdleMessage);
    case End::refused:
    case End::blocked: return error;
  }
  return {};
}

// The statuses attempt() drops and sends again. A 500 is not among them and goes straight to the
// caller.
bool is_retryable_status(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// CR and LF lie below 32, so a value that passes can't start a new header line. Bytes from 128 up
// pass as they are.
bool is_sendable_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// Gives the sentence for the first problem found, or nothing when all can be sent. A value is
// never put into the sentence, only a name.
std::optional<std::string> header_problem(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // A name is echoed only once it is known to be a plain token: it can then hold no secret
    // pasted by mistake and no line break.
    if (!is_token(name)) return "A request header has a name that cannot be sent, so the request was not sent.";
    if (!is_sendable_header_value(value))
      return "The request header " + name + " holds a control character, so the request was not sent.";
  }
  return std::nullopt;
}

// A missing filename is judged as an empty one, which passes.
std::optional<std::string> form_problem(const std::vector<FormPart>& form) {
  for (const auto& part : form) {
    // libcurl writes these into the part's own header lines as they are.
    if (!is_sendable_header_value(part.name) || !is_sendable_header_value(part.filename.value_or("")))
      return "A form part has a name that cannot be sent, so the request was not sent.";
    if (!is_sendable_header_value(part.content_type))
      return "A form part's content type holds a control character, so the request was not sent.";
  }
  return std::nullopt;
}

// Understands a count of seconds only: "120" gives 120000 ms, and a leading "+" is accepted. The
// date form of Retry-After gives nothing, and the caller then uses its back-off.
std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view value) {
  for (unsigned char c : value)
    if (!((c >= 32 && c <= 126) || c == '\t')) return std::nullopt;
  value = trim_ows(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests that seconds * 10 + digit fits before computing it; an unsigned overflow would wrap
    // round to a small, wrong pause.
    if (seconds > (kMax - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  // A count whose milliseconds overflow 64 bits is no usable instruction; the back-off applies.
  if (seconds > kMax / 1000) return std::nullopt;
  std::uint64_t ms = seconds * 1000;
  // The product can fit 64 unsigned bits and still be too large for the signed millisecond count,
  // so it is held at the largest one. due_after() then treats it as a wait without end.
  constexpr auto kRepMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kRepMax)));
}

std::string status_text(int status) {
  static const std::map<int, std::string_view> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code outside the table keeps its number: 299 gives "299 <unknown status code>".
  auto it = kPhrases.find(status);
  return std::to_string(status) + " " + std::string(it == kPhrases.end() ? "<unknown status code>" : it->second);
}

// ---- clocks ----

void Clock::set_wake(std::function<void()> wake) {
  std::lock_guard lock(wake_mu_);
  wake_ = std::move(wake);
}

// The callback runs with wake_mu_ held. After set_wake(nullptr) has returned, no wake is running
// and none can start, which ~Engine relies on before it tears down what the callback uses.
void Clock::wake() {
  std::lock_guard lock(wake_mu_);
  if (wake_) wake_();
}

Clock::time_point ManualClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

// Notes each delay in the order of arming, idle limits as well as pauses; take_armed() hands them
// out oldest first.
void ManualClock::timer_armed(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  armed_.push_back(delay);
}

// The time moves before the wake, so the loop finds the timers due when it looks again. mu_ is
// released first, so it is not held while wake_mu_ is taken.
void ManualClock::advance(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(mu_);
    now_ += by;
  }
  wake();
}

std::optional<std::chrono::milliseconds> ManualClock::take_armed() {
  std::lock_guard lock(mu_);
  if (armed_.empty()) return std::nullopt;
  auto delay = armed_.front();
  armed_.pop_front();
  return delay;
}

// ---- the engine ----

namespace {

// One request on its way through libcurl, held in Impl::transfers until finish(). libcurl gets raw
// pointers to this object and to its request body, so it must stay alive and in place until the
// easy handle is gone. Apart from `cancelled`, it belongs to the engine thread once queued.
struct Transfer {
  RequestId id = 0;
  Request request;
  Handlers handlers;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  // Tells finish() whether the handle has to be taken out of the multi handle before its cleanup.
  bool added = false;
  // Lets finish() act once, although an idle limit, a cancellation and a completion may all lead
  // there.
  bool ended = false;
  // Set by cancel() from any thread; read in the transfer callbacks so that no handler runs
  // after a cancellation even before the handle has been removed.
  std::atomic<bool> cancelled{false};
  int block_status = 0;  // status line of the header block being read
  // Emptied at every status line, so headers of interim answers and followed redirects don't mix
  // with those of the response.
  Headers block_headers;
  bool delivered = false;  // on_headers has run
  int status = 0;
  // 0 while no idle limit is running.
  TimerId idle_timer = 0;
  curl_slist* resolve_list = nullptr;
  bool blocked = false;  // connect_check refused an address
  char error_buffer[CURL_ERROR_SIZE] = {};
  Engine::Impl* impl = nullptr;
};

// A send as its caller sees it: one id and one set of handlers over several attempts, each a
// Transfer with an id of its own. At any moment it waits for an attempt (`current`) or for a pause
// (`pause`), and 0 in either means there is none.
struct RetryOp {
  RequestId id = 0;
  Request request;
  Handlers handlers;
  int attempt = 0;
  std::chrono::milliseconds backoff = kInitialBackoff;
  // Carries the pause from the headers handler to the done handler, because the dropped attempt
  // must be finished before the pause begins.
  std::chrono::milliseconds next_pause{0};
  RequestId current = 0;  // the attempt in flight
  TimerId pause = 0;      // the pause being waited out
  bool dropping = false;  // the attempt's answer is being discarded for a retry
  std::atomic<bool> cancelled{false};  // set from any thread; stops forwarding at once
  bool ended = false;
};

// Several engines may be made, but libcurl's global set-up runs once for the process.
std::once_flag curl_global_once;

}  // namespace

// State comes in two kinds: what `mu` guards, and the timers and libcurl handles, which the engine
// thread alone works on. Handlers, timer functions and queued functions are called without `mu`
// held, so they may start or cancel requests themselves.
struct Engine::Impl {
  explicit Impl(std::shared_ptr<Clock> c) : clock(std::move(c)) {}

  std::shared_ptr<Clock> clock;
  CURLM* multi = nullptr;
  std::thread thread;
  std::atomic<std::thread::id> thread_id;
  // Requests and timers draw from the same counter. It begins at 1, which leaves 0 free to mean
  // "none".
  std::atomic<std::uint64_t> next_id{1};

  // Guards the four members below; entries are added and removed on the engine thread, and
  // other threads only look them up to flag a cancellation.
  std::mutex mu;
  std::vector<std::function<void()>> queue;
  std::unordered_map<RequestId, std::shared_ptr<Transfer>> transfers;
  std::unordered_map<RequestId, std::shared_ptr<RetryOp>> retries;
  bool stopping = false;

  // Engine thread only.
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers;
  // disarm() knows only an id, while `timers` is sorted by due time; this finds the other half of
  // the key. Both maps must change together.
  std::unordered_map<TimerId, Clock::time_point> timer_due;

  bool on_engine_thread() const { return std::this_thread::get_id() == thread_id; }

  // libcurl allows this call from any thread. It ends a running curl_multi_poll(), or makes the
  // next one return at once.
  void wakeup() { curl_multi_wakeup(multi); }

  // Functions run on the engine thread in the order they were posted.
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(fn));
    }
    wakeup();
  }

  // ---- timers ----

  Clock::time_point due_after(std::chrono::milliseconds delay) {
    auto now = clock->now();
    auto room = Clock::time_point::max() - now;
    // A pause longer than the clock can express waits for ever (until cancelled).
    if (delay >= std::chrono::duration_cast<std::chrono::milliseconds>(room)) return Clock::time_point::max();
    // A negative delay is due at once.
    return now + std::max(delay, std::chrono::milliseconds(0));
  }

  void insert_timer(TimerId id, Clock::time_point due, std::function<void()> fn) {
    // The id in the key keeps timers with the same due time apart and fires them in the order of
    // their ids.
    timers.emplace(std::make_pair(due, id), std::move(fn));
    timer_due[id] = due;
  }

  // The due time is taken on the calling thread, so time spent in the queue doesn't lengthen the
  // delay. From another thread the timer is posted, and a later cancel_timer() from that thread is
  // queued behind it and finds it.
  TimerId arm(std::chrono::milliseconds delay, std::function<void()> fn) {
    TimerId id = next_id++;
    auto due = due_after(delay);
    clock->timer_armed(delay);
    if (on_engine_thread()) {
      insert_timer(id, due, std::move(fn));
    } else {
      post([this, id, due, fn = std::move(fn)]() mutable { insert_timer(id, due, std::move(fn)); });
    }
    return id;
  }

  // Engine thread only. An id that has fired or was never armed is ignored.
  void disarm(TimerId id) {
    auto it = timer_due.find(id);
    if (it == timer_due.end()) return;
    timers.erase(std::make_pair(it->second, id));
    timer_due.erase(it);
  }

  void fire_due_timers() {
    for (;;) {
      if (timers.empty()) return;
      auto first = timers.begin();
      if (first->first.first > clock->now()) return;
      // The entry leaves both maps before its function runs, because the function may arm or
      // disarm timers, and its own id must no longer count as pending. The loop then looks up the
      // first timer afresh.
      auto fn = std::move(first->second);
      timer_due.erase(first->first.second);
      timers.erase(first);
      fn();
    }
  }

  // ---- transfers ----

  static std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Returning less than n makes libcurl abort the transfer; read_messages() then reports it as
    // cancelled.
    if (t->cancelled) return 0;
    if (t->delivered) return n;  // trailers
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      t->block_headers.clear();
      t->block_status = 0;
      auto space = line.find(' ');
      // Reads the digits after the first space: "HTTP/1.1 404 Not Found" builds up 4, 40, 404. A
      // line without a space leaves the status 0, and such a block is not delivered at its blank
      // line.
      if (space != std::string_view::npos) {
        for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          t->block_status = t->block_status * 10 + (line[i] - '0');
      }
      return n;
    }
    // The blank line closes the block. If the block was interim, a further status line follows and
    // the collecting starts over.
    if (trim_ows(line).empty()) {
      if (t->block_status == 0 || !t->impl->is_final(*t)) return n;
      t->impl->deliver_headers(*t, t->block_status);
      return t->cancelled ? 0 : n;
    }
    // A line that begins with a blank continues the header before it; the two are joined with one
    // space.
    if ((line.front() == ' ' || line.front() == '\t') && !t->block_headers.empty()) {
      t->block_headers.back().second += " ";
      t->block_headers.back().second += trim_ows(line);
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // Repeated headers stay separate entries in the order they arrived.
    t->block_headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return n;
  }

  // Interim answers and redirects that libcurl follows are not the response.
  bool is_final(const Transfer& t) const {
    int s = t.block_status;
    if (s >= 100 && s < 200) return false;
    // A 3xx status is passed over only if libcurl will follow it. With max_redirects 0 a 302 is
    // the response, as is a 304 or a redirect without a Location.
    if (t.request.max_redirects != 0 && s >= 300 && s < 400 && s != 304 && header_value(t.block_headers, "Location"))
      return false;
    return true;
  }

  void deliver_headers(Transfer& t, int status) {
    t.delivered = true;
    t.status = status;
    // Armed before the handler runs, so the limit counts from the arrival of the headers.
    rearm_idle(t, t.request.idle_before_first_piece);
    if (t.handlers.on_headers) t.handlers.on_headers(status, t.block_headers);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->cancelled) return 0;
    // If body bytes come before any header block was delivered, the status is asked of libcurl, so
    // that on_headers still runs before on_data.
    if (!t->delivered) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      t->impl->deliver_headers(*t, static_cast<int>(code));
      if (t->cancelled) return 0;
    }
    // Every piece starts the limit again, and the first one replaces the limit for the wait after
    // the headers.
    t->impl->rearm_idle(*t, t->request.idle_between_pieces);
    if (t->handlers.on_data) t->handlers.on_data(std::string_view(data, n));
    return t->cancelled ? 0 : n;
  }

  // Replaces the running idle limit; a limit of zero or less leaves none. The timer holds the id
  // and not the transfer, so it keeps nothing alive and does nothing if the transfer has ended.
  void rearm_idle(Transfer& t, std::chrono::milliseconds limit) {
    if (t.idle_timer != 0) disarm(std::exchange(t.idle_timer, 0));
    if (limit.count() <= 0) return;
    RequestId id = t.id;
    t.idle_timer = arm(limit, [this, id] {
      auto t = find_transfer(id);
      if (!t) return;
      t->idle_timer = 0;
      Result r;
      r.end = Result::End::idle;
      r.status = t->status;
      finish(t, std::move(r));
    });
  }

  // The shared pointer keeps the transfer alive after the lock is released, even if finish()
  // removes it from the map meanwhile.
  std::shared_ptr<Transfer> find_transfer(RequestId id) {
    std::lock_guard lock(mu);
    auto it = transfers.find(id);
    return it == transfers.end() ? nullptr : it->second;
  }

  // An id of 0 asks for a new one; send_with_retry() passes its own for a refusal. This may be
  // called from any thread and makes no libcurl transfer itself: add() does that on the engine
  // thread.
  RequestId start(Request request, Handlers handlers, RequestId id = 0) {
    if (id == 0) id = next_id++;
    auto problem = header_problem(request.headers);
    if (!problem) problem = form_problem(request.form);
    if (problem || !is_token(request.method)) {
      Result r;
      r.end = Result::End::refused;
      r.error = problem ? *problem : "The request method cannot be sent, so the request was not sent.";
      r.address = request.url;
      // A refusal is reported from the queue, so on_done doesn't run inside the caller's own call
      // to start().
      post([done = std::move(handlers.on_done), r = std::move(r)] {
        if (done) done(r);
      });
      return id;
    }
    auto t = std::make_shared<Transfer>();
    t->id = id;
    t->request = std::move(request);
    t->handlers = std::move(handlers);
    t->impl = this;
    {
      std::lock_guard lock(mu);
      // Registered before the engine thread gets to it, so a cancel() straight after start() finds
      // it, and add() then opens no connection.
      transfers[id] = t;
      queue.push_back([this, t] { add(t); });
    }
    wakeup();
    return id;
  }

  void add(const std::shared_ptr<Transfer>& t) {
    if (t->ended) return;
    if (t->cancelled) return finish(t, cancelled_result());
    t->easy = curl_easy_init();
    if (t->easy == nullptr) {
      Result r;
      r.end = Result::End::failed;
      r.error = curl_easy_strerror(CURLE_FAILED_INIT);
      return finish(t, std::move(r));
    }
    CURL* e = t->easy;
    const Request& q = t->request;
    curl_easy_setopt(e, CURLOPT_URL, q.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // several threads; signals would be process-wide
    // Limits the first address by scheme; redirects have an option of their own, set below to the
    // same list so that https_only also holds on every hop.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, q.https_only ? "https" : "http,https");
    if (!q.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, q.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(q.connect_timeout.count()));
    if (q.total_timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(q.total_timeout.count()));
    if (q.max_redirects != 0) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, q.max_redirects);
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, q.https_only ? "https" : "http,https");
    }
    if (q.connect_check) {
      // The check sees an address only when a socket is opened. A reused connection would skip it,
      // and behind a proxy it would judge the proxy's address instead of the site's, so both are
      // turned off.
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(e, CURLOPT_PROXY, "");  // "" also turns off the proxy variables
    }
    // curl_slist_append() copies the text, but the list itself must last as long as the handle
    // uses it; finish() frees it.
    for (const auto& entry : q.resolve) t->resolve_list = curl_slist_append(t->resolve_list, entry.c_str());
    if (t->resolve_list != nullptr) curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
    // Keeps a proxy's answer to CONNECT out of on_header_line(), where it would pass for the
    // response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

    bool has_content_type = false;
    for (const auto& [name, value] : q.headers) {
      // Remembers the caller's own Content-Type in whatever case it was written, so that it isn't
      // removed below.
      has_content_type = has_content_type || iequals(name, "Content-Type");
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // No headers of libcurl's own beyond what HTTP needs: no 100-continue round trip (it
    // stalls uploads), no form content type the caller did not ask for.
    t->header_list = curl_slist_append(t->header_list, "Expect:");
    // A form's content type carries the boundary libcurl chose; it must stay.
    if (!has_content_type && q.form.empty()) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    // A form goes before a body: when both are given, `body` is not sent. The form makes the
    // request a POST, and another method only changes the word in the request line.
    if (!q.form.empty()) {
      t->mime = curl_mime_init(e);
      for (const auto& part : q.form) {
        curl_mimepart* m = curl_mime_addpart(t->mime);
        curl_mime_name(m, part.name.c_str());
        curl_mime_data(m, part.data.data(), part.data.size());
        if (part.filename) curl_mime_filename(m, part.filename->c_str());
        if (!part.content_type.empty()) curl_mime_type(m, part.content_type.c_str());
      }
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
      if (q.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, q.method.c_str());
    } else if (q.method == "HEAD") {
      // With "HEAD" as a mere custom method, libcurl would wait for the body its Content-Length
      // announces.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (q.method == "POST" || !q.body.empty()) {
      // The size is given outright, so a body may hold zero bytes and an empty POST has length 0.
      // libcurl doesn't copy the bytes of POSTFIELDS; they stay in t->request.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, q.body.data());
      if (q.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, q.method.c_str());
    } else if (q.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, q.method.c_str());
    }

    CURLMcode mc = curl_multi_add_handle(multi, e);
    if (mc != CURLM_OK) {
      Result r;
      r.end = Result::End::failed;
      r.error = curl_multi_strerror(mc);
      // `added` is still false here, so finish() cleans up the handle without removing it from the
      // multi handle.
      return finish(t, std::move(r));
    }
    t->added = true;
  }

  // Runs after name resolution, once for each address libcurl tries, so the check judges the real
  // IP address and not the name. A refusal fails that one address, and libcurl may go on to the
  // next; `blocked` stays set for read_messages().
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->request.connect_check(&address->addr)) {
      t->blocked = true;
      return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static Result cancelled_result() {
    Result r;
    r.end = Result::End::cancelled;
    return r;
  }

  // Removes the handle (closing a connection still in use), then reports. Engine thread,
  // outside libcurl calls.
  void finish(const std::shared_ptr<Transfer>& t, Result r) {
    if (t->ended) return;
    t->ended = true;
    if (t->idle_timer != 0) disarm(std::exchange(t->idle_timer, 0));
    if (t->easy != nullptr) {
      if (t->added) curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
      t->easy = nullptr;
    }
    // The form and the lists go after the easy handle, which refers to them until its cleanup.
    curl_mime_free(std::exchange(t->mime, nullptr));
    curl_slist_free_all(std::exchange(t->header_list, nullptr));
    curl_slist_free_all(std::exchange(t->resolve_list, nullptr));
    {
      std::lock_guard lock(mu);
      transfers.erase(t->id);
    }
    r.address = t->request.url;
    // The handlers are taken out and emptied before the call, which releases whatever they
    // captured and makes sure none can run later. The map entry is gone by then, so on_done may
    // start a new request.
    auto done = std::move(t->handlers.on_done);
    t->handlers = {};
    if (done) done(r);
  }

  void read_messages() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
      CURLcode code = msg->data.result;
      // Looking the transfer up by id gives a shared owner, which keeps it alive through finish()
      // when the map entry goes.
      auto t = raw ? find_transfer(raw->id) : nullptr;
      if (!t) continue;
      // Comes before the result code is read: a callback that stopped the transfer leaves a write
      // error in it, which would otherwise be reported as a failure.
      if (t->cancelled) {
        finish(t, cancelled_result());
        continue;
      }
      Result r;
      if (code == CURLE_OK) {
        // An answer that ended without its headers being delivered gets them now, so on_headers
        // runs before a successful on_done.
        if (!t->delivered) {
          long status = 0;
          curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
          deliver_headers(*t, static_cast<int>(status));
          if (t->cancelled) {
            finish(t, cancelled_result());
            continue;
          }
        }
        r.end = Result::End::ok;
        r.status = t->status;
      } else if (t->blocked && !t->delivered) {
        // Counts only when no answer arrived. If one address was refused but another answered, a
        // later break is an ordinary failure.
        r.end = Result::End::blocked;
        r.error = t->error_buffer[0] != '\0' ? std::string(t->error_buffer) : std::string(curl_easy_strerror(code));
      } else {
        r.end = Result::End::failed;
        // A status other than 0 tells attempt() that the caller has already seen headers, so it
        // doesn't send again.
        r.status = t->delivered ? t->status : 0;
        r.error = t->error_buffer[0] != '\0' ? std::string(t->error_buffer) : std::string(curl_easy_strerror(code));
      }
      finish(t, std::move(r));
    }
  }

  // Marks a request cancelled so that no handler but on_done runs again, and has it removed
  // at the next turn of the loop (libcurl may not be re-entered from its own callbacks).
  void cancel(RequestId id) {
    std::shared_ptr<RetryOp> op;
    {
      std::lock_guard lock(mu);
      // The id may belong to a plain transfer or to a retrying send, so both maps are searched. An
      // unknown id does no harm: cancel_now() finds nothing either.
      if (auto it = transfers.find(id); it != transfers.end()) it->second->cancelled = true;
      if (auto it = retries.find(id); it != retries.end()) {
        op = it->second;
        op->cancelled = true;
      }
      queue.push_back([this, id] { cancel_now(id); });
    }
    // On the engine thread a pause is dropped here, not at the next turn, so that a pause
    // running out meanwhile sends nothing.
    if (op && on_engine_thread() && op->pause != 0) disarm(std::exchange(op->pause, 0));
    wakeup();
  }

  // Engine thread, outside libcurl calls.
  void cancel_now(RequestId id) {
    if (auto t = find_transfer(id)) {
      t->cancelled = true;
      finish(t, cancelled_result());
      return;
    }
    std::shared_ptr<RetryOp> op;
    {
      std::lock_guard lock(mu);
      auto it = retries.find(id);
      if (it == retries.end()) return;
      op = it->second;
    }
    op->cancelled = true;
    if (op->pause != 0) disarm(std::exchange(op->pause, 0));
    // Finishing the attempt runs its done handler, which sees `cancelled` and calls end_retry().
    // Between attempts no such handler is due, so the send is ended directly.
    if (op->current != 0 && find_transfer(op->current)) {
      cancel_now(op->current);  // its on_done ends the send
    } else {
      end_retry(op, cancelled_result());
    }
  }

  // ---- sending with retries ----

  RequestId send_with_retry(Request request, Handlers handlers) {
    RequestId id = next_id++;
    // A problem in the form isn't looked for here; the first attempt is then refused by start(),
    // and a refusal is not retried.
    if (auto problem = header_problem(request.headers); problem || !is_token(request.method)) {
      return start(std::move(request), std::move(handlers), id);  // refused there, with nothing sent
    }
    auto op = std::make_shared<RetryOp>();
    op->id = id;
    op->request = std::move(request);
    op->handlers = std::move(handlers);
    {
      std::lock_guard lock(mu);
      retries[id] = op;
      queue.push_back([this, op] { attempt(op); });
    }
    wakeup();
    return id;
  }

  // Wraps the caller's handlers in ones that can hold back an answer. The lambdas keep the send
  // alive while an attempt or a pause is under way.
  void attempt(const std::shared_ptr<RetryOp>& op) {
    if (op->cancelled) return end_retry(op, cancelled_result());
    Handlers h;
    h.on_headers = [this, op](int status, const Headers& headers) {
      if (op->cancelled) return;
      // When the retries are used up, even a 503 is passed on with its headers and body like any
      // other answer.
      if (is_retryable_status(status) && op->attempt < kMaxRetries) {
        auto asked = header_value(headers, "Retry-After");
        auto pause = asked ? retry_after_pause(*asked) : std::nullopt;
        // A pause the server asked for is taken as it is; kBackoffCap limits only the back-off.
        op->next_pause = pause.value_or(op->backoff);
        op->dropping = true;
        // Inside libcurl: flagging is enough, the transfer stops before its body is read.
        if (auto t = find_transfer(op->current)) t->cancelled = true;
        return;
      }
      if (op->handlers.on_headers) op->handlers.on_headers(status, headers);
    };
    h.on_data = [op](std::string_view bytes) {
      if (!op->cancelled && op->handlers.on_data) op->handlers.on_data(bytes);
    };
    h.on_done = [this, op](const Result& r) {
      op->current = 0;
      // Asked before `dropping`, so a send cancelled while its answer was being thrown away
      // doesn't begin another pause.
      if (op->cancelled) return end_retry(op, cancelled_result());
      if (op->dropping) {
        op->dropping = false;
        return pause_then_retry(op, op->next_pause);
      }
      // Only a failure before any answer is tried again; after that the caller may hold part of
      // the body and would get it twice. Idle, blocked and refused results end the send.
      if (r.end == Result::End::failed && r.status == 0 && op->attempt < kMaxRetries)
        return pause_then_retry(op, op->backoff);
      end_retry(op, r);
    };
    // start() only queues the work, and this runs on the engine thread, so `current` is set before
    // a handler of the attempt can run.
    op->current = start(op->request, std::move(h));  // a fresh copy for every attempt
  }

  void pause_then_retry(const std::shared_ptr<RetryOp>& op, std::chrono::milliseconds pause) {
    // The back-off doubles after every pause, also one that Retry-After decided.
    op->backoff = std::min(op->backoff * 2, kBackoffCap);
    // If Retry-After makes the first pause 10 s, the back-off still goes from 2 s to 4 s, and a
    // second pause without the header lasts 4 s. `pause` is cleared as the timer fires, since its
    // id is then no longer armed.
    op->pause = arm(pause, [this, op] {
      op->pause = 0;
      ++op->attempt;
      attempt(op);
    });
  }

  void end_retry(const std::shared_ptr<RetryOp>& op, Result r) {
    // During shutdown a send can be ended by its attempt's done handler and then reached again
    // through the list of sends.
    if (op->ended) return;
    op->ended = true;
    {
      std::lock_guard lock(mu);
      retries.erase(op->id);
    }
    r.address = op->request.url;
    auto done = std::move(op->handlers.on_done);
    op->handlers = {};
    if (done) done(r);
  }

  // ---- the loop ----

  bool run_queue() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mu);
      // Taking the whole queue lets the functions run without the lock, so they can post more;
      // those wait for the next call. The return value tells the loop whether to ask again.
      batch.swap(queue);
    }
    for (auto& fn : batch) fn();
    return !batch.empty();
  }

  void loop() {
    // Writes to a peer that has gone must come back as errors, not end the program. Blocking
    // the signal on this thread alone leaves child processes and other threads untouched.
    thread_id = std::this_thread::get_id();
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stopping) break;
      }
      // Goes on until nothing is queued, so that work posted by queued work is also done before
      // libcurl runs.
      while (run_queue()) {
      }
      fire_due_timers();
      int running = 0;
      curl_multi_perform(multi, &running);
      read_messages();

      bool more;
      {
        std::lock_guard lock(mu);
        // Handlers may have queued work while libcurl ran, for instance a cancellation; it is done
        // at once and not after a wait.
        more = !queue.empty() || stopping;
      }
      if (more) continue;

      long wait_ms = 60000;
      long curl_ms = -1;
      curl_multi_timeout(multi, &curl_ms);
      // A negative value from libcurl means it has no timeout of its own, and the 60 s stand.
      if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
      if (!timers.empty()) {
        auto until = timers.begin()->first.first - clock->now();
        // Rounded up: with 0.3 ms left the wait is 1 ms, where rounding down to 0 would spin until
        // the timer is due.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(until).count();
        // A timer 250 ms away shortens 60000 to 250, and an overdue one gives 0, which skips the
        // poll. The comparison is made in long long, before the value is narrowed to long.
        wait_ms = std::clamp<long>(static_cast<long>(std::min<long long>(ms, wait_ms)), 0, wait_ms);
      }
      if (wait_ms > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }

    // Shutting down: every open request ends cancelled, exactly once.
    std::vector<std::shared_ptr<Transfer>> open;
    std::vector<std::shared_ptr<RetryOp>> ops;
    {
      std::lock_guard lock(mu);
      for (auto& [id, t] : transfers) open.push_back(t);
      for (auto& [id, op] : retries) ops.push_back(op);
      queue.clear();
    }
    // All sends are flagged before any transfer is finished; otherwise an attempt whose answer was
    // being dropped would begin a new pause.
    for (auto& op : ops) op->cancelled = true;
    for (auto& t : open) finish(t, cancelled_result());
    // Ends the sends that had no attempt in flight; the others ended with their transfer just
    // above, and this call does nothing for them.
    for (auto& op : ops) end_retry(op, cancelled_result());
    timers.clear();
    timer_due.clear();
  }
};

// Without a clock it uses a SteadyClock. The multi handle must exist before the wake callback is
// set and the thread starts, because both use it at once.
Engine::Engine(std::shared_ptr<Clock> clock) : impl_(std::make_unique<Impl>(clock ? std::move(clock) : std::make_shared<SteadyClock>())) {
  std::call_once(curl_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->multi = curl_multi_init();
  impl_->clock->set_wake([impl = impl_.get()] { impl->wakeup(); });
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
  impl_->thread_id = impl_->thread.get_id();
  pthread_setname_np(impl_->thread.native_handle(), "tessellon-http");
}

// Has to run on a thread other than the engine's, since it joins that one. The clock is shared and
// may live longer, so it is detached first. The multi handle goes last, when the loop has ended
// and its easy handles have been removed.
Engine::~Engine() {
  impl_->clock->set_wake(nullptr);
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wakeup();
  impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
}

Engine& Engine::shared() {
  // Never destroyed: requests may still be running while the program exits.
  static Engine* engine = new Engine();
  return *engine;
}

RequestId Engine::start(Request request, Handlers handlers) { return impl_->start(std::move(request), std::move(handlers)); }

RequestId Engine::send_with_retry(Request request, Handlers handlers) {
  return impl_->send_with_retry(std::move(request), std::move(handlers));
}

// Gathers the answer in memory and hands it over whole, with no size limit here. The three
// handlers share one Response and need no lock, as they all run on the engine thread. A failed
// request still delivers whatever headers and body had arrived.
RequestId Engine::send_collect(Request request, std::function<void(Response)> done, bool with_retry) {
  auto response = std::make_shared<Response>();
  Handlers h;
  h.on_headers = [response](int, const Headers& headers) { response->headers = headers; };
  h.on_data = [response](std::string_view bytes) { response->body.append(bytes); };
  h.on_done = [response, done = std::move(done)](const Result& r) {
    response->result = r;
    if (done) done(std::move(*response));
  };
  return with_retry ? send_with_retry(std::move(request), std::move(h)) : start(std::move(request), std::move(h));
}

void Engine::cancel(RequestId id) { impl_->cancel(id); }

// `fn` runs on the engine thread, so one that blocks holds up every transfer and timer of this
// engine.
TimerId Engine::after(std::chrono::milliseconds delay, std::function<void()> fn) { return impl_->arm(delay, std::move(fn)); }

// On the engine thread the timer is gone when this returns. From another thread the removal is
// queued, and the timer may still fire before it is carried out.
void Engine::cancel_timer(TimerId id) {
  if (impl_->on_engine_thread()) return impl_->disarm(id);
  impl_->post([impl = impl_.get(), id] { impl->disarm(id); });
}

}  // namespace net
