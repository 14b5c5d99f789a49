/*
 * Runs net::Engine against a real httplib server on the loopback address and checks what a caller
 * can observe: which callbacks come and in what order, the pauses between retries, cancellation,
 * idle limits and timers. A typical test registers a route, starts a send and blocks on a future
 * that the completion callback fulfils on another thread. Where pauses or time limits matter, the
 * engine shares a ManualClock with the test: take_armed hands out the delays the engine has asked
 * for, advance makes them due, and no test has to sit through them. Handlers that must hold an
 * answer back wait on a Gate owned by the server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"

using namespace std::chrono_literals;
using net::Result;
using ms = std::chrono::milliseconds;

namespace {

// Every wait below is a bound on a failure, never a measured speed.
constexpr auto kPatience = 10s;

// Lets a handler hold its answer until the test opens it.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
  // sleep on. A gate never closes again: later waits return at once, and the server may open a
  // gate that the test has already opened.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Gives false when ten seconds pass without an open. The predicate covers both spurious wake-ups
  // and a gate that was opened before the wait began.
  bool wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Listens from construction to destruction on a thread of its own. Tests add their routes while it
// is already running, so a route has to be registered before the first request for it is sent.
class Server {
 public:
  Server() {
    signal(SIGPIPE, SIG_IGN);  // the stand-in writes to peers that the engine has cut off
    // Binding happens here rather than on the thread, so the port is known and url() is valid once
    // the constructor returns.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    // The constructor then polls until the server reports that it is running. A destructor that
    // follows at once therefore stops a running listener instead of racing its start.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Server() {
    for (Gate& g : gates_) g.open();
    svr_.stop();
    // The join comes last because the thread works on svr_ until stop() takes effect, and
    // destroying a std::thread that is still joinable ends the program.
    thread_.join();
  }
  // Handlers block only on gates of their server, which opens them before it stops so that
  // its threads can finish.
  Gate& gate() { return gates_.emplace_back(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  httplib::Server& operator*() { return svr_; }
  httplib::Server* operator->() { return &svr_; }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  // A deque keeps references to its elements valid when it grows at the end, so the reference from
  // an earlier gate() call survives a later one. A vector would have to move its gates, which
  // their mutex forbids.
  std::deque<Gate> gates_;
};

// Turns a send that never completes into a recorded failure and a default-constructed value, so
// the test runs on to its own checks instead of hanging. It consumes the future, so it works once
// per future, and T needs a default constructor.
template <class T>
T get(std::future<T>& f) {
  if (f.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome";
    return T{};
  }
  return f.get();
}

// Leaves everything except the URL at the defaults of net::Request, including the method, which
// has to match the Get routes of the tests.
net::Request get_request(const std::string& url) {
  net::Request r;
  r.url = url;
  return r;
}

// Runs a send on a manual clock, moving time forward by exactly every pause the engine asks
// for; gives the pauses in order.
std::vector<ms> drive(net::ManualClock& clock, std::future<net::Response>& done) {
  std::vector<ms> pauses;
  // This bound runs on real time, because the manual clock stands still until a pause is found
  // below.
  auto give_up = std::chrono::steady_clock::now() + kPatience;
  // The wait of one millisecond also serves as the polling interval. A pause armed between two
  // looks stays recorded in the clock until take_armed fetches it, so none is lost.
  while (done.wait_for(1ms) != std::future_status::ready) {
    if (auto pause = clock.take_armed()) {
      pauses.push_back(*pause);
      clock.advance(*pause);
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "send did not end";
      break;
    }
  }
  return pauses;
}

// A code without a known phrase keeps its number in the text. That includes 0, the status that a
// send carries when no answer came at all.
TEST(StatusText, NumberBlankPhrase) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {413, "413 Content Too Large"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {418, "418 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::status_text(c.status), c.text) << c.status;
}

// Accepted is a run of digits with at most one plus sign in front and blanks around it. At the
// upper end, 18446744073709551 seconds times 1000 still fits 64 unsigned bits but exceeds the
// signed range of ms, so it is held at INT64_MAX; one second more overflows 64 bits and gives no
// pause.
TEST(RetryAfter, OnlyPlainSecondCounts) {
  struct Case {
    const char* value;
    std::optional<ms> pause;
  } cases[] = {
      {"5", 5000ms},
      {"+5", 5000ms},
      {"0", 0ms},
      {" 7\t", 7000ms},
      {"18446744073709551", ms(INT64_MAX)},  // fits 64 unsigned bits as milliseconds; held at the limit
      {"1.5", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"5 5", std::nullopt},
      {"++5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"5\x01", std::nullopt},
      {"18446744073709551616", std::nullopt},  // beyond 64 bits
      {"18446744073709552", std::nullopt},     // seconds fit, milliseconds do not
  };
  for (const auto& c : cases) EXPECT_EQ(net::retry_after_pause(c.value), c.pause) << '"' << c.value << '"';
}

TEST(HeaderCheck, ControlCharactersAreRefusedWithoutTheValue) {
  struct Case {
    // A std::string rather than a char pointer, so that the last case keeps all four of its bytes.
    // Read as a C string it would end after "sk" and look sendable.
    std::string value;
    bool sendable;
  } cases[] = {
      {"Bearer sk-abc", true}, {"a\tb", true}, {"", true},      {"sk-1\r\nX-Evil: 1", false},
      {"sk-1\n", false},       {"sk\x7f", false}, {"sk\x01", false}, {std::string("sk\0x", 4), false},
  };
  for (const auto& c : cases) {
    auto problem = net::header_problem({{"Content-Type", "application/json"}, {"Authorization", c.value}});
    EXPECT_EQ(!problem.has_value(), c.sendable) << c.value;
    if (problem) {
      EXPECT_NE(problem->find("Authorization"), std::string::npos);
      // Each refused value in the table contains "sk" and the header name does not, so finding it
      // could only mean that part of the value was copied into the message.
      EXPECT_EQ(problem->find("sk"), std::string::npos) << "the value leaked into: " << *problem;
    }
  }
  // The name is checked too: a blank inside it or an empty name is refused although the value is
  // harmless.
  EXPECT_TRUE(net::header_problem({{"Bad Name", "x"}}));
  EXPECT_TRUE(net::header_problem({{"", "x"}}));
}

TEST(Engine, RefusedHeaderSendsNothing) {
  Server server;
  // Atomic because the handler runs on a server thread while the test reads the count on its own.
  std::atomic<int> hits{0};
  server->Get("/h", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("ok", "text/plain");
  });
  net::Engine engine;
  for (bool retry : {false, true}) {
    auto req = get_request(server.url("/h"));
    req.headers = {{"x-api-key", "sk-secret\r\nX-Injected: 1"}};
    std::promise<net::Response> p;
    auto f = p.get_future();
    // The callback holds a reference to a promise that lives for one pass of the loop, so get(f)
    // has to see the outcome before the pass ends.
    engine.send_collect(req, [&](net::Response r) { p.set_value(std::move(r)); }, retry);
    auto r = get(f);
    EXPECT_EQ(r.result.end, Result::End::refused);
    EXPECT_EQ(r.result.message().find("sk-secret"), std::string::npos);
    EXPECT_NE(r.result.message().find("x-api-key"), std::string::npos);
  }
  // A good request to the same server afterwards is the only one it ever sees.
  std::promise<net::Response> p;
  auto f = p.get_future();
  engine.send_collect(get_request(server.url("/h")), [&](net::Response r) { p.set_value(std::move(r)); });
  EXPECT_EQ(get(f).result.status, 200);
  // Two refused sends came before this one, so a count of 1 shows that neither of them reached the
  // server.
  EXPECT_EQ(hits, 1);
}

// Proves streaming by a handshake. After writing piece i the server waits until more than i line
// breaks have reached on_data: "line-1\n" raises acked to 1, which releases piece 1. An engine
// that collected the whole body first would leave the server waiting until its patience runs out,
// and that sets server_waited_in_vain.
TEST(Engine, PiecesArriveInOrderWhileTheBodyIsStillBeingWritten) {
  Server server;
  const std::vector<std::string> pieces = {"line-1\n", "line-2\n", "line-3\n"};
  std::mutex mu;
  std::condition_variable cv;
  std::size_t acked = 0;
  std::atomic<bool> server_waited_in_vain{false};
  server->Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        sink.write(pieces[i].data(), pieces[i].size());
        // The next piece goes out only after the client has handed this one over.
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, kPatience, [&] { return acked > i; })) server_waited_in_vain = true;
      }
      sink.done();
      return true;
    });
  });

  net::Engine engine;
  std::vector<std::string> events;
  std::string received;
  std::promise<Result> p;
  auto f = p.get_future();
  net::Handlers h;
  h.on_headers = [&](int status, const net::Headers&) { events.push_back("headers " + std::to_string(status)); };
  h.on_data = [&](std::string_view bytes) {
    events.push_back("data");
    received.append(bytes);
    std::lock_guard lock(mu);
    // Counts line breaks rather than calls, because the transport may split one piece over several
    // callbacks.
    acked = std::count(received.begin(), received.end(), '\n');
    cv.notify_all();
  };
  h.on_done = [&](const Result& r) {
    // Recorded before the promise is fulfilled: get(f) synchronises with set_value, so the test
    // thread can then read events and received without a lock.
    events.push_back("done");
    p.set_value(r);
  };
  engine.start(get_request(server.url("/stream")), h);
  auto r = get(f);
  EXPECT_EQ(r.end, Result::End::ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(received, "line-1\nline-2\nline-3\n");
  EXPECT_FALSE(server_waited_in_vain);
  // One headers event, at least three data events and one done event. More are allowed because a
  // piece may arrive split; fewer are not, as the server holds each piece until the one before it
  // was delivered.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front(), "headers 200");
  EXPECT_EQ(events.back(), "done");
}

struct Answer {
  int status;
  // Null means that the answer has no such header, which is what a plain {503} in the tables
  // gives.
  const char* retry_after = nullptr;
};

// Statuses 429, 502, 503 and 504 are tried again, at most three times, after 2, 4 and 8 seconds;
// 400 and 500 end the send at once. A valid Retry-After replaces the pause of its own attempt
// only, while the doubling goes on underneath: 503 with "1" and then a bare 503 pause for 1000 ms
// and 4000 ms, not 2000 ms. An invalid one leaves the normal pause in place.
TEST(SendWithRetry, StatusSequences) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<ms> pauses;
    int final_status;
  } cases[] = {
      {"three 503 then 200", {{503}, {503}, {503}, {200}}, {2000ms, 4000ms, 8000ms}, 200},
      {"429 four times", {{429}, {429}, {429}, {429}}, {2000ms, 4000ms, 8000ms}, 429},
      {"gateway statuses", {{502}, {504}, {200}}, {2000ms, 4000ms}, 200},
      {"500 at once", {{500}}, {}, 500},
      {"400 at once", {{400}}, {}, 400},
      {"Retry-After 5", {{503, "5"}, {200}}, {5000ms}, 200},
      {"Retry-After +5", {{503, "+5"}, {200}}, {5000ms}, 200},
      {"Retry-After 1.5", {{503, "1.5"}, {200}}, {2000ms}, 200},
      {"Retry-After -5", {{503, "-5"}, {200}}, {2000ms}, 200},
      {"Retry-After date", {{503, "Wed, 21 Oct 2015 07:28:00 GMT"}, {200}}, {2000ms}, 200},
      {"back-off doubles behind Retry-After", {{503, "1"}, {503}, {200}}, {1000ms, 4000ms}, 200},
      {"Retry-After has no cap", {{429, "120"}, {429, "120"}, {429}, {200}}, {120000ms, 120000ms, 8000ms}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    std::atomic<std::size_t> hits{0};
    server->Post("/gen", [&](const httplib::Request& req, httplib::Response& res) {
      std::size_t n = hits++;
      // An attempt beyond the script repeats the last answer instead of reading past the vector.
      // The hits check below then reports the surplus.
      const Answer& a = c.answers[std::min(n, c.answers.size() - 1)];
      res.status = a.status;
      if (a.retry_after) res.set_header("Retry-After", a.retry_after);
      res.set_content("attempt " + std::to_string(n) + " of " + req.body, "text/plain");
    });
    auto clock = std::make_shared<net::ManualClock>();
    net::Engine engine(clock);
    net::Request req;
    req.method = "POST";
    req.url = server.url("/gen");
    req.headers = {{"Content-Type", "application/json"}};
    req.body = "{\"prompt\":1}";
    std::promise<net::Response> p;
    auto f = p.get_future();
    engine.send_collect(req, [&](net::Response r) { p.set_value(std::move(r)); }, true);
    auto pauses = drive(*clock, f);
    auto r = f.get();
    // An exact comparison: any other delay that the engine armed on this clock during the send
    // would show up here and fail the case.
    EXPECT_EQ(pauses, c.pauses);
    // End::ok means that a complete HTTP answer arrived, whatever its status; the case that ends
    // on 429 expects it as well.
    EXPECT_EQ(r.result.end, Result::End::ok);
    EXPECT_EQ(r.result.status, c.final_status);
    EXPECT_EQ(hits, c.answers.size());
    // Only the handed-over answer's body is read; every attempt carried the same body.
    EXPECT_EQ(r.body, "attempt " + std::to_string(c.answers.size() - 1) + " of {\"prompt\":1}");
  }
}

// A port where nothing listens: bound, never listening, so no one else takes it meanwhile.
struct DeadPort {
  DeadPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes the system choose a free one, and getsockname reads back which. As
    // listen is never called, connections to it are refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // Closing the socket gives the port back, so the object has to outlive the sends that count on
  // it being dead.
  ~DeadPort() { close(fd); }
  int fd;
  int port;
};

TEST(SendWithRetry, UnreachableAfterFourAttempts) {
  DeadPort dead;
  const std::string url = "http://127.0.0.1:" + std::to_string(dead.port) + "/v1/chat/completions";
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "with retries" : "one attempt");
    auto clock = std::make_shared<net::ManualClock>();
    net::Engine engine(clock);
    std::promise<net::Response> p;
    auto f = p.get_future();
    engine.send_collect(get_request(url), [&](net::Response r) { p.set_value(std::move(r)); }, retry);
    auto pauses = drive(*clock, f);
    auto r = f.get();
    // Three pauses lie between four attempts; a single attempt arms none. The outer parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(pauses, (retry ? std::vector<ms>{2000ms, 4000ms, 8000ms} : std::vector<ms>{}));
    EXPECT_EQ(r.result.end, Result::End::failed);
    EXPECT_EQ(r.result.status, 0);
    EXPECT_FALSE(r.result.error.empty());
    EXPECT_EQ(r.result.message(), "Could not reach " + url + ": " + r.result.error);
  }
}

// The server writes "first" and then blocks on the gate. The client cancels once those bytes
// arrive, and its outcome must come while the server is still blocked. Only then is the gate
// opened, and the server writes until a write fails, which shows that the connection was really
// closed and not merely ignored.
TEST(Cancel, MidBodyClosesTheConnection) {
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "with retries" : "one attempt");
    Server server;
    Gate& cancelled = server.gate();
    std::atomic<bool> write_failed{false};
    std::promise<void> server_done;
    server->Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain",
          [&](std::size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            cancelled.wait();
            auto give_up = std::chrono::steady_clock::now() + kPatience;
            // One write proves nothing, since the system may still accept bytes for a connection
            // the peer has just closed. Hence the repeated attempts until one fails or the time is
            // up.
            while (std::chrono::steady_clock::now() < give_up) {
              if (!sink.write("more", 4)) {
                write_failed = true;
                break;
              }
              std::this_thread::sleep_for(5ms);
            }
            return false;
          },
          [&](bool) { server_done.set_value(); });
    });

    net::Engine engine;
    std::string received;
    std::atomic<net::RequestId> id{0};
    std::promise<void> got_first;
    std::promise<Result> p;
    auto f = p.get_future();
    net::Handlers h;
    h.on_data = [&](std::string_view bytes) {
      // The data callback may run more than once, and fulfilling a promise twice throws, so only
      // the first bytes count.
      if (received.empty()) got_first.set_value();
      received.append(bytes);
    };
    h.on_done = [&](const Result& r) { p.set_value(r); };
    id = retry ? engine.send_with_retry(get_request(server.url("/stream")), h)
               : engine.start(get_request(server.url("/stream")), h);
    ASSERT_EQ(got_first.get_future().wait_for(kPatience), std::future_status::ready);
    engine.cancel(id);  // from this thread, not the engine's
    auto r = get(f);
    cancelled.open();
    EXPECT_EQ(r.end, Result::End::cancelled);
    EXPECT_TRUE(r.error.empty());
    EXPECT_TRUE(r.message().empty());
    EXPECT_EQ(received, "first");
    ASSERT_EQ(server_done.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(write_failed) << "the server could still write after the cancel";
  }
}

TEST(Cancel, DuringARetryPauseSendsNothingMore) {
  Server server;
  std::atomic<int> hits{0};
  server->Get("/busy", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 503;
  });
  auto clock = std::make_shared<net::ManualClock>();
  net::Engine engine(clock);
  std::promise<Result> p;
  auto f = p.get_future();
  net::Handlers h;
  h.on_done = [&](const Result& r) { p.set_value(r); };
  auto id = engine.send_with_retry(get_request(server.url("/busy")), h);
  std::optional<ms> pause;
  // Polls in real time until the first attempt has been answered with 503 and its retry pause is
  // armed. Cancelling earlier would test a running request instead of a pause.
  for (auto give_up = std::chrono::steady_clock::now() + kPatience; !pause && std::chrono::steady_clock::now() < give_up;)
    if (!(pause = clock->take_armed())) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pause, 2000ms);
  engine.cancel(id);
  auto r = get(f);
  EXPECT_EQ(r.end, Result::End::cancelled);
  clock->advance(1h);
  // Once a timer due now has fired, the dropped pause would have fired too (it was due
  // earlier), and its attempt would reach the server before the request sent after it.
  std::promise<void> marker;
  engine.after(0ms, [&] { marker.set_value(); });
  ASSERT_EQ(marker.get_future().wait_for(kPatience), std::future_status::ready);
  // Takes the marker's own delay out of the clock's record, so that the last check sees only what
  // the final send may have armed.
  clock->take_armed();
  std::promise<net::Response> q;
  auto g = q.get_future();
  engine.send_collect(get_request(server.url("/busy")), [&](net::Response r) { q.set_value(std::move(r)); });
  EXPECT_EQ(get(g).result.status, 503);
  // One hit from the attempt before the cancel and one from the last send. A retry that survived
  // the cancel would make it three.
  EXPECT_EQ(hits, 2);
  EXPECT_FALSE(clock->take_armed());
}

TEST(Cancel, WhileWaitingForHeaders) {
  Server server;
  Gate& release = server.gate();
  std::promise<void> arrived;
  server->Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    arrived.set_value();
    // The test body never opens this gate; the server's destructor does. The cancel therefore has
    // to end the send while the handler is still holding its answer.
    release.wait();
    res.set_content("late", "text/plain");
  });
  net::Engine engine;
  std::promise<Result> p;
  auto f = p.get_future();
  net::Handlers h;
  bool saw_headers = false;
  h.on_headers = [&](int, const net::Headers&) { saw_headers = true; };
  h.on_done = [&](const Result& r) { p.set_value(r); };
  auto id = engine.send_with_retry(get_request(server.url("/slow")), h);
  ASSERT_EQ(arrived.get_future().wait_for(kPatience), std::future_status::ready);
  engine.cancel(id);
  auto r = get(f);
  EXPECT_FALSE(release.is_open()) << "the cancel waited for the server";
  EXPECT_EQ(r.end, Result::End::cancelled);
  EXPECT_FALSE(saw_headers);
}

// Two limits apply in turn: 420 seconds until the first piece of the body, then 90 seconds after a
// piece. Headers do not count as a piece, so in the first round the long limit stays in force
// after they arrive.
TEST(IdleLimit, SilenceBeforeAndBetweenPieces) {
  for (bool send_piece : {false, true}) {
    SCOPED_TRACE(send_piece ? "after a piece" : "before any piece");
    Server server;
    Gate& release = server.gate();
    server->Get("/quiet", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&, send_piece](std::size_t, httplib::DataSink& sink) {
        if (send_piece) sink.write("x", 1);  // otherwise the headers alone
        release.wait();
        return false;
      });
    });
    auto clock = std::make_shared<net::ManualClock>();
    net::Engine engine(clock);
    auto req = get_request(server.url("/quiet"));
    req.idle_before_first_piece = 420s;
    req.idle_between_pieces = 90s;
    std::atomic<bool> ended{false};
    std::promise<void> ready;
    std::promise<Result> p;
    auto f = p.get_future();
    net::Handlers h;
    h.on_headers = [&](int, const net::Headers&) {
      // Each round fulfils the promise once, at the last sign of life the server gives: the
      // headers when no piece follows, otherwise the single byte.
      if (!send_piece) ready.set_value();
    };
    h.on_data = [&](std::string_view) { ready.set_value(); };
    h.on_done = [&](const Result& r) {
      ended = true;
      p.set_value(r);
    };
    engine.start(req, h);
    ASSERT_EQ(ready.get_future().wait_for(kPatience), std::future_status::ready);
    // Empties the record of armed delays, oldest first. Reading it right after ready relies on the
    // engine arming a limit before it calls the handler for that event.
    std::vector<ms> armed;
    while (auto d = clock->take_armed()) armed.push_back(*d);
    ms limit = send_piece ? 90000ms : 420000ms;
    EXPECT_EQ(armed, (send_piece ? std::vector<ms>{420000ms, 90000ms} : std::vector<ms>{420000ms}));

    // One millisecond short of the limit nothing happens; a marker timer proves the loop has
    // looked at its timers since.
    clock->advance(limit - 1ms);
    std::promise<bool> marker;
    engine.after(0ms, [&] { marker.set_value(ended.load()); });
    auto m = marker.get_future();
    ASSERT_EQ(m.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(m.get());
    // Brings the total to exactly the limit, 89999 + 1 or 419999 + 1 ms, so a limit is due when it
    // is reached, not when it is passed.
    clock->advance(1ms);
    auto r = get(f);
    EXPECT_EQ(r.end, Result::End::idle);
    EXPECT_EQ(r.message(), net::kIdleMessage);
  }
}

// Each handler call waits for the other, so an engine that handled sends one after the other would
// leave the first waiting until it answers "alone". One send goes without retries and one with
// them, which covers both paths side by side.
TEST(Engine, SlowRequestsDoNotWaitBehindEachOther) {
  Server server;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  server->Get("/together", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Answers only once both requests are being served at the same time.
    bool both = cv.wait_for(lock, kPatience, [&] { return inside >= 2; });
    res.set_content(both ? "together" : "alone", "text/plain");
  });
  net::Engine engine;
  std::promise<net::Response> a, b;
  auto fa = a.get_future(), fb = b.get_future();
  engine.send_collect(get_request(server.url("/together")), [&](net::Response r) { a.set_value(std::move(r)); });
  engine.send_collect(get_request(server.url("/together")), [&](net::Response r) { b.set_value(std::move(r)); }, true);
  EXPECT_EQ(get(fa).body, "together");
  EXPECT_EQ(get(fb).body, "together");
}

TEST(Timers, FireByDueTimeAndCancelledOnesNever) {
  auto clock = std::make_shared<net::ManualClock>();
  net::Engine engine(clock);
  std::mutex mu;
  std::vector<std::string> fired;
  // Builds a callback with its own copy of the name, since the argument is gone by the time the
  // timer fires.
  auto note = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mu);
      fired.push_back(name);
    };
  };
  engine.after(300ms, note("c"));
  engine.after(100ms, note("a"));
  auto dropped = engine.after(200ms, note("dropped"));
  engine.after(100ms, note("b"));  // same moment as "a": armed later, fires later
  engine.cancel_timer(dropped);
  std::promise<void> last;
  // Due at the same moment as "c" but armed later, so it fires after it. Once this future is
  // ready, all entries the test expects have been recorded.
  engine.after(300ms, [&] { last.set_value(); });
  clock->advance(299ms);
  clock->advance(1ms);
  ASSERT_EQ(last.get_future().wait_for(kPatience), std::future_status::ready);
  std::lock_guard lock(mu);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
