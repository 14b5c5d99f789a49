/*
 * Checks questions about a picture from the raw image text to the answer. The first tests cover
 * how the media type is recognised and how a data URL is taken apart; the next ones compare the
 * built request, or the refusal, for each provider without any network. The last ones send real
 * requests to a local scripted server and compare the answer, the recorded body and the error
 * texts. The same three wire formats run through all of this: chat completions, Anthropic messages
 * and Ollama generate.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <variant>

#include "ai/inference/providers.hpp"
#include "ai/inference/vision.hpp"
#include "fake_server.hpp"
#include "support/stand_in.hpp"

using namespace ai::inference;
using namespace std::chrono_literals;
using nlohmann::json;
using tessellon::fakes::FakeServer;

namespace {

using test_support::named_base;
using test_support::script;
using test_support::stand_in;

// The first bytes of each format, as base64.
constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUg==";
constexpr const char* kJpeg = "/9j/4AAQSkZJRgAB";
constexpr const char* kGif87 = "R0lGODdhAQABAA==";
constexpr const char* kGif89 = "R0lGODlhAQABAA==";
constexpr const char* kWebp = "UklGRiQAAABXRUJQVlA4IA==";
// Shares its first twelve characters with kWebp and differs only after them, so the RIFF opening
// alone cannot decide the type.
constexpr const char* kWave = "UklGRiQAAABXQVZFZm10IA==";  // RIFF, but sound
constexpr const char* kText = "aGVsbG8gd29ybGQh";          // "hello world!"

// Each provider gets a different key text, so an expected header shows whose key was used.
ProviderSettings keyed() {
  ProviderSettings s;
  s.openaiKey = "sk-open";
  s.geminiKey = "gm-key";
  s.anthropicKey = "an-key";
  s.cloudKeys = {{"xai", "x-key"}};
  return s;
}

// Asks one question about an image and waits up to 60 s for the callback. The last argument of
// answer_about_image ignores the provider name and returns base, so every provider's request goes
// to the same test server. The shared promise stays alive for a callback that comes after the
// timeout.
host::CommandResult run(const ProviderSettings& settings, const std::string& model, const std::string& system,
                        const std::string& image, const std::string& base) {
  auto promise = std::make_shared<std::promise<host::CommandResult>>();
  auto answer = promise->get_future();
  answer_about_image(
      settings, model, "What is shown?", system, image,
      [promise](const host::CommandResult& r) { promise->set_value(r); }, [base](std::string_view) { return base; });
  if (answer.wait_for(60s) != std::future_status::ready) return host::CommandResult::failure("no answer came");
  return answer.get();
}

}  // namespace

TEST(VisionPicture, FirstBytesShowTheType) {
  struct Case {
    const char* base64;
    std::optional<std::string> type;
  };
  // Line breaks and spaces within the base64 are skipped before the bytes are compared. Three
  // base64 characters carry 18 bits, which is two whole bytes, so "/9j" falls one byte short of
  // the JPEG signature.
  const Case cases[] = {
      {kPng, "image/png"},
      {kJpeg, "image/jpeg"},
      {kGif87, "image/gif"},
      {kGif89, "image/gif"},
      {kWebp, "image/webp"},
      {"UklG\nRiQA\r\nAABX RUJQ", "image/webp"},  // wrapped base64
      {kWave, std::nullopt},
      {kText, std::nullopt},
      {"/9j", std::nullopt},  // too short to hold the three JPEG bytes
      {"", std::nullopt},
      {"!!!!", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base64);
    EXPECT_EQ(sniff_media_type(c.base64), c.type);
  }
}

TEST(VisionPicture, TextAfterTheLastCommaLabelledByBytesThenLabelThenPng) {
  struct Case {
    std::string image;
    Picture picture;
  };
  // kText matches no known signature, so the cases that use it show what the label does. Labels
  // are read without regard to case, and Image/JPG comes out as image/jpeg. Types outside the four
  // known ones, such as PDF and SVG, fall back to image/png, as does a picture with no label or no
  // data at all.
  const Case cases[] = {
      {kJpeg, {kJpeg, "image/jpeg"}},
      {std::string("data:image/jpeg;base64,") + kJpeg, {kJpeg, "image/jpeg"}},
      // The bytes win over a label that disagrees with them.
      {std::string("data:image/png;base64,") + kJpeg, {kJpeg, "image/jpeg"}},
      {std::string("data:image/webp;base64,") + kText, {kText, "image/webp"}},
      {std::string("DATA:Image/JPG;base64,") + kText, {kText, "image/jpeg"}},
      {std::string("data:image/gif,") + kText, {kText, "image/gif"}},
      {std::string("data:application/pdf;base64,") + kText, {kText, "image/png"}},
      {std::string("data:image/svg+xml;base64,") + kText, {kText, "image/png"}},
      {kText, {kText, "image/png"}},
      {"", {"", "image/png"}},
      // Only the part after the last comma is the picture.
      {std::string("data:image/gif;x=a,b;base64,") + kGif89, {kGif89, "image/gif"}},
      {std::string("junk,") + kWebp, {kWebp, "image/webp"}},
      {"a,b,", {"", "image/png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(read_picture(c.image), c.picture);
  }
}

TEST(VisionRequest, AddressHeadersAndBodyByProvider) {
  struct Case {
    const char* model;
    const char* system;
    const char* url;
    net::Headers headers;
    std::string body;
  };
  // Every case receives the same data URL. The chat completions bodies carry it whole, while the
  // Anthropic and Ollama bodies carry just the base64 after its comma.
  const std::string jpeg_url = std::string("data:image/jpeg;base64,") + kJpeg;
  // The provider prefix picks the address and is cut from the model name; a name without one, such
  // as moondream, goes to Ollama. A blank system text is dropped, and any other keeps its spaces.
  // It becomes a first message with the role system in chat completions, and a top-level system
  // member for Anthropic and Ollama.
  const Case cases[] = {
      {"openai/gpt-4o", "", "http://openai.test/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-open"}},
       R"({"messages":[{"content":[{"text":"Q","type":"text"},{"image_url":{"url":")" + jpeg_url +
           R"("},"type":"image_url"}],"role":"user"}],"model":"gpt-4o","stream":false})"},
      {"gemini/g", " Reply in JSON. ", "http://gemini.test/v1beta/openai/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer gm-key"}},
       R"({"messages":[{"content":" Reply in JSON. ","role":"system"},{"content":[{"text":"Q","type":"text"},{"image_url":{"url":")" +
           jpeg_url + R"("},"type":"image_url"}],"role":"user"}],"model":"g","stream":false})"},
      {"xai/grok-4", "\t", "http://xai.test/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer x-key"}},
       R"({"messages":[{"content":[{"text":"Q","type":"text"},{"image_url":{"url":")" + jpeg_url +
           R"("},"type":"image_url"}],"role":"user"}],"model":"grok-4","stream":false})"},
      {"anthropic/claude-x", "Be exact.", "http://anthropic.test/v1/messages",
       {{"content-type", "application/json"}, {"x-api-key", "an-key"}, {"anthropic-version", "2023-06-01"}},
       std::string(R"({"max_tokens":2048,"messages":[{"content":[{"source":{"data":")") + kJpeg +
           R"(","media_type":"image/jpeg","type":"base64"},"type":"image"},{"text":"Q","type":"text"}],"role":"user"}],"model":"claude-x","system":"Be exact."})"},
      {"ollama/llava:7b", " ", "http://ollama.test/api/generate", {{"Content-Type", "application/json"}},
       std::string(R"({"images":[")") + kJpeg +
           R"("],"model":"llava:7b","options":{"temperature":0.2},"prompt":"Q","stream":false})"},
      {"moondream", "Short.", "http://ollama.test/api/generate", {{"Content-Type", "application/json"}},
       std::string(R"({"images":[")") + kJpeg +
           R"("],"model":"moondream","options":{"temperature":0.2},"prompt":"Q","stream":false,"system":"Short."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto r = vision_request(keyed(), c.model, "Q", c.system, jpeg_url, named_base);
    // gtest evaluates the streamed part only when the assertion fails, so std::get<std::string>
    // does not throw while the variant holds a request.
    ASSERT_TRUE(std::holds_alternative<AnswerRequest>(r)) << std::get<std::string>(r);
    const net::Request& req = std::get<AnswerRequest>(r).request;
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.url, c.url);
    EXPECT_EQ(req.headers, c.headers);
    EXPECT_EQ(req.body, c.body);
    // The limit is 90 s for local and remote models alike.
    EXPECT_EQ(req.total_timeout, std::chrono::milliseconds(90000));
  }
}

TEST(VisionRequest, RefusedBeforeAnyRequest) {
  ProviderSettings none;
  ProviderSettings bad_anthropic;
  // A line break cannot stand in an HTTP header value, so this key is refused as invalid and not
  // reported as missing.
  bad_anthropic.anthropicKey = "an\nkey";
  struct Case {
    const ProviderSettings* settings;
    const char* model;
    std::string error;
  };
  // Picture support is checked before the key: with no keys set, xai/grok-3 reports that it cannot
  // see pictures, while xai/grok-4 gets as far as the missing key. The provider counts as well as
  // the model name, since litellm/gpt-4o is refused where openai/gpt-4o is not. The xai/grok-4
  // case takes its text from index 1 of provider_specs(), so it depends on the order of that
  // table.
  const Case cases[] = {
      {&none, "  ", "Select a model first."},
      {&none, "litellm/gpt-4o", kNoVisionMessage},
      {&none, "deepseek/deepseek-chat", kNoVisionMessage},
      {&none, "llama3", kNoVisionMessage},
      {&none, "xai/grok-3", kNoVisionMessage},
      {&none, "openai/gpt-4o", "Add an OpenAI API key in Settings → Providers."},
      {&none, "gemini/g", "Add a Gemini API key in Settings → Providers."},
      {&none, "anthropic/c", "Add an Anthropic API key in Settings → Providers."},
      {&bad_anthropic, "anthropic/c", "Invalid Anthropic API key"},
      {&none, "xai/grok-4", missing_key_message(provider_specs()[1])},
      {&none, "tessellon/fast", "Sign in to your Tessellon account (Settings → Account) to use Tessellon Cloud."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto r = vision_request(*c.settings, c.model, "Q", "", kPng, named_base);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
}

TEST(VisionAnswer, RoundTripPerWireFormat) {
  struct Case {
    const char* model;
    const char* path;
    std::string image;
    json reply;
    const char* answer;
    const char* picture_at;  // where the sent body carries the picture text
    const char* type_at;     // where it carries the media type ("" when the format has none)
    const char* type;
  };
  const std::string jpeg_url = std::string("data:image/jpeg;base64,") + kJpeg;
  // The pictures come both as bare base64 and as a data URL. The position in the sent body differs
  // by format: chat completions put the question first, so the picture is content item 1, while
  // Anthropic gets the picture as item 0. The last case has no response member in the reply and
  // still succeeds, with an empty answer.
  const Case cases[] = {
      {"openai/gpt-4o", "/v1/chat/completions", kGif89,
       json{{"choices", {{{"message", {{"content", "A cat."}}}}}}}, "A cat.",
       "/messages/0/content/1/image_url/url", "", ""},
      {"anthropic/claude-x", "/v1/messages", kJpeg, json{{"content", {{{"type", "text"}, {"text", "A receipt."}}}}},
       "A receipt.", "/messages/0/content/0/source/data", "/messages/0/content/0/source/media_type", "image/jpeg"},
      {"ollama/llava:7b", "/api/generate", jpeg_url, json{{"response", "A dog."}, {"done", true}}, "A dog.",
       "/images/0", "", ""},
      {"ollama/llava:7b", "/api/generate", kPng, json{{"done", true}}, "", "/images/0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    FakeServer& server = stand_in(script(c.path, json::array({{{"status", 200}, {"body", c.reply.dump()}}})));
    host::CommandResult r = run(keyed(), c.model, "", c.image, server.base_url());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, c.answer);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    json sent = json::parse(requests[0].body);
    std::string picture = sent.at(json::json_pointer(c.picture_at)).get<std::string>();
    // A data URL is expected in the chat completions format alone, and the one such case sends a
    // GIF without a label, so the image/gif in the URL must come from its bytes.
    if (picture.rfind("data:", 0) == 0) {
      EXPECT_EQ(picture, std::string("data:image/gif;base64,") + kGif89);
    } else {
      EXPECT_EQ(picture, read_picture(c.image).data);
      EXPECT_EQ(picture.find(','), std::string::npos);
    }
    // The empty string has to be skipped, because an empty JSON pointer would name the whole
    // document.
    if (*c.type_at) {
      EXPECT_EQ(sent.at(json::json_pointer(c.type_at)), c.type);
    }
    EXPECT_FALSE(sent.contains("system"));
    // contains comes first because operator[] on a json object inserts a missing member, and the
    // Ollama body has no messages.
    EXPECT_FALSE(sent.contains("messages") && sent["messages"][0]["role"] == "system");
  }
}

TEST(VisionAnswer, RefusedStatusIsNotRetried) {
  struct Case {
    const char* model;
    const char* path;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"openai/gpt-4o", "/v1/chat/completions", 429, "Vision request failed (429 Too Many Requests): quota"},
      {"anthropic/c", "/v1/messages", 503, "Anthropic vision request failed (503 Service Unavailable): quota"},
      {"llava", "/api/generate", 404, "Ollama generate failed (404 Not Found): quota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // Retry-After: 0 invites an immediate second try, so a count of one request shows that the
    // invitation is not taken up.
    FakeServer& server = stand_in(
        script(c.path, json::array({{{"status", c.status}, {"headers", {{"Retry-After", "0"}}}, {"body", "quota"}}})));
    host::CommandResult r = run(keyed(), c.model, "", kPng, server.base_url());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(VisionAnswer, NoAnswerNamesWhereItWent) {
  std::string base;
  {
    // Started and stopped just to obtain an address whose port was released a moment ago, so a
    // connection to it should find nobody listening.
    FakeServer gone;
    gone.load_script_text(R"({"routes":[]})");
    gone.start();
    base = gone.base_url();
    gone.stop();
  }
  struct Case {
    const char* model;
    std::string prefix;
  };
  // The target is named differently by format: the full request URL for chat completions, the
  // provider's name for Anthropic, and the base address for Ollama.
  const Case cases[] = {
      {"openai/gpt-4o", "Could not reach " + base + "/v1/chat/completions: "},
      {"anthropic/c", "Could not reach Anthropic: "},
      {"llava", "Could not reach Ollama at " + base + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    host::CommandResult r = run(keyed(), c.model, "", kPng, base);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.substr(0, c.prefix.size()), c.prefix);
    EXPECT_GT(r.error.size(), c.prefix.size());
    // The Anthropic request carries this key in a header, and an error shown to the user must not
    // repeat it.
    EXPECT_EQ(r.error.find("an-key"), std::string::npos);
  }
}
