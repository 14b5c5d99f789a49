/*
 * Checks one-shot text generation against a local HTTP server that answers from a script. A helper
 * turns the callback-style call into a blocking one, so a test can run it and then compare the
 * result with the requests the server recorded. The cases cover the JSON body, the answer text,
 * the error messages and the number of requests sent.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "ai/inference/short_generation.hpp"
#include "fake_server.hpp"
#include "support/stand_in.hpp"

using namespace ai::inference;
using namespace std::chrono_literals;
using nlohmann::json;
using tessellon::fakes::FakeServer;
using test_support::refused_address;
using test_support::script;
using test_support::stand_in;

namespace {

// Blocks until generate_short calls back, for at most 60 s, and reports silence as a failure. The
// promise sits behind a shared_ptr because the callback may still arrive after a timeout has ended
// this function, and because a lambda that owned the promise directly could not be copied.
host::CommandResult run(const std::string& model, const std::optional<std::string>& system, const std::string& base) {
  auto promise = std::make_shared<std::promise<host::CommandResult>>();
  auto answer = promise->get_future();
  generate_short(model, "Make cards.", system, [promise](const host::CommandResult& r) { promise->set_value(r); },
                 base);
  if (answer.wait_for(60s) != std::future_status::ready) return host::CommandResult::failure("no answer came");
  return answer.get();
}

// The outer array is the list of responses for a route, so this makes a script of one answer.
json reply(int status, const std::string& body) {
  return json::array({{{"status", status}, {"headers", {{"Content-Type", "application/json; charset=utf-8"}}}, {"body", body}}});
}

}  // namespace

TEST(ShortGeneration, RequestBody) {
  struct Case {
    std::optional<std::string> system;
    const char* body;
  };
  // Absent, empty and whitespace-only system texts all give a body without a system member, while
  // a text with content keeps its surrounding spaces. nlohmann::json sorts members by name, hence
  // the alphabetical order in the expected strings.
  const Case cases[] = {
      {std::nullopt,
       R"({"keep_alive":"60s","model":"openai/gpt-4o","options":{"num_ctx":2048,"temperature":0.2},"prompt":"P","stream":false})"},
      {"",
       R"({"keep_alive":"60s","model":"openai/gpt-4o","options":{"num_ctx":2048,"temperature":0.2},"prompt":"P","stream":false})"},
      {" \n\t",
       R"({"keep_alive":"60s","model":"openai/gpt-4o","options":{"num_ctx":2048,"temperature":0.2},"prompt":"P","stream":false})"},
      {"  JSON only. ",
       R"({"keep_alive":"60s","model":"openai/gpt-4o","options":{"num_ctx":2048,"temperature":0.2},"prompt":"P","stream":false,"system":"  JSON only. "})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(short_generation_body("openai/gpt-4o", "P", c.system).dump(), c.body) << c.system.value_or("(absent)");
}

TEST(ShortGeneration, AnswersAndFailures) {
  FakeServer& ollama = stand_in(script("/api/generate", reply(200, R"({"model":"llama3.2:1b","created_at":"2025-05-02T10:14:31Z","response":"{\"ok\":true}","done":true,"done_reason":"stop","total_duration":512000000,"eval_count":6})")));
  host::CommandResult r = run("llama3.2:1b", " Reply with JSON. ", ollama.base_url());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "{\"ok\":true}");
  ASSERT_EQ(ollama.requests().size(), 1u);
  const auto sent = ollama.requests()[0];
  EXPECT_EQ(sent.method + " " + sent.path, "POST /api/generate");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, short_generation_body("llama3.2:1b", "Make cards.", " Reply with JSON. ").dump());

  struct Case {
    const char* what;
    json responses;
    bool ok;
    std::string text;  // the answer, or the start of the error
  };
  const std::string missing_model = R"({"error":"model \"llama9\" not found, try pulling it first"})";
  // A 200 reply that is JSON but has no text in response counts as a success with an empty answer.
  // Other statuses fail with the code, its reason phrase and the reply body.
  const Case cases[] = {
      {"no response member", reply(200, R"({"done":true})"), true, ""},
      {"response not a text", reply(200, R"({"response":42})"), true, ""},
      {"model not pulled", reply(404, missing_model), false, "Ollama generate failed (404 Not Found): " + missing_model},
      {"busy is not retried", reply(503, "busy"), false, "Ollama generate failed (503 Service Unavailable): busy"},
      {"not JSON", reply(200, "<html>"), false, "The model's reply could not be read (it was not JSON)."},
  };
  for (const auto& c : cases) {
    FakeServer& server = stand_in(script("/api/generate", c.responses));
    host::CommandResult got = run("llama9", std::nullopt, server.base_url());
    EXPECT_EQ(got.ok, c.ok) << c.what << ": " << got.error;
    if (c.ok) {
      EXPECT_EQ(got.value, c.text) << c.what;
    } else {
      // rfind from position 0 can match only at the start, so the expected text is a prefix and
      // the error may go on after it.
      EXPECT_EQ(got.error.rfind(c.text, 0), 0u) << c.what << ": " << got.error;
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.what << ": sent once";
  }
}

TEST(ShortGeneration, BlankModelAndUnreachableOllama) {
  FakeServer& ollama = stand_in(script("/api/generate", reply(200, R"({"response":"x"})")));
  for (const char* model : {"", "   ", "\t\n"}) {
    host::CommandResult r = run(model, std::nullopt, ollama.base_url());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Select a structural model first.");
  }
  // The server had an answer ready, so the empty list shows that a blank model is refused before
  // anything is sent.
  EXPECT_TRUE(ollama.requests().empty());

  const std::string refused = refused_address();
  host::CommandResult r = run("llama3.2:1b", std::nullopt, refused);
  EXPECT_FALSE(r.ok);
  const std::string prefix = "Could not reach Ollama at " + refused + ": ";
  EXPECT_EQ(r.error.rfind(prefix, 0), 0u) << r.error;
  // Some reason must follow the prefix, but its wording is left open.
  EXPECT_GT(r.error.size(), prefix.size());
}
