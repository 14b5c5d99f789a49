/*
 * Checks how provider settings, a model id and a prompt become one provider request, and how the
 * reply becomes a command result. The ModuleTextRequest tests call module_text_request directly
 * and compare address, headers and body as exact values, or compare the refusal text, with no
 * server involved. The ModuleText tests go through generate_module_text against a scripted
 * FakeServer, then look at the result and at the requests the server recorded. There the server
 * has to be scripted first, because its base URL is handed to run as the address for whatever
 * provider the model id selects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <variant>

#include "ai/inference/module_content.hpp"
#include "ai/inference/providers.hpp"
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

// Every provider at a made-up host of its own name, so a request shows where it was sent.
ProviderSettings keyed() {
  ProviderSettings s;
  // The padding is deliberate: the expected header is "Bearer sk-open", so the key must be trimmed
  // before it is used. A line feed left in it would break the header.
  s.openaiKey = " sk-open \n";
  s.geminiKey = "gm-key";
  s.anthropicKey = "an-key";
  // These providers find their key in the map under their own id. Tessellon's session token
  // travels the same way, as a Bearer value.
  s.cloudKeys = {{"xai", "x-key"}, {"qwen", "q-key"}, {"tessellon", "session-token"}};
  return s;
}

// Unwraps the request from the variant that module_text_request returns. A refusal is recorded as
// a non-fatal failure and an empty request is handed back, so the caller's loop carries on with
// its next row instead of std::get throwing.
AnswerRequest built(const ProviderSettings& settings, const std::string& model, const BaseAddress& base = named_base,
                    const std::string& prompt = "P") {
  auto r = module_text_request(settings, prompt, model, base);
  if (auto* error = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << model << " was refused: " << *error;
    return {};
  }
  return std::get<AnswerRequest>(r);
}

// Turns the callback-style generate_module_text into a blocking call: the callback fulfils a
// promise and this thread waits up to 60 s on its future. A time-out comes back as an ordinary
// failed result, so the test reports it instead of hanging.
host::CommandResult run(const ProviderSettings& settings, const std::string& model, const std::string& base,
                        const std::string& prompt = "Write it.") {
  // Shared with the callback, which may outlive this function: after a time-out, a late answer
  // still finds a live promise to set.
  auto promise = std::make_shared<std::promise<host::CommandResult>>();
  auto answer = promise->get_future();
  generate_module_text(
      settings, prompt, model, [promise](const host::CommandResult& r) { promise->set_value(r); },
      [base](std::string_view) { return base; });
  if (answer.wait_for(60s) != std::future_status::ready) return host::CommandResult::failure("no answer came");
  return answer.get();
}

}  // namespace

TEST(ModuleTextRequest, AddressKeyAndBodyByProvider) {
  struct Case {
    const char* model;
    const char* url;
    net::Headers headers;
    const char* body;
  };
  // Expected for LiteLLM and Ollama: keyed() holds no key for them, and their requests go out
  // without an Authorization header instead of being refused.
  const net::Headers plain{{"Content-Type", "application/json"}};
  // The id splits at its first slash, so "litellm/team/gpt" goes to LiteLLM as model "team/gpt".
  // Without a known prefix the whole id goes to Ollama, which is why "Mystery/m" keeps its slash
  // in the body. Bodies are compared as text, so the alphabetical key order counts too. The
  // num_ctx of 16384 is the default, as keyed() sets none.
  const Case cases[] = {
      {"openai/gpt-4o", "http://openai.test/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-open"}},
       R"({"messages":[{"content":"P","role":"user"}],"model":"gpt-4o","stream":false})"},
      {"gemini/gemini-2.5-pro", "http://gemini.test/v1beta/openai/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer gm-key"}},
       R"({"messages":[{"content":"P","role":"user"}],"model":"gemini-2.5-pro","stream":false})"},
      {"litellm/team/gpt", "http://litellm.test/v1/chat/completions", plain,
       R"({"messages":[{"content":"P","role":"user"}],"model":"team/gpt","stream":false})"},
      {"xai/grok-4", "http://xai.test/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer x-key"}},
       R"({"messages":[{"content":"P","role":"user"}],"model":"grok-4","stream":false})"},
      {"qwen/qwen-max", "http://qwen.test/compatible-mode/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer q-key"}},
       R"({"messages":[{"content":"P","role":"user"}],"model":"qwen-max","stream":false})"},
      {"tessellon/fast", "http://tessellon.test/functions/v1/ai-proxy/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer session-token"}},
       R"({"messages":[{"content":"P","role":"user"}],"model":"fast","stream":false})"},
      {"anthropic/claude-x", "http://anthropic.test/v1/messages",
       {{"content-type", "application/json"}, {"x-api-key", "an-key"}, {"anthropic-version", "2023-06-01"}},
       R"({"max_tokens":4096,"messages":[{"content":"P","role":"user"}],"model":"claude-x","stream":false})"},
      {"ollama/llama3:8b", "http://ollama.test/api/generate", plain,
       R"({"keep_alive":"30m","model":"llama3:8b","options":{"num_ctx":16384,"temperature":0.7},"prompt":"P","stream":false})"},
      {"llama3:8b", "http://ollama.test/api/generate", plain,
       R"({"keep_alive":"30m","model":"llama3:8b","options":{"num_ctx":16384,"temperature":0.7},"prompt":"P","stream":false})"},
      {"Mystery/m", "http://ollama.test/api/generate", plain,
       R"({"keep_alive":"30m","model":"Mystery/m","options":{"num_ctx":16384,"temperature":0.7},"prompt":"P","stream":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    AnswerRequest a = built(keyed(), c.model);
    EXPECT_EQ(a.request.method, "POST");
    EXPECT_EQ(a.request.url, c.url);
    EXPECT_EQ(a.request.headers, c.headers);
    EXPECT_EQ(a.request.body, c.body);
    // Three minutes, the same for all the providers in the table.
    EXPECT_EQ(a.request.total_timeout, std::chrono::milliseconds(180000));
  }
}

TEST(ModuleTextRequest, SystemTextAndContextLength) {
  struct Case {
    const char* model;
    std::optional<std::string> prompt_entry;  // the modelPrompts entry under the id as sent
    std::optional<std::uint32_t> num_ctx;
    const char* body;
  };
  // The stored context length is held between 12288 and 32768: 8000 is raised to 12288 and 40000
  // is cut to 32768. It appears in the Ollama bodies but not in the Anthropic one, although that
  // row stores 20000. The system text is trimmed, and a blank one drops the field altogether.
  // Ollama and Anthropic take it as a top-level "system", while chat completions get it as a first
  // message with the role "system".
  const Case cases[] = {
      {"llama3", "  Be brief. ", 8000,
       R"({"keep_alive":"30m","model":"llama3","options":{"num_ctx":12288,"temperature":0.7},"prompt":"P","stream":false,"system":"Be brief."})"},
      {"llama3", " \t", 40000,
       R"({"keep_alive":"30m","model":"llama3","options":{"num_ctx":32768,"temperature":0.7},"prompt":"P","stream":false})"},
      {"anthropic/c", "Cite sources.", 20000,
       R"({"max_tokens":4096,"messages":[{"content":"P","role":"user"}],"model":"c","stream":false,"system":"Cite sources."})"},
      {"litellm/m", "Cite sources.", std::nullopt,
       R"({"messages":[{"content":"Cite sources.","role":"system"},{"content":"P","role":"user"}],"model":"m","stream":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ProviderSettings s = keyed();
    // The entry is keyed by the full id, such as "anthropic/c", not by the bare "c" that ends up
    // in the body.
    if (c.prompt_entry) s.modelPrompts = std::map<std::string, std::string>{{c.model, *c.prompt_entry}};
    s.numCtx = c.num_ctx;
    EXPECT_EQ(built(s, c.model).request.body, c.body);
  }
}

TEST(ModuleTextRequest, RefusedBeforeAnythingIsBuilt) {
  ProviderSettings none;
  ProviderSettings bad_anthropic;
  // The escape ends at the "k", which is no hex digit, so the key holds a DEL control character
  // between "an" and "key". It is present but unusable, and gets a different message from a
  // missing key.
  bad_anthropic.anthropicKey = "an\x7fkey";
  ProviderSettings blank;
  // Blank and empty keys count as missing, so both lead to the text that asks for a key.
  blank.openaiKey = "   ";
  blank.geminiKey = "";
  struct Case {
    const ProviderSettings* settings;
    const char* model;
    std::string error;
  };
  // A blank model id would otherwise parse as an Ollama model, which needs no key, so it has to be
  // refused by a check of its own.
  const Case cases[] = {
      {&none, " \t ", "Select a model first."},
      {&none, "", "Select a model first."},
      {&blank, "openai/gpt-4o", "Add an OpenAI API key in Settings → Providers."},
      {&blank, "gemini/g", "Add a Gemini API key in Settings → Providers."},
      {&none, "anthropic/c", "Add an Anthropic API key in Settings → Providers."},
      {&bad_anthropic, "anthropic/c", "Invalid Anthropic API key"},
      {&none, "xai/grok-4", missing_key_message(provider_specs()[1])},
      {&none, "tessellon/smart",
       "Sign in to your Tessellon account (Settings → Account) to use Tessellon Cloud."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto r = module_text_request(*c.settings, "", c.model, named_base);
    // Fatal, because std::get on the next line throws if the variant holds a request instead.
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
}

TEST(ModuleText, RoundTripPerWireFormat) {
  struct Case {
    const char* model;
    const char* path;
    json reply;
    ai::inference::ProviderSettings settings;
    const char* answer;
    // The header in which this format carries its key. An empty key_value means that no key is
    // expected to arrive.
    const char* key_header;
    const char* key_value;
  };
  ProviderSettings anthropic;
  anthropic.anthropicKey = "an-key";
  // The answer's place depends on the format: choices[0].message.content, the text of a content
  // block, or "response". The extra braces make "choices" and "content" arrays of one object. A
  // null or absent text under status 200 is a success with an empty value, not an error.
  const Case cases[] = {
      {"litellm/gpt-4o", "/v1/chat/completions", json{{"choices", {{{"message", {{"content", "Module one."}}}}}}}, {},
       "Module one.", "authorization", ""},
      {"litellm/gpt-4o", "/v1/chat/completions", json{{"choices", {{{"message", {{"content", nullptr}}}}}}}, {}, "",
       "authorization", ""},
      {"anthropic/claude-x", "/v1/messages", json{{"content", {{{"type", "text"}, {"text", "Bonjour."}}}}},
       anthropic, "Bonjour.", "x-api-key", "an-key"},
      {"ollama/llama3", "/api/generate", json{{"response", "Local text."}, {"done", true}}, {}, "Local text.",
       "authorization", ""},
      {"llama3", "/api/generate", json{{"done", true}}, {}, "", "authorization", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.reply.dump());
    FakeServer& server = stand_in(script(c.path, json::array({{{"status", 200}, {"body", c.reply.dump()}}})));
    host::CommandResult r = run(c.settings, c.model, server.base_url(), "Write module 1.");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, c.answer);
    auto requests = server.requests();
    // Fatal, because requests[0] is read right after it. The count also shows that a good answer
    // is not asked for twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].header(c.key_header), c.key_value);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // The prompt reaches the provider unchanged, and nothing asks for a stream.
    json sent = json::parse(requests[0].body);
    EXPECT_EQ(sent["stream"], false);
    // Searched in the raw body because the field differs by format: "prompt" for Ollama, a
    // message's content for the others.
    EXPECT_NE(requests[0].body.find("Write module 1."), std::string::npos);
  }
}

TEST(ModuleText, RefusedStatusNamesItAndTheBody) {
  struct Case {
    const char* model;
    const char* path;
    json responses;
    std::string error;
    // Requests the server should see in total, the first one included. The 503 row scripts one
    // response and expects four requests, so it relies on the script serving its last response
    // again.
    std::size_t attempts;
  };
  // The message joins a text for the format, the status with its reason phrase, and the body as
  // received. 599 has no known phrase and gets a placeholder, and an empty body leaves the text
  // ending in ": ". A 500 is final at once, while a 503 is tried again.
  const Case cases[] = {
      // Not retryable: one attempt, the provider's body in the text.
      {"ollama/llama3", "/api/generate",
       json::array({{{"status", 400}, {"body", R"({"error":"model not found"})"}}}),
       R"(Ollama generate failed (400 Bad Request): {"error":"model not found"})", 1},
      {"litellm/m", "/v1/chat/completions", json::array({{{"status", 500}, {"body", "boom"}}}),
       "Module generation failed (500 Internal Server Error): boom", 1},
      {"litellm/m", "/v1/chat/completions", json::array({{{"status", 599}, {"body", ""}}}),
       "Module generation failed (599 <unknown status code>): ", 1},
      // Busy four times: the fourth answer is the failure.
      {"litellm/m", "/v1/chat/completions",
       json::array({{{"status", 503}, {"headers", {{"Retry-After", "0"}}}, {"body", "busy"}}}),
       "Module generation failed (503 Service Unavailable): busy", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeServer& server = stand_in(script(c.path, c.responses));
    // Default settings are enough here, since Ollama and LiteLLM need no key.
    host::CommandResult r = run({}, c.model, server.base_url());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(server.requests().size(), c.attempts);
  }
}

TEST(ModuleText, BusyProviderIsAskedAgain) {
  // Retry-After is 0 so that the second attempt need not wait. The first answer's body, "slow
  // down", must leave no trace in the result.
  FakeServer& server = stand_in(script(
      "/v1/chat/completions",
      json::array({{{"status", 429}, {"headers", {{"Retry-After", "0"}}}, {"body", "slow down"}},
                   {{"status", 200}, {"body", R"({"choices":[{"message":{"content":"Second time."}}]})"}}})));
  host::CommandResult r = run({}, "litellm/m", server.base_url());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "Second time.");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The retry has to send the same body as the first attempt, not an emptied or rebuilt one.
  EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST(ModuleText, SuccessBodyThatIsNotJsonIsAnError) {
  // Status 200 alone is not a success: the body must also parse. Unlike a refused status, this
  // failure has a fixed text that does not quote the body.
  FakeServer& server = stand_in(script("/api/generate", json::array({{{"status", 200}, {"body", "<html>"}}})));
  host::CommandResult r = run({}, "llama3", server.base_url());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "The model's reply could not be read (it was not JSON).");
}
