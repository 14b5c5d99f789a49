/*
 * Serves HTTP or HTTPS replies from a JSON script and records the requests it gets, so a test can
 * check both sides of an exchange. The script is parsed into routes; a request is recorded,
 * matched to its route's next response, and answered piece by piece through cpp-httplib's content
 * provider, with scripted delays, holds and cuts. Paths under /__fake/ steer the server instead of
 * being recorded. Worker threads and the test's own calls share one State, whose mutex guards
 * routes, records and released names, and whose pipe wakes waiting replies on stop. TLS files must
 * be set before start to take effect.
 */
#include "fake_server.hpp"

#include <httplib.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessellon::fakes {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// ---- script model ----

struct Piece {
  // Already decoded and repeated while the script was parsed, so sending needs no further work.
  std::string bytes;
  int delay_ms = 0;
  std::string hold;  // sent only once POST /__fake/release/<hold> has arrived
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // without Content-Type
  std::string content_type;
  int delay_ms = 0;  // before the status line
  // When false, the reply announces the sum of all pieces as its length.
  bool chunked = false;
  std::vector<Piece> body;
  // The number of pieces to send before dropping the connection; without a value the reply runs to
  // its end.
  std::optional<std::size_t> cut_after;
};

// Answers one exact method and path. The responses are used in order and the last one repeats; the
// list is never empty, because the parser refuses that.
struct Route {
  std::string method;
  std::string path;
  std::vector<ScriptedResponse> responses;
  std::size_t served = 0;
};

// The sizes are compared first, so std::equal cannot run past the end of b. The casts matter
// because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "M" is 77, so v is 0x4D0000: the top six bits give 19 (T), the next six give 16 (Q), and padding
// completes "TQ==".
std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One or two bytes are left over; they yield two or three digits, and "=" fills the group up to
  // four.
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Skips white space and refuses data after a "=". Missing padding is accepted, and where names the
// script position in the error.
std::string base64_decode(std::string_view in, const std::string& where) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : in) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const auto pos = kBase64.find(c);
    if (pos == std::string_view::npos || padding)
      throw std::runtime_error(where + ": invalid base64");
    // For "TQ==" acc becomes 19 * 64 + 16 = 1232 with 12 bits held; shifting right by 4 gives 77,
    // "M", and the 4 bits left are dropped. Older bits that stay in acc do no harm, as the mask
    // keeps 8.
    acc = (acc << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Two digits make a byte: "4d" is 4 * 16 + 13 = 77. White space may stand anywhere, and high is -1
// while no first digit is waiting.
std::string hex_decode(std::string_view in, const std::string& where) {
  std::string out;
  int high = -1;
  for (char c : in) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else throw std::runtime_error(where + ": invalid hex digit");
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) throw std::runtime_error(where + ": odd number of hex digits");
  return out;
}

// Makes a misspelt key fail the load, where it would otherwise be ignored and the default quietly
// used.
void only_keys(const json& obj, std::initializer_list<std::string_view> allowed,
               const std::string& where) {
  for (const auto& [key, value] : obj.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      throw std::runtime_error(where + ": unknown key \"" + key + "\"");
  }
}

// A missing key gives the fallback. The upper bound of 3,600,000, an hour when the value is a
// delay, keeps the result well inside int.
int non_negative_int(const json& obj, const char* key, int fallback, const std::string& where) {
  if (!obj.contains(key)) return fallback;
  const auto& v = obj.at(key);
  if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 3'600'000)
    throw std::runtime_error(where + ": \"" + key + "\" must be a non-negative integer");
  return v.get<int>();
}

// A plain string is short for a text piece with no delay, hold or repeat.
Piece parse_piece(const json& p, const std::string& where) {
  if (p.is_string()) return Piece{p.get<std::string>(), 0};
  if (!p.is_object()) throw std::runtime_error(where + ": a piece is a string or an object");
  only_keys(p, {"text", "base64", "hex", "delay_ms", "repeat", "hold"}, where);
  const int forms = int(p.contains("text")) + int(p.contains("base64")) + int(p.contains("hex"));
  if (forms != 1)
    throw std::runtime_error(where + ": a piece has exactly one of text, base64, hex");
  Piece piece;
  piece.delay_ms = non_negative_int(p, "delay_ms", 0, where);
  if (p.contains("hold")) {
    if (!p.at("hold").is_string() || p.at("hold").get<std::string>().empty())
      throw std::runtime_error(where + ": \"hold\" must be a name");
    piece.hold = p.at("hold").get<std::string>();
  }
  for (const char* form : {"text", "base64", "hex"}) {
    if (!p.contains(form)) continue;
    if (!p.at(form).is_string())
      throw std::runtime_error(where + ": \"" + form + "\" must be a string");
    const auto s = p.at(form).get<std::string>();
    piece.bytes = form == std::string_view("text")     ? s
                  : form == std::string_view("base64") ? base64_decode(s, where)
                                                       : hex_decode(s, where);
  }
  if (p.contains("repeat")) {
    const auto& r = p.at("repeat");
    // The JSON parser stores whole numbers without a minus sign as unsigned, so this one test also
    // turns away negatives and fractions.
    if (!r.is_number_unsigned() || r.get<std::uint64_t>() < 1 || r.get<std::uint64_t>() > 64 * 1024 * 1024)
      throw std::runtime_error(where + ": \"repeat\" must be a whole number from 1 to 67108864");
    const auto times = r.get<std::size_t>();
    // Checked before the memory is reserved. Four bytes repeated 67108864 times are exactly 256
    // MiB and pass; five bytes do not.
    if (piece.bytes.size() * times > 256 * 1024 * 1024)
      throw std::runtime_error(where + ": a repeated piece holds 256 MiB at most");
    std::string repeated;
    repeated.reserve(piece.bytes.size() * times);
    for (std::size_t i = 0; i < times; ++i) repeated += piece.bytes;
    piece.bytes = std::move(repeated);
  }
  return piece;
}

ScriptedResponse parse_response(const json& r, const std::string& where) {
  if (!r.is_object()) throw std::runtime_error(where + ": a response is an object");
  only_keys(r, {"status", "headers", "delay_ms", "transfer", "body", "cut_after"}, where);
  ScriptedResponse out;
  out.status = non_negative_int(r, "status", 200, where);
  if (out.status < 100 || out.status > 599)
    throw std::runtime_error(where + ": \"status\" must be between 100 and 599");
  out.delay_ms = non_negative_int(r, "delay_ms", 0, where);
  if (r.contains("headers")) {
    const auto& h = r.at("headers");
    if (!h.is_object()) throw std::runtime_error(where + ": \"headers\" must be an object");
    for (const auto& [name, value] : h.items()) {
      if (!value.is_string())
        throw std::runtime_error(where + ": header \"" + name + "\" must be a string");
      // Kept apart because the library's content-provider calls take the type as an argument of
      // their own; leaving it among the headers too would send it twice.
      if (iequals(name, "Content-Type")) out.content_type = value.get<std::string>();
      else out.headers.emplace_back(name, value.get<std::string>());
    }
  }
  const std::string transfer = r.value("transfer", std::string("length"));
  if (transfer != "length" && transfer != "chunked")
    throw std::runtime_error(where + ": \"transfer\" is \"length\" or \"chunked\"");
  out.chunked = transfer == "chunked";
  if (r.contains("body")) {
    const auto& b = r.at("body");
    if (b.is_string()) {
      out.body.push_back(Piece{b.get<std::string>(), 0});
    } else if (b.is_array()) {
      for (std::size_t i = 0; i < b.size(); ++i)
        out.body.push_back(parse_piece(b[i], where + ".body[" + std::to_string(i) + "]"));
    } else {
      throw std::runtime_error(where + ": \"body\" is a string or a list of pieces");
    }
  }
  if (r.contains("cut_after")) {
    const auto n = static_cast<std::size_t>(non_negative_int(r, "cut_after", 0, where));
    // A cut equal to the number of pieces is allowed for chunked replies: all the data goes out
    // but the closing chunk does not.
    if (n > out.body.size())
      throw std::runtime_error(where + ": \"cut_after\" exceeds the number of pieces");
    if (!out.chunked) {
      std::size_t rest = 0;
      // With pieces of 5 and 3 bytes, a cut after 1 announces 8 bytes and sends 5. A cut after 2
      // would deliver all 8, which the client could not tell from a full reply, so it is refused.
      for (std::size_t i = n; i < out.body.size(); ++i) rest += out.body[i].bytes.size();
      if (rest == 0)
        throw std::runtime_error(where +
                                 ": with \"transfer\": \"length\" a cut needs body bytes after it");
    }
    out.cut_after = n;
  }
  if (out.content_type.empty() && !out.body.empty()) out.content_type = "application/octet-stream";
  return out;
}

// Throws on the first mistake, naming its place as in "routes[0].responses[1]". Callers parse
// first and swap the result in afterwards, so a bad script leaves the loaded routes as they were.
std::vector<Route> parse_script(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("script: not JSON: ") + e.what());
  }
  if (!doc.is_object() || !doc.contains("routes") || !doc.at("routes").is_array())
    throw std::runtime_error("script: expected an object with a \"routes\" list");
  only_keys(doc, {"routes", "comment"}, "script");
  std::vector<Route> routes;
  const auto& list = doc.at("routes");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "routes[" + std::to_string(i) + "]";
    const auto& r = list[i];
    if (!r.is_object()) throw std::runtime_error(where + ": a route is an object");
    only_keys(r, {"method", "path", "responses", "comment"}, where);
    if (!r.contains("method") || !r.at("method").is_string() || !r.contains("path") ||
        !r.at("path").is_string())
      throw std::runtime_error(where + ": \"method\" and \"path\" are required strings");
    // Choosing a response computes size() - 1, which needs at least one entry.
    if (!r.contains("responses") || !r.at("responses").is_array() || r.at("responses").empty())
      throw std::runtime_error(where + ": \"responses\" must be a non-empty list");
    Route route;
    route.method = r.at("method").get<std::string>();
    route.path = r.at("path").get<std::string>();
    for (std::size_t j = 0; j < r.at("responses").size(); ++j)
      route.responses.push_back(
          parse_response(r.at("responses")[j], where + ".responses[" + std::to_string(j) + "]"));
    routes.push_back(std::move(route));
  }
  return routes;
}

// Converts from network byte order. The -1 for other address families equals no real port, so such
// sockets never match.
int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// cpp-httplib 0.11 does not hand the connection's socket to handlers; find it by its two
// ports so waits can notice a client that hangs up.
int find_connection_socket(int local_port, int peer_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this very scan has open.
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        port_of(a) != local_port)
      continue;
    // The length is both input and output, so it is set again after getsockname changed it.
    len = sizeof a;
    // Needing both ports rules out the listening socket, which has no peer, and a client socket in
    // this same process, whose two ports are the other way round.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        port_of(a) != peer_port)
      continue;
    found = static_cast<int>(fd);
    break;
  }
  closedir(dir);
  return found;
}

// How a watched wait ended: the time ran out, the client closed its side, or the server is being
// stopped.
enum class Wait { elapsed, hung_up, stopping };

// The server's worker pool, counting every connection it is handed: cpp-httplib queues each
// accepted connection as one task, before a byte of it is read.
class CountingQueue : public httplib::TaskQueue {
 public:
  // A connection holds one of the 32 workers while it is served, scripted delays and holds
  // included, so more simultaneous connections than that have to queue.
  explicit CountingQueue(std::atomic<std::size_t>& accepted) : accepted_(accepted), pool_(32) {}
  void enqueue(std::function<void()> fn) override {
    ++accepted_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<std::size_t>& accepted_;
  httplib::ThreadPool pool_;
};

}  // namespace

// Shared by the worker threads and the public calls. The mutex guards routes, records with their
// contents, admin_ports and released; accepted and listener_done are atomic because they are used
// without it.
struct FakeServer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Route> routes;
  // Shared pointers let a reply in flight go on updating its record after a reset has emptied this
  // list.
  std::vector<std::shared_ptr<RecordedRequest>> records;
  std::atomic<std::size_t> accepted{0};
  std::set<int> admin_ports;  // peer ports of connections that carried admin requests
  std::set<std::string> released;  // names of held pieces let go

  std::unique_ptr<httplib::Server> server;
  std::string tls_cert, tls_key;  // both set: serve https
  std::thread listener;
  // Lets start() give up early when listening ends at once.
  std::atomic<bool> listener_done{false};
  int port = -1;
  std::string host;
  Clock::time_point started_at = Clock::now();
  // Waits poll the read end. The byte written on stop is never read back, so the pipe stays
  // readable and wakes all of them, including later ones.
  int stop_pipe[2] = {-1, -1};

  // Sleeps for ms while watching the client's socket and the stop signal.
  Wait wait_watching(int fd, int ms) const {
    const auto deadline = Clock::now() + milliseconds(ms);
    for (;;) {
      // Rounds up so that 0.4 ms left still waits 1 ms; rounding down would give 0 and end the
      // wait early.
      auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      // POLLRDHUP reports the client closing its side, while further request data arriving does
      // not end the wait.
      pollfd fds[2] = {{stop_pipe[0], POLLIN, 0}, {fd, POLLRDHUP, 0}};
      // Without a known socket only the pipe is watched, so a stop still ends the wait. A wait of
      // 0 ms still polls once and can notice a hang-up.
      const int n = poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (fds[0].revents) return Wait::stopping;
      if (fd >= 0 && fds[1].revents) return Wait::hung_up;
      if (left == 0 || n < 0) return Wait::elapsed;
    }
  }

  bool is_released(const std::string& name) const {
    std::lock_guard lock(mutex);
    return released.count(name) > 0;
  }

  // Applies the change under the mutex and notifies after letting it go, so a woken waiter can
  // take it at once. The change must not call anything that locks the same mutex.
  template <class F>
  void update(RecordedRequest& rec, F&& change) {
    {
      std::lock_guard lock(mutex);
      change(rec);
    }
    changed.notify_all();
  }

  void handle(const httplib::Request& req, httplib::Response& res);
  void handle_admin(const httplib::Request& req, httplib::Response& res);
  // Takes the mutex itself, so callers must not already hold it.
  json to_json() const;
};

namespace {

// One reply in flight: writes the scripted pieces through cpp-httplib's content provider.
struct Reply {
  // A plain pointer is enough: the FakeServer destructor stops the server and joins its thread
  // before it lets go of the state.
  FakeServer::State* state;
  std::shared_ptr<RecordedRequest> rec;
  ScriptedResponse script;
  // May be -1 when the socket was not found; a hang-up then shows only as a failed write.
  int fd;
  std::size_t next = 0;
  bool started = false;

  // Keeps the first moment noted, and leaves a reply already marked complete alone.
  void closed_early() {
    state->update(*rec, [](RecordedRequest& r) {
      if (!r.completed_at && !r.closed_early_at) r.closed_early_at = Clock::now();
    });
  }

  // Sends at most one piece per call. Returning true lets the library call again if the body is
  // not finished; returning false makes it drop the connection.
  bool send_next(httplib::DataSink& sink) {
    if (!started) {
      started = true;
      state->update(*rec, [](RecordedRequest& r) { r.reply_started_at = Clock::now(); });
    }
    // Tested before the end of the body, so a chunked reply cut after its last piece never reaches
    // sink.done().
    if (script.cut_after && next >= *script.cut_after) return false;
    if (next >= script.body.size()) {  // chunked only: everything sent
      state->update(*rec, [](RecordedRequest& r) { r.completed_at = Clock::now(); });
      sink.done();
      return true;
    }
    const Piece& piece = script.body[next];
    // A held piece waits for its release, still noticing a client that hangs up.
    while (!piece.hold.empty() && !state->is_released(piece.hold)) {
      // A release does not wake this wait; it is seen on the next pass, about 20 ms later at most.
      switch (state->wait_watching(fd, 20)) {
        case Wait::hung_up: closed_early(); return false;
        case Wait::stopping: return false;
        case Wait::elapsed: break;
      }
    }
    // The piece's own delay starts after its release, so the two add up.
    switch (state->wait_watching(fd, piece.delay_ms)) {
      case Wait::hung_up: closed_early(); return false;
      case Wait::stopping: return false;
      case Wait::elapsed: break;
    }
    const bool last = next + 1 == script.body.size();
    // Keeps the last piece before a cut from being counted as the end of a complete reply.
    const bool cut_here = script.cut_after && *script.cut_after == next + 1;
    // Count the piece (and mark the end) before its bytes go out, so a client that reads
    // them and then asks for the records already sees them.
    const bool ends_here = last && !cut_here && !script.chunked;
    state->update(*rec, [&](RecordedRequest& r) {
      r.pieces_sent = next + 1;
      if (ends_here) r.completed_at = Clock::now();
    });
    // Empty pieces are counted but not written, as an empty chunk would end a chunked body.
    if (!piece.bytes.empty() && !sink.write(piece.bytes.data(), piece.bytes.size())) {
      // The piece was counted in advance, so a failed write takes back both the count and the
      // completion time. That reset has to come first, because closed_early() does nothing for a
      // completed record.
      state->update(*rec, [&](RecordedRequest& r) {
        r.pieces_sent = next;
        r.completed_at.reset();
      });
      closed_early();
      return false;
    }
    ++next;
    // Closes a chunked reply together with its last piece, without waiting for another call.
    if (last && !cut_here && script.chunked) {
      state->update(*rec, [](RecordedRequest& r) { r.completed_at = Clock::now(); });
      sink.done();
    }
    return true;
  }

  // Runs from the library's release callback whether the reply succeeded or not, and wakes
  // wait_finished().
  void finished() {
    state->update(*rec, [](RecordedRequest& r) { r.finished = true; });
  }
};

}  // namespace

// Runs on a worker thread. It records the request, picks a response and sets up the reply; pieces
// with bytes are sent by the library after it returns.
void FakeServer::State::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/__fake/", 0) == 0) return handle_admin(req, res);

  auto rec = std::make_shared<RecordedRequest>();
  rec->received_at = Clock::now();
  rec->method = req.method;
  rec->path = req.path;
  // Taken from the raw target, so percent escapes stay as the client sent them.
  if (const auto q = req.target.find('?'); q != std::string::npos) rec->query = req.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds these to the request's headers itself.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    rec->headers.emplace_back(name, value);
  }
  rec->body = req.body;

  std::optional<ScriptedResponse> script;
  {
    // Recording and choosing share one lock, so simultaneous requests get their responses in the
    // same order as their records.
    std::lock_guard lock(mutex);
    records.push_back(rec);
    for (auto& route : routes) {
      if (route.method != req.method || route.path != req.path) continue;
      // With two responses, successive requests get 0, 1, 1, 1. The response is copied, so
      // replacing the script later does not disturb this reply.
      script = route.responses[std::min(route.served, route.responses.size() - 1)];
      ++route.served;
      break;
    }
  }
  changed.notify_all();

  if (!script) {
    res.status = 404;
    res.set_content(json{{"error", "no scripted route for " + req.method + " " + req.path}}.dump(),
                    "application/json");
    // No Reply object exists on this path to mark the record later, so it is closed here.
    update(*rec, [](RecordedRequest& r) {
      r.reply_started_at = r.completed_at = Clock::now();
      r.finished = true;
    });
    return;
  }

  // The reply's bytes must go out exactly as scripted, never compressed by the library.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

  const int fd = find_connection_socket(port, req.remote_port);
  res.status = script->status;
  // Waiting in the handler holds back the status line too, since the library writes it after the
  // handler returns.
  if (script->delay_ms > 0) {
    const Wait w = wait_watching(fd, script->delay_ms);
    if (w != Wait::elapsed) {
      if (w == Wait::hung_up)
        update(*rec, [](RecordedRequest& r) { r.closed_early_at = Clock::now(); });
      // Drop the connection without a proper reply.
      res.set_content_provider(
          1, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) { return false; },
          [this, rec](bool) { update(*rec, [](RecordedRequest& r) { r.finished = true; }); });
      return;
    }
  }
  for (const auto& [name, value] : script->headers) res.set_header(name, value);

  std::size_t total = 0;
  for (const auto& p : script->body) total += p.bytes.size();
  // Nothing is left to write, so no provider is set and the record is completed here.
  if (!script->chunked && total == 0) {
    if (!script->content_type.empty()) res.set_header("Content-Type", script->content_type);
    update(*rec, [](RecordedRequest& r) {
      r.reply_started_at = r.completed_at = Clock::now();
      r.finished = true;
    });
    return;
  }

  // Shared because the provider and the release callback are separate function objects that must
  // see the same progress.
  auto reply = std::make_shared<Reply>(Reply{this, rec, std::move(*script), fd});
  auto release = [reply](bool) { reply->finished(); };
  if (reply->script.chunked) {
    res.set_chunked_content_provider(
        reply->script.content_type,
        [reply](std::size_t, httplib::DataSink& sink) { return reply->send_next(sink); }, release);
  } else {
    // The announced length also counts pieces after a cut, which is what lets the client notice
    // the missing bytes.
    res.set_content_provider(
        total, reply->script.content_type,
        [reply](std::size_t, std::size_t, httplib::DataSink& sink) {
          return reply->send_next(sink);
        },
        release);
  }
}

void FakeServer::State::handle_admin(const httplib::Request& req, httplib::Response& res) {
  auto error = [&](int status, const std::string& text) {
    res.status = status;
    res.set_content(json{{"error", text}}.dump(), "application/json");
  };
  std::size_t admin_connections;
  {
    std::lock_guard lock(mutex);
    // A peer port stands for a connection, so several admin requests over one kept-alive
    // connection count once.
    admin_ports.insert(req.remote_port);
    admin_connections = admin_ports.size();
  }
  if (req.path == "/__fake/connections" && req.method == "GET") {
    const std::size_t all = accepted;
    // With 7 accepted and 2 admin connections, other is 5. The min keeps the unsigned subtraction
    // from wrapping below zero.
    res.set_content(json{{"accepted", all}, {"admin", admin_connections}, {"other", all - std::min(all, admin_connections)}}.dump(),
                    "application/json");
  } else if (req.path == "/__fake/requests" && req.method == "GET") {
    // Recorded bodies can hold bytes that are not UTF-8, on which dump would throw by default;
    // body_base64 still carries them exactly.
    res.set_content(to_json().dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
  } else if (req.path.rfind("/__fake/release/", 0) == 0 && req.method == "POST") {
    std::lock_guard lock(mutex);
    // A name may be released before its piece is reached, and it stays released until this set is
    // cleared.
    released.insert(req.path.substr(std::string_view("/__fake/release/").size()));
    res.status = 204;
  } else if (req.path == "/__fake/reset" && req.method == "POST") {
    std::lock_guard lock(mutex);
    // Routes stay loaded but begin again with their first response. The connection counts are not
    // touched.
    released.clear();
    records.clear();
    for (auto& r : routes) r.served = 0;
    res.status = 204;
  } else if (req.path == "/__fake/script" && (req.method == "PUT" || req.method == "POST")) {
    try {
      // Parsed before the lock is taken, so other requests are not held up and a faulty script
      // answers 400 with the old routes still in place.
      auto parsed = parse_script(req.body);
      std::lock_guard lock(mutex);
      routes = std::move(parsed);
      res.status = 204;
    } catch (const std::exception& e) {
      error(400, e.what());
    }
  } else {
    error(404, "unknown admin request " + req.method + " " + req.path);
  }
}

json FakeServer::State::to_json() const {
  // Times are milliseconds since the server started; a moment that has not happened becomes null.
  auto ms = [this](const std::optional<Clock::time_point>& t) -> json {
    if (!t) return nullptr;
    return std::chrono::duration<double, std::milli>(*t - started_at).count();
  };
  std::lock_guard lock(mutex);
  json out = json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = *records[i];
    json headers = json::object();
    for (const auto& [name, value] : r.headers) {
      auto& slot = headers[lower(name)];
      // Repeated headers are joined under one lower-case name: "X-A: 1" and "x-a: 2" become "x-a"
      // with "1, 2".
      slot = slot.is_string() ? json(slot.get<std::string>() + ", " + value) : json(value);
    }
    out.push_back({
        {"index", i},
        {"method", r.method},
        {"path", r.path},
        {"query", r.query},
        {"headers", headers},
        {"body", r.body},
        {"body_base64", base64_encode(r.body)},
        {"received_ms", ms(r.received_at)},
        {"reply_started_ms", ms(r.reply_started_at)},
        {"pieces_sent", r.pieces_sent},
        {"completed", r.completed()},
        {"completed_ms", ms(r.completed_at)},
        {"closed_early", r.closed_early()},
        {"closed_early_ms", ms(r.closed_early_at)},
        {"finished", r.finished},
    });
  }
  return out;
}

// Gives the first match in any letter case. A missing header and an empty one both return an empty
// string.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

FakeServer::FakeServer() : state_(std::make_shared<State>()) {}

// An earlier explicit stop() does no harm, since a second one returns at once.
FakeServer::~FakeServer() { stop(); }

void FakeServer::load_script_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("script: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  load_script_text(text.str());
}

// May be called while the server runs: requests already matched keep their copied response, and
// later ones see the new routes from their first response.
void FakeServer::load_script_text(std::string_view json_text) {
  auto parsed = parse_script(json_text);
  std::lock_guard lock(state_->mutex);
  state_->routes = std::move(parsed);
}

// Binds to a port the system picks and returns it once the server is accepting. Failures throw,
// and a second start needs a stop() in between.
int FakeServer::start(const std::string& host) {
  auto& st = *state_;
  if (st.server) throw std::runtime_error("fake server: already started");
  // A client hanging up must turn into a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (pipe2(st.stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe failed");

  if (!st.tls_cert.empty()) {
    st.server = std::make_unique<httplib::SSLServer>(st.tls_cert.c_str(), st.tls_key.c_str());
    if (!st.server->is_valid()) {
      // Clearing the server and closing the pipe lets start() be tried again.
      st.server.reset();
      close(st.stop_pipe[0]);
      close(st.stop_pipe[1]);
      throw std::runtime_error("fake server: cannot read the certificate or its key");
    }
  } else {
    st.server = std::make_unique<httplib::Server>();
  }
  auto& svr = *st.server;
  // The library takes ownership of the queue returned here, while the counter stays in the state
  // and outlives it.
  svr.new_task_queue = [&st] { return new CountingQueue(st.accepted); };
  // Sends small pieces at once instead of letting TCP gather them, so the scripted timing shows at
  // the client.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(100);
  const auto handler = [&st](const httplib::Request& req, httplib::Response& res) {
    st.handle(req, res);
  };
  const std::string any = ".*";
  svr.Get(any, handler);
  svr.Post(any, handler);
  svr.Put(any, handler);
  svr.Patch(any, handler);
  svr.Delete(any, handler);
  svr.Options(any, handler);

  st.host = host;
  // Binding happens before the thread starts, so the port is known and a failure can be thrown to
  // the caller.
  st.port = svr.bind_to_any_port(host);
  if (st.port < 0) {
    st.server.reset();
    close(st.stop_pipe[0]);
    close(st.stop_pipe[1]);
    throw std::runtime_error("fake server: cannot bind to " + host);
  }
  st.started_at = Clock::now();
  st.listener_done = false;
  st.listener = std::thread([&st] {
    st.server->listen_after_bind();
    st.listener_done = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Waits five seconds at most, and less when the listener has already ended.
  while (!svr.is_running() && !st.listener_done && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(1));
  if (!svr.is_running()) {
    stop();
    throw std::runtime_error("fake server: did not start listening");
  }
  return st.port;
}

int FakeServer::port() const { return state_->port; }

// Only stores the paths: they are read at the next start(), and a non-empty certificate path is
// what selects https.
void FakeServer::use_tls(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  state_->tls_cert = cert_file.string();
  state_->tls_key = key_file.string();
}

std::string FakeServer::base_url() const {
  return (state_->tls_cert.empty() ? "http://" : "https://") + state_->host + ":" + std::to_string(state_->port);
}

// The order matters: the pipe byte first ends waiting replies, then the server stops and its
// thread is joined, and only then are the pipe ends closed, because workers poll them until that
// point.
void FakeServer::stop() {
  auto& st = *state_;
  if (!st.server) return;
  [[maybe_unused]] auto n = write(st.stop_pipe[1], "x", 1);
  st.server->stop();
  if (st.listener.joinable()) st.listener.join();
  st.server.reset();
  close(st.stop_pipe[0]);
  close(st.stop_pipe[1]);
  st.stop_pipe[0] = st.stop_pipe[1] = -1;
}

std::size_t FakeServer::connections_accepted() const { return state_->accepted; }

// Returns copies made under the lock, so the result does not change while replies go on.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->records) out.push_back(*r);
  return out;
}

// An index with no record yet gives false, the same as a connection that was not closed early.
bool FakeServer::connection_closed_early(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->records.size() && state_->records[index]->closed_early();
}

// May be called before the request has arrived, since the condition checks the index each time it
// is woken. False means the time ran out first.
bool FakeServer::wait_finished(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return index < state_->records.size() && state_->records[index]->finished;
  });
}

// Keeps the routes and starts each at its first response again; record indexes count from 0 once
// more.
void FakeServer::reset() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
  for (auto& r : state_->routes) r.served = 0;
}

nlohmann::json FakeServer::requests_json() const { return state_->to_json(); }

}  // namespace tessellon::fakes
