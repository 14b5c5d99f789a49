/*
 * Drives the scripted server over real sockets with libcurl and checks both ends of an exchange:
 * what the client received and what the server recorded. A test builds a script, loads it, starts
 * the server and fetches. It calls wait_finished before judging how a reply ended, since the
 * client can return while the server's side is still finishing. The last test runs the standalone
 * program as a child process and sees it only through its output, HTTP and its exit status.
 */
#include "fake_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

// POSIX leaves this declaration to the program; it is passed to posix_spawn so the child inherits
// the environment.
extern char** environ;

namespace tessellon::fakes {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The transfer result and the HTTP status are separate: a reply cut off halfway has a status and
// still a failing code. The status stays 0 if no response line arrived.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::string> chunks;  // body as handed to the write callback, one entry per call
  std::map<std::string, std::string> headers;  // lower-case names
  std::optional<Clock::time_point> first_header_at;
  std::string body() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

// Tests fill this with designated initializers, so the members must keep their order.
struct FetchOptions {
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;
  std::size_t hang_up_after_chunks = 0;  // 0: read everything
  long timeout_ms = 10'000;
};

// Blocks until the transfer ends. Every call has its own handle and therefore its own connection,
// so tests can count on nothing being reused between fetches.
Fetched fetch(const std::string& url, const FetchOptions& o = {}) {
  struct Sink {
    Fetched out;
    std::size_t hang_up_after;
  } sink{{}, o.hang_up_after_chunks};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  // libcurl keeps the POSTFIELDS pointer without copying, so the body must outlive the transfer.
  // With an empty body only the method name changes and no body is sent.
  if (!o.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : o.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Asking for compression proves the stand-in never compresses its scripted bytes.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t, size_t n, void* user) -> size_t {
                     auto& s = *static_cast<Sink*>(user);
                     s.out.chunks.emplace_back(data, n);
                     // Returning fewer bytes than offered makes curl abort with CURLE_WRITE_ERROR.
                     // The chunk is stored first, so the one that triggers the hang-up is still in
                     // the result.
                     if (s.hang_up_after && s.out.chunks.size() >= s.hang_up_after) return 0;
                     return n;
                   });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION,
                   +[](char* data, size_t, size_t n, void* user) -> size_t {
                     auto& s = *static_cast<Sink*>(user);
                     // The first call carries the status line, so this marks when the reply began,
                     // not when its body did.
                     if (!s.out.first_header_at) s.out.first_header_at = Clock::now();
                     const std::string line(data, n);
                     // The status line and the closing blank line have no colon and are skipped.
                     // For "Retry-After: 2\r\n" the colon is at 11 and start and end are both 13,
                     // giving "2"; for an empty value start passes end and "" is stored. A
                     // repeated header keeps its last value.
                     if (const auto colon = line.find(':'); colon != std::string::npos) {
                       std::string name = line.substr(0, colon);
                       for (auto& c : name) c = static_cast<char>(std::tolower(c));
                       const auto start = line.find_first_not_of(' ', colon + 1);
                       const auto end = line.find_last_not_of("\r\n");
                       s.out.headers[name] = start <= end ? line.substr(start, end - start + 1) : "";
                     }
                     return n;
                   });
  sink.out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &sink.out.status);
  curl_easy_cleanup(curl);  // closes the connection now, so a hang-up happens here
  // Freed only after the handle is gone, because curl uses the list without copying it.
  curl_slist_free_all(list);
  return sink.out;
}

// nlohmann's json reads a brace list of pairs that begin with strings as an object, and other
// lists as arrays. The extra braces around the route make a one-element array, and callers need
// the same extra level around a single response.
std::string one_route(const std::string& method, const std::string& path, const json& responses) {
  return json{{"routes", {{{"method", method}, {"path", path}, {"responses", responses}}}}}.dump();
}

// Pieces that split inside a two-byte UTF-8 character and between CR and LF.
const std::vector<std::string> kAwkwardPieces = {"data: caf", "\xC3", "\xA9\r", "\n\r\n", "tail"};
// Must match kAwkwardPieces entry by entry. The hex and base64 forms carry bytes that are not
// valid UTF-8 alone and so cannot stand in JSON text. The 60 ms gaps keep neighbouring pieces from
// reaching curl in one read and being merged.
const json kAwkwardScript = json::array({
    "data: caf",
    {{"hex", "c3"}, {"delay_ms", 60}},
    {{"base64", "qQ0="}, {"delay_ms", 60}},
    {{"text", "\n\r\n"}, {"delay_ms", 60}},
    {{"text", "tail"}, {"delay_ms", 60}},
});

void expect_pieces_arrive_as_scripted(const std::string& transfer) {
  FakeServer server;
  server.load_script_text(one_route(
      "GET", "/stream",
      {{{"transfer", transfer}, {"headers", {{"Content-Type", "text/plain"}}}, {"body", kAwkwardScript}}}));
  server.start();
  const auto got = fetch(server.base_url() + "/stream");
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.headers.at("content-type"), "text/plain");
  EXPECT_EQ(got.headers.count("content-encoding"), 0u);
  // Compares the list of chunks and not the joined body, so pieces merged or split on the way fail
  // here.
  EXPECT_EQ(got.chunks, kAwkwardPieces);
  ASSERT_TRUE(server.wait_finished(0, 5s));
  const auto rec = server.requests().at(0);
  EXPECT_TRUE(rec.completed());
  EXPECT_FALSE(rec.closed_early());
  EXPECT_EQ(rec.pieces_sent, kAwkwardPieces.size());
}

TEST(FakeServer, ChunkedPiecesArriveSplitExactlyAsScripted) {
  expect_pieces_arrive_as_scripted("chunked");
}

TEST(FakeServer, LengthDelimitedPiecesArriveSplitExactlyAsScripted) {
  expect_pieces_arrive_as_scripted("length");
}

TEST(FakeServer, StatusQueueIsConsumedInOrderAndTheLastRepeats) {
  FakeServer server;
  server.load_script_text(one_route(
      "POST", "/v1/x",
      {{{"status", 503}, {"headers", {{"Retry-After", "2"}}}, {"body", R"({"error":"busy"})"}},
       {{"status", 429}},
       {{"status", 200}, {"body", "ok"}}}));
  server.start();
  const std::string url = server.base_url() + "/v1/x?a=1";
  FetchOptions post{.method = "POST", .body = "{\"n\":1}", .headers = {"X-Probe: yes"}};

  const auto first = fetch(url, post);
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.headers.at("retry-after"), "2");
  EXPECT_EQ(first.body(), R"({"error":"busy"})");
  EXPECT_EQ(fetch(url, post).status, 429);
  const auto third = fetch(url, post);
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body(), "ok");
  // The queue of three is used up, so the fourth request gets the last response again.
  EXPECT_EQ(fetch(url, post).status, 200);
  EXPECT_EQ(fetch(server.base_url() + "/v1/x").status, 404);  // another method: no route

  const auto recs = server.requests();
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0].method, "POST");
  EXPECT_EQ(recs[0].path, "/v1/x");
  EXPECT_EQ(recs[0].query, "a=1");
  EXPECT_EQ(recs[0].header("x-probe"), "yes");
  EXPECT_EQ(recs[0].body, "{\"n\":1}");
  EXPECT_EQ(recs[4].method, "GET");

  // After this the first response is due again and the next request is the only record.
  server.reset();
  EXPECT_EQ(fetch(url, post).status, 503);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FakeServer, SlowFirstBytesHoldBackTheStatusLine) {
  FakeServer server;
  server.load_script_text(one_route("GET", "/slow", {{{"delay_ms", 300}, {"body", "late"}}}));
  server.start();
  const auto asked_at = Clock::now();
  const auto got = fetch(server.base_url() + "/slow");
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.body(), "late");
  ASSERT_TRUE(got.first_header_at);
  // The clock started before connecting, so connection time can only lengthen the span; a slow
  // machine cannot break this lower bound.
  EXPECT_GE(*got.first_header_at - asked_at, 300ms);
  ASSERT_TRUE(server.wait_finished(0, 5s));
  const auto rec = server.requests().at(0);
  ASSERT_TRUE(rec.reply_started_at);
  EXPECT_GE(*rec.reply_started_at - rec.received_at, 300ms);
}

TEST(FakeServer, AHeldPieceWaitsForItsRelease) {
  FakeServer server;
  server.load_script_text(one_route(
      "GET", "/held", {{{"transfer", "chunked"}, {"body", {"before ", {{"text", "after"}, {"hold", "go"}}}}}}));
  server.start();
  // The fetch needs its own thread because it blocks until the held piece is released further
  // down.
  std::thread reader([&] {
    const auto got = fetch(server.base_url() + "/held");
    EXPECT_EQ(got.body(), "before after");
  });
  // The first piece goes out; the held one waits, however long, until released.
  for (int i = 0; i < 500 && (server.requests().empty() || server.requests().at(0).pieces_sent < 1); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.requests().at(0).pieces_sent, 1u);
  EXPECT_FALSE(server.wait_finished(0, 300ms)) << "the held piece went out unreleased";
  // The last path segment matches the script's hold name. The dummy body makes curl send a regular
  // POST, as fetch sets no post data for an empty one.
  EXPECT_EQ(fetch(server.base_url() + "/__fake/release/go", {.method = "POST", .body = "-"}).status, 204);
  EXPECT_TRUE(server.wait_finished(0, 5s));
  reader.join();
}

TEST(FakeServer, CutOffEndsTheConnectionWithoutTheBodysEnd) {
  for (const std::string transfer : {"length", "chunked"}) {
    SCOPED_TRACE(transfer);
    FakeServer server;
    server.load_script_text(one_route(
        "GET", "/cut",
        {{{"transfer", transfer}, {"body", {"one ", {{"text", "two "}, {"delay_ms", 30}}, "three"}},
          {"cut_after", 2}}}));
    server.start();
    const auto got = fetch(server.base_url() + "/cut");
    // Only 8 of the script's 13 body bytes arrive in length mode, and chunked mode lacks its final
    // chunk; curl reports both as errors.
    EXPECT_NE(got.code, CURLE_OK);
    EXPECT_EQ(got.body(), "one two ");
    ASSERT_TRUE(server.wait_finished(0, 5s));
    const auto rec = server.requests().at(0);
    EXPECT_EQ(rec.pieces_sent, 2u);
    EXPECT_FALSE(rec.completed());
    // A cut made by the script is neither a completion nor a client hang-up, so both flags stay
    // false.
    EXPECT_FALSE(rec.closed_early());
  }
}

TEST(FakeServer, ClientHangingUpMidStreamIsRecordedBeforeTheNextPieceIsDue) {
  FakeServer server;
  server.load_script_text(one_route(
      "POST", "/v1/chat/completions",
      {{{"transfer", "chunked"}, {"body", {"data: 1\n\n", {{"text", "data: 2\n\n"}, {"delay_ms", 3000}}}}}}));
  server.start();
  const auto got = fetch(server.base_url() + "/v1/chat/completions",
                         {.method = "POST", .body = "{}", .hang_up_after_chunks = 1});
  EXPECT_EQ(got.code, CURLE_WRITE_ERROR);
  ASSERT_TRUE(server.wait_finished(0, 5s));
  EXPECT_TRUE(server.connection_closed_early(0));
  const auto rec = server.requests().at(0);
  EXPECT_EQ(rec.pieces_sent, 1u);
  EXPECT_FALSE(rec.completed());
  ASSERT_TRUE(rec.closed_early_at);
  // Being under the 3000 ms delay shows that the hang-up was noticed while waiting, not by a
  // failed write of the second piece.
  EXPECT_LT(*rec.closed_early_at - rec.received_at, 3000ms);
}

TEST(FakeServer, ClientHangingUpBeforeTheReplyIsRecorded) {
  FakeServer server;
  server.load_script_text(one_route("GET", "/wait", {{{"delay_ms", 3000}, {"body", "never read"}}}));
  server.start();
  const auto got = fetch(server.base_url() + "/wait", {.timeout_ms = 200});
  EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT);
  ASSERT_TRUE(server.wait_finished(0, 5s));
  const auto rec = server.requests().at(0);
  EXPECT_TRUE(rec.closed_early());
  // The delay comes before the status line, so a client that gives up after 200 ms leaves no reply
  // start.
  EXPECT_FALSE(rec.reply_started_at);
  EXPECT_LT(*rec.closed_early_at - rec.received_at, 3000ms);
}

TEST(FakeServer, MalformedScriptsAreRefusedNamingThePlace) {
  FakeServer server;
  try {
    server.load_script_text(one_route("GET", "/", {{{"body", {{{"txt", "x"}}}}}}));
    FAIL() << "accepted an unknown key";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("routes[0].responses[0].body[0]"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("txt"), std::string::npos);
  }
  // nlohmann's parse errors do not derive from std::runtime_error, so the loader has to convert
  // them.
  EXPECT_THROW(server.load_script_text("{\"routes\": ["), std::runtime_error);
  // Every entry in this directory must load as a script, so nothing else can be kept there.
  for (const auto& entry : std::filesystem::directory_iterator(TESSELLON_FAKE_SCRIPTS)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_NO_THROW(server.load_script_file(entry.path()));
  }
}

TEST(FakeProgram, PrintsItsPortFirstServesTheScriptAndReportsRequests) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string script = std::string(TESSELLON_FAKE_SCRIPTS) + "/openai_chat_stream.json";
  char* argv[] = {const_cast<char*>(TESSELLON_FAKE_PROGRAM), const_cast<char*>(script.c_str()),
                  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TESSELLON_FAKE_PROGRAM, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns 0 if the child dies early.
  close(out[1]);

  std::string line;
  char c = 0;
  pollfd p{out[0], POLLIN, 0};
  // Reads single bytes up to the newline, waiting at most 5 seconds for each and stopping at 64
  // characters.
  while (line.size() < 64 && poll(&p, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(out[0]);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("PORT ([0-9]+)"))) << line;
  const std::string base = "http://127.0.0.1:" + m[1].str();

  const auto got = fetch(base + "/v1/chat/completions",
                         {.method = "POST", .body = R"({"stream":true})"});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.headers.at("content-type"), "text/event-stream; charset=utf-8");
  const std::string body = got.body();
  // The ending is 14 bytes long: 6 for "data: ", 6 for "[DONE]" and 2 newlines.
  EXPECT_EQ(body.substr(body.size() - 14), "data: [DONE]\n\n");

  const auto report = json::parse(fetch(base + "/__fake/requests").body());
  // The request for the report is not itself listed.
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["method"], "POST");
  EXPECT_EQ(report[0]["path"], "/v1/chat/completions");
  EXPECT_EQ(report[0]["body"], R"({"stream":true})");
  EXPECT_EQ(report[0]["completed"], true);
  EXPECT_EQ(report[0]["closed_early"], false);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Requires a normal exit with code 0; a child killed by the signal's default action would fail
  // WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tessellon::fakes
