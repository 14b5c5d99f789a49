/*
 * Checks image editing end to end: decoding a source data URL, wording and normalising the
 * numbers, reading the mode, uploading to ComfyUI, building the node graphs and running a whole
 * edit. Two kinds of loopback server stand in for ComfyUI. RawRecorder keeps raw bytes so that the
 * multipart form can be compared exactly, while the scripted server answers by route and lets a
 * test compare the order of requests. Calls that finish through a callback are turned into plain
 * values with Awaited, whose get() the test reads before asserting. Most tests loop over a table
 * of cases whose expected error is empty when the case should succeed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "commands/args.hpp"
#include "images/image_edit.hpp"
#include "images/images_fixture.hpp"
#include "net/base64.hpp"

using namespace images_test;

namespace {

// Used as input only: a NaN compares unequal even to itself, so it could not serve as an expected
// value in EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Read during static initialisation, before any test body runs. TESSELLON_FIXTURES_DIR has to be a
// string literal, because it is joined to the path by literal concatenation.
const std::string kPng = read_file(TESSELLON_FIXTURES_DIR "/pictures/comfy-768x512.png");
const std::string kMask = read_file(TESSELLON_FIXTURES_DIR "/pictures/mask-64x48.png");
// Must stay below kPng: namespace-scope objects in one source file are initialised in the order
// they are declared, so moving this up would encode a string that is not built yet.
const std::string kPngUrl = "data:image/png;base64," + net::base64_encode(kPng);
const std::string kMaskUrl = "data:image/png;base64," + net::base64_encode(kMask);

// One part of a recorded multipart/form-data body.
struct Part {
  std::string headers;
  std::string content;
};

// One request as it came over the wire.
struct RawRequest {
  std::string head;  // request line and headers
  std::string body;
  // Looks a header up without regard to case and returns its value in the original case, or ""
  // when it is absent. The search runs on a lowered copy of the same length, so a position found
  // there is valid in head too.
  std::string header(const std::string& name) const {
    std::string lower_head = head;
    for (char& ch : lower_head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The leading CRLF ties the match to the start of a header line, so "Type:" cannot match
    // inside "Content-Type:", and the request line, which has no CRLF before it, is never taken
    // for a header.
    std::string key = "\r\n" + name + ":";
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto at = lower_head.find(key);
    if (at == std::string::npos) return "";
    const auto start = head.find_first_not_of(' ', at + key.size());
    // The closing CRLF is found even for the last header, because serve() keeps that header's own
    // line end when it cuts head. An empty value gives an empty string.
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// A loopback server that keeps each request's exact bytes (the scripted stand-in hands
// multipart bodies to its form parser) and answers each with the next scripted reply, the
// way ComfyUI's /upload/image does: JSON, then the connection closed.
class RawRecorder {
 public:
  // Needs at least one reply, since serve() indexes with size() - 1. Once the constructor returns,
  // the socket is already listening, so a client may connect at once and wait in the queue until
  // the thread accepts it.
  explicit RawRecorder(std::vector<std::pair<int, std::string>> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one. That keeps test programs
    // running side by side from fighting over a fixed port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // After bind, getsockname overwrites addr with the port that was really assigned. It comes in
    // network byte order, hence the ntohs below.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Started in the body rather than the initialiser list: mu_ and requests_ are declared after
    // thread_, and serve() uses both, so they must exist before the thread runs.
    thread_ = std::thread([this] { serve(); });
  }
  // Ends the thread even if no client ever connected. The shutdown makes a blocked accept fail, on
  // which serve() returns; close alone would not wake it on Linux. The join must come before the
  // members go, as serve() uses them and destroying a joinable std::thread terminates the program.
  ~RawRecorder() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  const std::string& base() const { return base_; }
  // Returns a copy made under the lock, so a test can index it freely while the server thread may
  // still be appending.
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Handles one connection at a time and one request per connection, on thread_. The loop has no
  // end condition of its own; it leaves when accept fails.
  void serve() {
    for (std::size_t served = 0;; ++served) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      RawRequest request;
      std::string data;
      char buf[65536];
      // Total size of the request in bytes, npos until the blank line after the headers has
      // arrived. TCP may split the request anywhere, so the size cannot be worked out from the
      // first read.
      std::size_t want = std::string::npos;
      while (want == std::string::npos || data.size() < want) {
        const auto n = ::recv(client, buf, sizeof buf, 0);
        // The peer closed or the read failed. What has arrived is still recorded, so a cut-off
        // request shows up with a short body, or with empty head and body if the headers never
        // finished.
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        const auto end = data.find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
          // Keeps the CRLF that ends the last header but not the blank line's own, which is what
          // header() relies on to find the end of a value.
          request.head = data.substr(0, end + 2);
          // The "0" in front makes a missing Content-Length count as zero instead of making stoul
          // throw: "" becomes "0", and "37" becomes "037", still 37 because stoul reads base 10 by
          // default. With end at 200 and a length of 37, want is 241.
          want = end + 4 + std::stoul("0" + request.header("Content-Length"));
        }
      }
      // head stops two bytes short of the body, as it lacks the blank line's CRLF: with end at 200
      // it is 202 bytes long and the body starts at 204.
      if (want != std::string::npos) request.body = data.substr(request.head.size() + 2);
      {
        // Recorded before the answer goes out, so a test that has received its reply is sure to
        // find the request in requests(). The inner scope drops the lock before the send.
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      // The last reply is repeated once the script runs out: with two replies, requests 0 and 1
      // get their own and request 2 gets the second again. replies_ is not changed after
      // construction, so it is read without the lock.
      const auto& [status, body] = replies_[std::min(served, replies_.size() - 1)];
      // The reason phrase is a bare X. The upload test still expects "500 Internal Server Error",
      // so the client's wording has to come from the status code, not from this line.
      const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                 " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::vector<std::pair<int, std::string>> replies_;
  int fd_ = -1;
  std::string base_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<RawRequest> requests_;
};

// Splits a multipart body into its parts, in order, without decoding anything, so tests can
// compare headers and content byte for byte. Gives an empty list if the request is not
// multipart/form-data or names no boundary.
std::vector<Part> form_parts(const RawRequest& request) {
  const std::string type = request.header("Content-Type");
  const auto at = type.find("boundary=");
  if (!type.starts_with("multipart/form-data") || at == std::string::npos) return {};
  // The 9 is the length of "boundary=". The rest of the header is taken as the boundary, so it has
  // to be the last parameter and unquoted. In the body each boundary is preceded by two more
  // dashes.
  const std::string delimiter = "--" + type.substr(at + 9);
  std::vector<Part> parts;
  std::size_t pos = request.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // The closing delimiter carries two dashes after the boundary, where the others have a line
    // end.
    if (request.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const auto blank = request.body.find("\r\n\r\n", pos);
    // The CRLF before a delimiter belongs to the delimiter, not to the content. Searching for both
    // together leaves it out, so a part holding "true" reads back as exactly those four
    // characters.
    const auto next = request.body.find("\r\n" + delimiter, blank);
    parts.push_back({request.body.substr(pos, blank - pos), request.body.substr(blank + 4, next - blank - 4)});
    // Lands on the delimiter just found, two bytes past next, and the loop steps over it.
    pos = request.body.find(delimiter, next);
  }
  return parts;
}

// The subfolder is json rather than a string so that a caller can also script one that is not
// text.
json upload_reply(const std::string& name, const json& subfolder = "") {
  return reply(200, {{"name", name}, {"subfolder", subfolder}, {"type", "input"}});
}

// Turns the callback interface into a return value: either where ComfyUI stored the image, or an
// error sentence.
std::variant<StoredImage, std::string> upload(const ComfyClient& client, const DecodedImage& image, const char* base) {
  Awaited<std::variant<StoredImage, std::string>> done;
  upload_image_to_comfy(client, image, base, done.callback());
  return done.get();
}

// Flattens both outcomes to one string so that a table can hold either. The "ref:" prefix keeps a
// stored name from passing as an error sentence, and the other way round.
std::string reference_or_error(const std::variant<StoredImage, std::string>& outcome) {
  if (auto* stored = std::get_if<StoredImage>(&outcome)) return "ref:" + stored->reference;
  return std::get<std::string>(outcome);
}

// Nested the way ComfyUI's /object_info describes a node: a required input is an array whose first
// element is the list of choices and whose second is an options object.
json info_reply(const json& names) {
  return reply(200, {{"CheckpointLoaderSimple", {{"input", {{"required", {{"ckpt_name", json::array({names, json::object()})}}}}}}}});
}

// A server for a whole edit: uploads, the listing, the queue, one history answer, the picture.
std::string edit_script(const json& checkpoints) {
  // The upload route has a single reply, so the source and the mask of an inpaint both come back
  // as tessellon-source.png. The /object_info route always lists nothing, so an empty checkpoints
  // argument leaves the edit with no model at all.
  return script_of({route("POST", "/upload/image", json::array({upload_reply("tessellon-source.png")})),
                    route("GET", "/models/checkpoints", json::array({reply(200, checkpoints)})),
                    route("GET", "/object_info/CheckpointLoaderSimple", json::array({info_reply(json::array())})),
                    route("POST", "/prompt", json::array({reply(200, {{"prompt_id", kPromptId}, {"number", 1}, {"node_errors", json::object()}})})),
                    route("GET", std::string("/history/") + kPromptId,
                          json::array({reply(200, {{kPromptId, history_entry("tessellon-edit_00001_.png")}})})),
                    route("GET", "/view", json::array({picture_reply(kPng)}))});
}

// Only the paths, in the order they were received, which is what the ordering tests compare.
std::vector<std::string> paths_of(const tessellon::fakes::FakeServer& server) {
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  return paths;
}

}  // namespace

TEST(EditImageData, DataUrlsTheEditorAccepts) {
  // Several rows sit on a boundary. ";base6" is one character shorter than the suffix looked for,
  // so a suffix check must allow for a header that is too short. In "QR==" the R is 17, binary
  // 010001, and its low four bits belong to no byte, so they must be zero; Q, 010000, passes. A
  // doubled ";base64" is removed entirely from the type.
  struct Case {
    const char* name;
    std::string url;
    std::string error;  // "" when accepted
    std::string mime = "";
  } cases[] = {
      {"a PNG", kPngUrl, "", "image/png"},
      {"an empty text", "", "That is not an image this app produced."},
      {"a scheme in capitals", "DATA:image/png;base64,AAAA", "That is not an image this app produced."},
      {"a web address", "https://example.org/a.png", "That is not an image this app produced."},
      {"no comma", "data:image/png;base64AAAA", "That image is malformed."},
      {"no ;base64", "data:image/png,AAAA", "Only base64 image data can be edited."},
      {"a header shorter than ;base64 itself", "data:;base6,AAAA", "Only base64 image data can be edited."},
      {"text/plain", "data:text/plain;base64,QQ==", "That attachment is not an image."},
      {"a media type in capitals", "data:IMAGE/PNG;base64,QQ==", "That attachment is not an image."},
      {"only ;base64", "data:;base64,QQ==", "That attachment is not an image."},
      {"an empty payload", "data:image/png;base64,", "That image is empty."},
      {"a payload of spaces", "data:image/png;base64,   ", "That image is empty."},
      {"the final = missing", "data:image/png;base64,QQ=", "That image could not be read."},
      {"a line break inside", "data:image/png;base64,QUJD\nREVG", "That image could not be read."},
      {"stray bits in the last character", "data:image/png;base64,QR==", "That image could not be read."},
      {"the URL-safe alphabet", "data:image/png;base64,-_-_", "That image could not be read."},
      {"spaces and line breaks at the ends", "data:image/png;base64, \nQUJD\r\n ", "", "image/png"},
      {";base64 twice", "data:image/gif;base64;base64,QUJD", "", "image/gif"},
      {"a parameter stays part of the type", "data:image/png;name=a.png;base64,QUJD", "", "image/png;name=a.png"},
  };
  for (const auto& c : cases) {
    auto outcome = check_edit_image_data(c.url);
    if (c.error.empty()) {
      // The message may read the string alternative without harm, since gtest evaluates what is
      // streamed only when the assertion fails, and then the outcome does hold the error.
      ASSERT_TRUE(std::holds_alternative<DecodedImage>(outcome)) << c.name << ": " << std::get<std::string>(outcome);
      EXPECT_EQ(std::get<DecodedImage>(outcome).mime, c.mime) << c.name;
      EXPECT_FALSE(std::get<DecodedImage>(outcome).bytes.empty()) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.name;
      EXPECT_EQ(std::get<std::string>(outcome), c.error) << c.name;
    }
  }
  // The loop only asks for bytes that are not empty; this checks that a real picture survives
  // decoding unchanged.
  EXPECT_EQ(std::get<DecodedImage>(check_edit_image_data(kPngUrl)).bytes, kPng);
}

TEST(EditDescriptions, SentencesByModeAndNumbers) {
  const std::string most = "Redraws the whole image towards your description, keeping most of the original.";
  const std::string detail = "Redraws the whole image towards your description, keeping the composition but redrawing the detail.";
  const std::string layout = "Redraws the whole image towards your description, keeping little more than the layout.";
  const std::string inpaint = "Redraws only what you painted over. Everything outside the mask is left alone.";
  // Takes the factor as text so that its formatting is pinned too: one decimal is expected even
  // for whole numbers, so 3 must read "3.0".
  auto upscale = [](const char* f) {
    return std::string("Enlarges by ") + f +
           "\u00d7 using plain resampling. Nothing is invented \u2014 it will not add detail that was not there.";
  };
  // For edit the factor plays no part, for upscale the strength plays none, and for inpaint
  // neither does, which is why NaN in both still gives the plain sentence. Out-of-range numbers
  // are pulled in before the sentence is chosen: a factor of 10 reads "4.0".
  struct Case { EditMode mode; double strength; double factor; std::string sentence; } cases[] = {
      {EditMode::edit, 0, 2, most},
      {EditMode::edit, -3, 2, most},
      {EditMode::edit, 0.3499, 2, most},
      {EditMode::edit, 0.35, 2, detail},  // the boundary belongs to the middle phrase
      {EditMode::edit, 0.6999, 2, detail},
      {EditMode::edit, 0.7, 2, layout},
      {EditMode::edit, 1, 2, layout},
      {EditMode::edit, 100, 2, layout},
      {EditMode::edit, kNaN, 2, detail},   // not finite: 0.55
      {EditMode::edit, -kInf, 2, detail},
      {EditMode::inpaint, kNaN, kNaN, inpaint},
      {EditMode::inpaint, 0.9, 4, inpaint},
      {EditMode::upscale, 0.5, 1, upscale("1.5")},
      {EditMode::upscale, 0.5, 10, upscale("4.0")},
      {EditMode::upscale, 0.5, kInf, upscale("2.0")},  // infinity is not finite: 2.0, not 4.0
      {EditMode::upscale, 0.5, 3, upscale("3.0")},
      {EditMode::upscale, 0.5, 3.5, upscale("3.5")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_image_edit(c.mode, c.strength, c.factor), c.sentence) << c.strength << " " << c.factor;

  // The command, with the numbers as the page sends them (integers too).
  commands::Args args;
  args.set("mode", std::string("upscale"));
  args.set("strength", 0.5);
  args.set("factor", 2.0);
  // The temporary Data lives until the end of this statement, which is enough because the command
  // hands back its result directly rather than through a callback.
  auto result = describe_image_edit_command(*Data().app, args);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value, upscale("2.0"));
}

TEST(EditDescriptions, Normalisation) {
  // One input goes through both functions. Strength is held to 0.05 to 0.95 and factor to 1.5 to
  // 4.0, so 2 gives 0.95 and 2. Values that are not finite take the defaults before any clamping:
  // plus infinity gives 0.55, not 0.95.
  struct Case { double in, strength, factor; } cases[] = {
      {0.01, 0.05, 1.5}, {2, 0.95, 2}, {8, 0.95, 4.0}, {1, 0.95, 1.5}, {kNaN, 0.55, 2.0}, {kInf, 0.55, 2.0}, {-kInf, 0.55, 2.0}, {0.5, 0.5, 1.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalised_strength(c.in), c.strength) << c.in;
    EXPECT_EQ(normalised_factor(c.in), c.factor) << c.in;
  }
}

TEST(EditModes, TheModeReaderForms) {
  // A mode may arrive as a bare string or as an object with one key whose value is null. Names are
  // case-sensitive. The error texts are compared whole, including the command and argument named
  // in them.
  struct Case { json mode; std::string error; } cases[] = {
      {"edit", ""},
      {"inpaint", ""},
      {{{"upscale", nullptr}}, ""},  // the one-member object whose value is null
      {"Edit", "invalid args `mode` for command `edit_image`: unknown variant `Edit`, expected one of `edit`, `inpaint`, `upscale`"},
      {"restyle", "invalid args `mode` for command `edit_image`: unknown variant `restyle`, expected one of `edit`, `inpaint`, `upscale`"},
      {{{"restyle", nullptr}}, "invalid args `mode` for command `edit_image`: unknown variant `restyle`, expected one of `edit`, `inpaint`, `upscale`"},
      {{{"edit", 1}}, "invalid args `mode` for command `edit_image`: invalid type: integer `1`, expected unit"},
      {json::object(), "invalid args `mode` for command `edit_image`: invalid value: map, expected a map with a single key"},
      {{{"edit", nullptr}, {"upscale", nullptr}},
       "invalid args `mode` for command `edit_image`: invalid value: map, expected a map with a single key"},
      {3, "invalid args `mode` for command `edit_image`: invalid type: integer `3`, expected one of `edit`, `inpaint`, `upscale`"},
      {nullptr, "invalid args `mode` for command `edit_image`: invalid type: null, expected one of `edit`, `inpaint`, `upscale`"},
  };
  for (const auto& c : cases) {
    auto read = commands::read_args("edit_image", {commands::arg("mode", commands::ArgKind::EditMode)}, {{"mode", c.mode}}, nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<commands::Args>(read)) << c.mode.dump() << ": " << std::get<std::string>(read);
      // Whichever form came in, the reader must leave a plain name that edit_mode_named knows.
      EXPECT_TRUE(edit_mode_named(std::get<commands::Args>(read).text("mode"))) << c.mode.dump();
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.mode.dump();
      EXPECT_EQ(std::get<std::string>(read), c.error) << c.mode.dump();
    }
  }
  // An absent key is a different failure from a null value: the null row above complains of the
  // type, this one of the missing key.
  auto missing = commands::read_args("edit_image", {commands::arg("mode", commands::ArgKind::EditMode)}, json::object(), nullptr);
  EXPECT_EQ(std::get<std::string>(missing), "invalid args `mode` for command `edit_image`: command edit_image missing required key mode");
}

TEST(ImageUpload, TheFormAndTheStoredName) {
  auto answer = [](const json& body) { return body.dump(); };
  const std::string stored = answer({{"name", "tessellon-source.png"}, {"subfolder", ""}, {"type", "input"}});
  struct Case {
    const char* name;
    DecodedImage image;
    const char* base;
    int status;
    std::string body;
    // A prefix, not the whole text: the reply that is not JSON is only checked up to "The reply
    // from ".
    std::string outcome;
    // The name sent, made from the base and the media type: .jpg for image/jpeg, .webp for
    // image/webp and .png for the other types here. It is independent of outcome, which follows
    // the server's answer: tessellon-source.png is sent in the subfolder case, yet the reference
    // is pasted/a.png.
    std::string file_name;
  } cases[] = {
      {"a PNG", {kPng, "image/png"}, "tessellon-source", 200, stored, "ref:tessellon-source.png", "tessellon-source.png"},
      {"a JPEG", {"jpeg bytes", "image/jpeg"}, "tessellon-source", 200, answer({{"name", "tessellon-source.jpg"}}),
       "ref:tessellon-source.jpg", "tessellon-source.jpg"},
      {"a GIF keeps its type but is named .png", {"gif", "image/gif"}, "tessellon-source", 200, stored, "ref:tessellon-source.png",
       "tessellon-source.png"},
      {"image/jpg is not image/jpeg", {"j", "image/jpg"}, "tessellon-source", 200, stored, "ref:tessellon-source.png",
       "tessellon-source.png"},
      {"webp, as the mask", {"w", "image/webp"}, "tessellon-mask", 200, answer({{"name", "tessellon-mask.webp"}}),
       "ref:tessellon-mask.webp", "tessellon-mask.webp"},
      {"a subfolder", {"a", "image/png"}, "tessellon-source", 200, answer({{"name", "a.png"}, {"subfolder", "pasted"}}),
       "ref:pasted/a.png", "tessellon-source.png"},
      {"a subfolder that is not text", {"a", "image/png"}, "tessellon-source", 200, answer({{"name", "a.png"}, {"subfolder", 5}}),
       "ref:a.png", "tessellon-source.png"},
      {"no subfolder at all", {"a", "image/png"}, "tessellon-source", 200, answer({{"name", "b.png"}}), "ref:b.png",
       "tessellon-source.png"},
      {"a subfolder but no name", {"a", "image/png"}, "tessellon-source", 200, answer({{"subfolder", "x"}}),
       "ComfyUI did not say where it stored the image.", "tessellon-source.png"},
      {"a name that is null", {"a", "image/png"}, "tessellon-source", 200, answer({{"name", nullptr}}),
       "ComfyUI did not say where it stored the image.", "tessellon-source.png"},
      {"a reply that is not JSON", {"a", "image/png"}, "tessellon-source", 200, "stored", "The reply from ", "tessellon-source.png"},
      {"a server error", {"a", "image/png"}, "tessellon-source", 500, answer({{"error", "x"}}),
       "ComfyUI rejected the image (500 Internal Server Error).", "tessellon-source.png"},
      {"too large", {"a", "image/png"}, "tessellon-source", 413, answer({{"error", "x"}}),
       "ComfyUI rejected the image (413 Content Too Large).", "tessellon-source.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so the count of one below covers this upload alone.
    RawRecorder server({{c.status, c.body}});
    const std::string outcome =
        reference_or_error(upload(comfy_http_client(net::Engine::shared(), server.base()), c.image, c.base));
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].head.starts_with("POST /upload/image HTTP/1.1\r\n")) << recorded[0].head;
    auto parts = form_parts(recorded[0]);
    ASSERT_EQ(parts.size(), 2u) << recorded[0].head << recorded[0].body;
    // Compared as a whole, so an extra header, another order or a changed media type fails. The
    // type is sent as given even where the file name says .png, as for the GIF.
    EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"image\"; filename=\"" + c.file_name +
                                    "\"\r\nContent-Type: " + c.image.mime);
    EXPECT_EQ(parts[0].content, c.image.bytes);
    EXPECT_EQ(parts[1].headers, "Content-Disposition: form-data; name=\"overwrite\"");
    EXPECT_EQ(parts[1].content, "true");
  }

  // Nothing listening: the connection text.
  const std::string refused = reference_or_error(
      upload(comfy_http_client(net::Engine::shared(), refused_address()), {"a", "image/png"}, "tessellon-source"));
  EXPECT_TRUE(refused.starts_with("Could not send the image to ComfyUI: ")) << refused;

  // A media type the header check refuses: its refusal, and nothing sent.
  RawRecorder server({{200, stored}});
  // Written out as it stands, the line break in this type would end the part's Content-Type line
  // and begin another header.
  EXPECT_EQ(reference_or_error(upload(comfy_http_client(net::Engine::shared(), server.base()),
                                      {"a", "image/png\r\nX-Injected: 1"}, "tessellon-source")),
            "A form part's content type holds a control character, so the request was not sent.");
  EXPECT_TRUE(server.requests().empty());
}

TEST(EditGraphs, ByteForByte) {
  // Nodes the edit and inpaint graphs share. Keys are dumped in text order, not numeric, so "10"
  // to "13" come before "3" and "9" is last; the expected strings are put together in that order.
  // A link is a node id and an output index, so ["4",1] is the loader's second output, the CLIP
  // model.
  const std::string common =
      R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"m.safetensors"}},)"
      R"("6":{"class_type":"CLIPTextEncode","inputs":{"clip":["4",1],"text":"a red roof"}},)"
      R"("7":{"class_type":"CLIPTextEncode","inputs":{"clip":["4",1],"text":"blurry, watermark, low quality, distorted"}},)"
      R"("8":{"class_type":"VAEDecode","inputs":{"samples":["3",0],"vae":["4",2]}},)";
  // The sampler node is cut in two around denoise, the one value in it that differs between the
  // two graphs.
  const std::string sampler_head =
      R"("3":{"class_type":"KSampler","inputs":{"cfg":1.4,"denoise":)";
  const std::string sampler_tail =
      R"(,"latent_image":["10",0],"model":["4",0],"negative":["7",0],"positive":["6",0],"sampler_name":"euler","scheduler":"normal","seed":42,"steps":4}},)";

  EXPECT_EQ(build_edit_workflow("m.safetensors", "a red roof", "tessellon-source.png", 0.6, 4, 1.4, 42).dump(),
            R"({"10":{"class_type":"VAEEncode","inputs":{"pixels":["11",0],"vae":["4",2]}},)"
            R"("11":{"class_type":"LoadImage","inputs":{"image":"tessellon-source.png"}},)" +
                sampler_head + "0.6" + sampler_tail + common +
                R"("9":{"class_type":"SaveImage","inputs":{"filename_prefix":"tessellon-edit","images":["8",0]}}})");

  // The mask is loaded by node 13, turned into a mask from its red channel by node 12 and joined
  // to the picture in node 10. The builder takes no strength; denoise is fixed at 1.0.
  EXPECT_EQ(build_inpaint_workflow("m.safetensors", "a red roof", "tessellon-source.png", "pasted/tessellon-mask.png", 4, 1.4, 42).dump(),
            R"({"10":{"class_type":"VAEEncodeForInpaint","inputs":{"grow_mask_by":6,"mask":["12",0],"pixels":["11",0],"vae":["4",2]}},)"
            R"("11":{"class_type":"LoadImage","inputs":{"image":"tessellon-source.png"}},)"
            R"("12":{"class_type":"ImageToMask","inputs":{"channel":"red","image":["13",0]}},)"
            R"("13":{"class_type":"LoadImage","inputs":{"image":"pasted/tessellon-mask.png"}},)" +
                sampler_head + "1.0" + sampler_tail + common +
                R"("9":{"class_type":"SaveImage","inputs":{"filename_prefix":"tessellon-inpaint","images":["8",0]}}})");

  // No checkpoint, prompt or sampler nodes: the picture goes from loading through scaling to
  // saving. The integer 3 is expected as 3.0, since the factor is a double by the time it is
  // dumped.
  EXPECT_EQ(build_upscale_workflow("tessellon-source.png", 3).dump(),
            R"({"11":{"class_type":"LoadImage","inputs":{"image":"tessellon-source.png"}},)"
            R"("14":{"class_type":"ImageScaleBy","inputs":{"image":["11",0],"scale_by":3.0,"upscale_method":"lanczos"}},)"
            R"("9":{"class_type":"SaveImage","inputs":{"filename_prefix":"tessellon-upscale","images":["14",0]}}})");

  // The numbers are normalised on the way in.
  struct Case { double strength, denoise, factor, scale; } cases[] = {{0.01, 0.05, 1, 1.5}, {2, 0.95, 8, 4.0}, {kNaN, 0.55, kNaN, 2.0}};
  for (const auto& c : cases) {
    // Reading the value back as a double also shows that NaN was replaced: the JSON library would
    // write a NaN out as null.
    EXPECT_EQ(build_edit_workflow("m", "p", "s", c.strength, 4, 1.0, 1)["3"]["inputs"]["denoise"].get<double>(), c.denoise);
    EXPECT_EQ(build_upscale_workflow("s", c.factor)["14"]["inputs"]["scale_by"].get<double>(), c.scale);
  }
}

TEST(EditImage, ModesAndTheOrderOfTheirFailures) {
  const json some = json::array({"sd_xl_turbo_1.0_fp16.safetensors"});
  const json none = json::array();
  // The rows fix the order of checks: back end, source picture, upload, checkpoint listing, then
  // mask. The row without checkpoints also lacks a mask, and the checkpoint error is the one
  // expected. The /object_info request appears only where the first listing came back empty.
  struct Case {
    const char* name;
    std::string backend;
    EditRequest request;
    std::optional<json> checkpoints;  // none: nothing listens
    std::string outcome;              // "" for a picture
    std::vector<std::string> paths;   // the requests made, in order
    std::string checkpoint = "";
  } cases[] = {
      {"no local back end: nothing is read or sent", "mermaid-wiki", {EditMode::edit, "p", "not a picture", std::nullopt, 0.5, 2},
       some, std::string(kNoLocalImageBackend), {}},
      {"a source that is not a data URL: nothing uploaded", "sdxl-turbo", {EditMode::edit, "p", "https://x/a.png", std::nullopt, 0.5, 2},
       some, "That is not an image this app produced.", {}},
      {"upscale needs no checkpoint", "sdxl-turbo", {EditMode::upscale, "ignored", kPngUrl, "not a mask", kNaN, 8},
       none, "", {"/upload/image", "/prompt", "/history/6d5b1c1e-8a2f-4f7e-9b7c-2f4a1e0c9d11", "/view"}},
      {"edit ignores a mask that is not a data URL", "sdxl-turbo", {EditMode::edit, "roof", kPngUrl, "not a mask", 0.4, 2},
       some, "", {"/upload/image", "/models/checkpoints", "/prompt", "/history/6d5b1c1e-8a2f-4f7e-9b7c-2f4a1e0c9d11", "/view"},
       "sd_xl_turbo_1.0_fp16.safetensors"},
      {"inpaint without a mask fails after the upload and the listing", "sdxl-turbo",
       {EditMode::inpaint, "roof", kPngUrl, std::nullopt, 0.4, 2}, some, "Paint over the part you want changed first.",
       {"/upload/image", "/models/checkpoints"}},
      {"inpaint without checkpoints", "sdxl-turbo", {EditMode::inpaint, "roof", kPngUrl, std::nullopt, 0.4, 2}, none,
       "ComfyUI has no checkpoints loaded.", {"/upload/image", "/models/checkpoints", "/object_info/CheckpointLoaderSimple"}},
      {"inpaint with a mask that is not a picture", "sdxl-turbo", {EditMode::inpaint, "roof", kPngUrl, "data:text/plain;base64,QQ==", 0.4, 2},
       some, "That attachment is not an image.", {"/upload/image", "/models/checkpoints"}},
      {"inpaint uploads the mask second", "sdxl-turbo", {EditMode::inpaint, "roof", kPngUrl, kMaskUrl, 0.4, 2}, some, "",
       {"/upload/image", "/models/checkpoints", "/upload/image", "/prompt", "/history/6d5b1c1e-8a2f-4f7e-9b7c-2f4a1e0c9d11", "/view"},
       "sd_xl_turbo_1.0_fp16.safetensors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data data;
    // Runs even for the cases that should send nothing, so that a stray request would show up in
    // paths_of.
    auto& server = stand_in(edit_script(c.checkpoints.value_or(json::array())));
    Awaited<ImageOutcome> outcome;
    edit_image(*data.app, client_of(server), c.backend, c.request, outcome.callback());
    auto result = outcome.get();
    // For a case that should succeed, error_of is expected to give "(a picture)", so an unexpected
    // error prints its own text here.
    EXPECT_EQ(error_of(result), c.outcome.empty() ? "(a picture)" : c.outcome);
    EXPECT_EQ(paths_of(server), c.paths);
    if (auto* image = std::get_if<ComfyImage>(&result)) {
      EXPECT_EQ(image->checkpoint, c.checkpoint);
      EXPECT_EQ(image->backend, "sdxl-turbo");
      EXPECT_TRUE(image->filePath);
      EXPECT_NE(data.rows().find("|comfy|1"), std::string::npos);
    }
    if (c.request.mode == EditMode::inpaint && c.outcome.empty()) {
      auto recorded = server.requests();
      // Index 3 is the /prompt request: source upload, listing and mask upload come before it.
      const json graph = json::parse(recorded[3].body)["prompt"];
      EXPECT_EQ(graph["13"]["inputs"]["image"], "tessellon-source.png");  // the stand-in names every upload so
      // The request asked for a strength of 0.4, which inpainting does not use.
      EXPECT_EQ(graph["3"]["inputs"]["denoise"], 1.0);
    }
    if (c.request.mode == EditMode::upscale && c.outcome.empty()) {
      // Index 1, since upscaling goes straight from its one upload to /prompt. The factor of 8
      // asked for must arrive as 4.0.
      const json graph = json::parse(server.requests()[1].body)["prompt"];
      EXPECT_EQ(graph["14"]["inputs"]["scale_by"], 4.0);
    }
  }

  // A stopped server: the upload's text, before any listing.
  Data data;
  Awaited<ImageOutcome> outcome;
  // The mask is missing here as well, but the upload comes first, so its failure is the one
  // reported.
  edit_image(*data.app, comfy_http_client(net::Engine::shared(), refused_address()), "sdxl-turbo",
             {EditMode::inpaint, "roof", kPngUrl, std::nullopt, 0.4, 2}, outcome.callback());
  EXPECT_TRUE(error_of(outcome.get()).starts_with("Could not send the image to ComfyUI: "));
}

// Two edits through the command: the second uploads only after the first has finished.
TEST(EditImage, EditsRunOneAfterTheOther) {
  auto& server = extra_stand_in(0, edit_script(json::array({"sd_xl_turbo_1.0_fp16.safetensors"})));
  // The command takes no client, unlike edit_image, so it is pointed at this server through the
  // environment. The variable must be set before the first command runs; the assertion after it
  // confirms that comfy_base() picks it up.
  ASSERT_EQ(::setenv("TESSELLON_ENDPOINT_COMFYUI", server.base_url().c_str(), 1), 0);
  ASSERT_EQ(comfy_base(), server.base_url());
  Data data;
  auto args_for = [](const char* mode) {
    commands::Args args;
    args.set("mode", std::string(mode));
    args.set("prompt", std::string("a red roof"));
    args.set("imageUrl", kPngUrl);
    // The empty alternative stands for no mask; neither of the two modes used here needs one.
    args.set("maskUrl", std::monostate{});
    args.set("strength", 0.5);
    args.set("factor", 2.0);
    return args;
  };
  // The callbacks hold references to these two, so both must outlive the edits. The get() calls
  // below wait for each result before the test can end normally.
  Awaited<host::CommandResult> first, second;
  edit_image_command(*data.app, args_for("edit"), [&](const host::CommandResult& r) { first.promise.set_value(r); });
  // Issued without waiting for the first, so that the two edits could overlap if nothing kept them
  // apart.
  edit_image_command(*data.app, args_for("upscale"), [&](const host::CommandResult& r) { second.promise.set_value(r); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(a.value["checkpoint"], "sd_xl_turbo_1.0_fp16.safetensors");
  // Upscaling uses no model, so its checkpoint is empty.
  EXPECT_EQ(b.value["checkpoint"], "");
  const std::string history = std::string("/history/") + kPromptId;
  // The first edit's five requests, then the upscale's four. If the edits overlapped, the second
  // upload would appear before the first /view.
  EXPECT_EQ(paths_of(server), (std::vector<std::string>{"/upload/image", "/models/checkpoints", "/prompt", history, "/view",
                                                       "/upload/image", "/prompt", history, "/view"}));
}
