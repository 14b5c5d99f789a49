#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ai/inference/model_list.hpp"
#include "fake_server.hpp"
#include "support/stand_in.hpp"

using namespace ai::inference;
using namespace std::chrono_literals;
using nlohmann::json;
using tessellon::fakes::FakeServer;
using test_support::extra_stand_in;
using test_support::refused_address;
using test_support::script_file;
using List = std::vector<std::string>;

namespace {

std::string get_route(const std::string& path, int status, const std::string& body) {
  return json{{"routes", json::array({{{"method", "GET"},
                                       {"path", path},
                                       {"responses", json::array({{{"status", status}, {"body", body}}})}}})}}
      .dump();
}

std::string openai_list(const List& ids) {
  json data = json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return json{{"object", "list"}, {"data", data}}.dump();
}

// One stand-in per source (indices 0 to 3); a source given no script has no route and
// answers 404.
struct Sources {
  FakeServer* ollama;
  FakeServer* gemini;
  FakeServer* cloud;
  FakeServer* litellm;
  ModelListAddresses to;
};

Sources sources(const std::string& ollama, const std::string& gemini, const std::string& cloud,
                const std::string& litellm) {
  const std::string none = R"({"routes":[]})";
  Sources s{&extra_stand_in(0, ollama.empty() ? none : ollama), &extra_stand_in(1, gemini.empty() ? none : gemini),
            &extra_stand_in(2, cloud.empty() ? none : cloud), &extra_stand_in(3, litellm.empty() ? none : litellm),
            {}};
  s.to = {s.ollama->base_url(), s.gemini->base_url(), s.cloud->base_url() + "/functions/v1/ai-proxy",
          s.litellm->base_url()};
  return s;
}

ModelListResult list(const ProviderSettings& settings, const ModelListAddresses& to, CloudModelCache& cache) {
  auto promise = std::make_shared<std::promise<ModelListResult>>();
  auto answer = promise->get_future();
  list_models(settings, [promise](ModelListResult r) { promise->set_value(std::move(r)); }, to, cache);
  if (answer.wait_for(60s) != std::future_status::ready) return std::string("no answer came");
  return answer.get();
}

List ids(const ModelListResult& result) {
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "failed: " << *error;
    return {};
  }
  return std::get<List>(result);
}

ProviderSettings mode(const char* name) {
  ProviderSettings s;
  if (name != nullptr) s.mode = name;
  return s;
}

}  // namespace

TEST(ModelList, EverySourceInTheFixedOrder) {
  Sources s = sources(script_file("ollama_tags.json"), script_file("gemini_key_rejected.json"),
                      script_file("cloud_proxy_models.json"), script_file("litellm_models.json"));
  ProviderSettings settings = mode(nullptr);
  settings.openaiKey = "sk-open";
  settings.anthropicKey = " an-key ";
  settings.geminiKey = " bad-key\n";
  settings.cloudKeys = {{"tessellon", "session-token"}, {"xai", "x-key"}, {"deepseek", "  "}};
  CloudModelCache cache;

  EXPECT_EQ(ids(list(settings, s.to, cache)),
            (List{"tessellon/fast", "tessellon/smart", "anthropic/claude-3-5-haiku-latest",
                  "anthropic/claude-sonnet-4-20250514", "gemini/gemini-2.0-flash", "litellm/gpt-4o", "openai/gpt-4o",
                  "openai/gpt-4o-mini", "xai/grok-3", "xai/grok-3-mini", "xai/grok-4", "llama3.2:1b", "qwen2.5:7b"}));

  // The Gemini key goes trimmed in Gemini's key header, never in the address.
  ASSERT_EQ(s.gemini->requests().size(), 1u);
  EXPECT_EQ(s.gemini->requests()[0].header("x-goog-api-key"), "bad-key");
  EXPECT_EQ(s.gemini->requests()[0].query, "");
  ASSERT_EQ(s.cloud->requests().size(), 1u);
  EXPECT_EQ(s.cloud->requests()[0].header("Authorization"), "Bearer session-token");
  ASSERT_EQ(s.litellm->requests().size(), 1u);
  EXPECT_EQ(s.litellm->requests()[0].header("Authorization"), "");
  EXPECT_EQ(s.ollama->requests()[0].path, "/api/tags");
}

TEST(ModelList, GeminiKeepsOnlyPlainChatModels) {
  Sources s = sources("", script_file("gemini_models.json"), "", "");
  ProviderSettings settings = mode("cloud");
  settings.geminiKey = "gm-key";
  CloudModelCache cache;
  EXPECT_EQ(ids(list(settings, s.to, cache)), List{"gemini/gemini-2.5-pro"});

  const json models =
      json::parse(json::parse(script_file("gemini_models.json"))["routes"][0]["responses"][0]["body"].get<std::string>());
  EXPECT_EQ(gemini_chat_models(models["models"]), List{"gemini-2.5-pro"});

  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {
      {"gemini-2.5-pro", true},          {"gemini-2.0-flash", true},
      {"gemini-2.0-flash-001", false},   {"gemini-2.5-flash-preview-05-20", false},
      {"gemini-exp-1206", false},        {"gemini-2.0-flash-thinking", false},
      {"gemini-live-2.5", false},        {"gemini-2.5-flash-image", false},
      {"gemini-2.5-flash-native-audio", false}, {"gemini-2.5-computer-use", false},
      {"gemini-2.5-flash-lite", true},   {"gemini-1.5-flash-8b", true},
      {"gemini-2.0-flash-", true},       {"gemini-2.0-Preview", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_chat_model(c.name), c.plain) << c.name;

  // Each rule on its own: the prefix, generateContent, the "gemini-" model name.
  const json elements = json::array({
      {{"name", "gemini-2.5-pro"}, {"supportedGenerationMethods", {"generateContent"}}},
      {{"name", "models/gemini-2.5-pro"}, {"supportedGenerationMethods", json::array()}},
      {{"name", "models/gemini-2.5-pro"}, {"supportedGenerationMethods", {"countTokens"}}},
      {{"name", "models/gemini-"}, {"supportedGenerationMethods", {"generateContent"}}},
      {{"name", "models/learnlm-2.0"}, {"supportedGenerationMethods", {"generateContent"}}},
      {{"name", "models/gemini-2.0-flash"}, {"supportedGenerationMethods", {"countTokens", "generateContent"}}},
  });
  EXPECT_EQ(gemini_chat_models(elements), (List{"gemini-", "gemini-2.0-flash"}));
}

TEST(ModelList, GeminiFallbackWhenNothingUsable) {
  ProviderSettings settings = mode("cloud");
  settings.geminiKey = "gm-key";
  CloudModelCache cache;
  for (const std::string& script : {script_file("gemini_key_rejected.json"),
                                    get_route("/v1beta/models", 200, R"({"models":[]})"),
                                    get_route("/v1beta/models", 200, "not json")}) {
    Sources s = sources("", script, "", "");
    EXPECT_EQ(ids(list(settings, s.to, cache)), List{"gemini/gemini-2.0-flash"}) << script;
  }
  // A key that cannot be a header value is not sent; the fallback stands in.
  settings.geminiKey = "gm\x01key";
  Sources s = sources("", script_file("gemini_models.json"), "", "");
  EXPECT_EQ(ids(list(settings, s.to, cache)), List{"gemini/gemini-2.0-flash"});
  EXPECT_TRUE(s.gemini->requests().empty());
}

TEST(ModelList, OllamaFailuresAreErrorsOnlyInLocalMode) {
  const std::string refused = refused_address();
  Sources s = sources("", "", "", script_file("litellm_models.json"));
  ModelListAddresses to = s.to;
  to.ollama = refused;
  ProviderSettings local = mode("local");
  local.openaiKey = "sk-open";
  CloudModelCache cache;

  auto result = list(local, to, cache);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  const std::string prefix = "Could not reach Ollama at " + refused + ": ";
  const std::string& error = std::get<std::string>(result);
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_GT(error.size(), prefix.size()) << "the underlying error follows";
  EXPECT_TRUE(s.litellm->requests().empty()) << "local mode asks nothing else";

  // Auto mode stays silent and goes on to the other sources.
  ProviderSettings automatic = mode("auto");
  EXPECT_EQ(ids(list(automatic, to, cache)), List{"litellm/gpt-4o"});
  EXPECT_EQ(ids(list(mode("Local"), to, cache)), List{"litellm/gpt-4o"}) << "only the exact text is local";

  struct Case {
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {get_route("/api/tags", 500, R"({"error":"boom"})"), "Ollama returned 500 Internal Server Error"},
      {get_route("/api/tags", 200, "<html>"), "Ollama's list of models could not be read (it was not JSON)."},
  };
  for (const auto& c : cases) {
    Sources failing = sources(c.script, "", "", script_file("litellm_models.json"));
    auto r = list(local, failing.to, cache);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.script;
    EXPECT_EQ(std::get<std::string>(r).rfind(c.error, 0), 0u) << std::get<std::string>(r);
    EXPECT_TRUE(ids(list(automatic, failing.to, cache)) == List{"litellm/gpt-4o"}) << c.script;
  }
}

TEST(ModelList, LocalAndCloudModesAskTheirSources) {
  CloudModelCache cache;
  // Local: Ollama alone, even with every key saved; no models is an empty list.
  Sources empty = sources(get_route("/api/tags", 200, R"({"models":[]})"), "", "", script_file("litellm_models.json"));
  ProviderSettings local = mode("local");
  local.openaiKey = "sk-open";
  local.geminiKey = "gm";
  EXPECT_EQ(ids(list(local, empty.to, cache)), List{});
  EXPECT_TRUE(empty.gemini->requests().empty());
  EXPECT_TRUE(empty.litellm->requests().empty());

  // Cloud: Ollama is never asked; LiteLLM still is.
  Sources s = sources(script_file("ollama_tags.json"), "", "", script_file("litellm_models.json"));
  EXPECT_EQ(ids(list(mode("cloud"), s.to, cache)), List{"litellm/gpt-4o"});
  EXPECT_TRUE(s.ollama->requests().empty());

  // Auto with no key and nothing running: an empty list, not an error.
  ModelListAddresses nothing{refused_address(), refused_address(), refused_address(), refused_address()};
  EXPECT_EQ(ids(list(mode(nullptr), nothing, cache)), List{});

  // Names as Ollama gives them: odd elements skipped, a missing list is no error.
  Sources odd = sources(get_route("/api/tags", 200,
                                  R"({"models":[{"name":"mistral"},{"name":7},"x",{"model":"y"},{"name":"ollama/mistral"}]})"),
                        "", "", "");
  EXPECT_EQ(ids(list(local, odd.to, cache)), (List{"mistral", "ollama/mistral"}));
  Sources bare = sources(get_route("/api/tags", 200, R"({"status":"ok"})"), "", "", "");
  EXPECT_EQ(ids(list(local, bare.to, cache)), List{});
}

TEST(ModelList, LiteLlmIdsOnceEach) {
  Sources s = sources("", "", "", get_route("/v1/models", 200, openai_list({"gpt-4o", "litellm/gpt-4o", "litellm/claude", "claude"})));
  CloudModelCache cache;
  EXPECT_EQ(ids(list(mode("cloud"), s.to, cache)), (List{"litellm/claude", "litellm/gpt-4o"}));
}

TEST(ModelList, CloudModelsRememberedAcrossFailedFetches) {
  ProviderSettings settings = mode("cloud");
  settings.cloudKeys = {{"tessellon", "token"}};
  CloudModelCache cache;
  const std::string failing = get_route("/functions/v1/ai-proxy/v1/models", 503, R"({"error":"down"})");
  struct Step {
    std::string script;
    List want;
  };
  const Step steps[] = {
      {failing, List{}},  // nothing remembered yet
      {script_file("cloud_proxy_models.json"), List{"tessellon/fast", "tessellon/smart"}},
      {failing, List{"tessellon/fast", "tessellon/smart"}},
      {get_route("/functions/v1/ai-proxy/v1/models", 200, "{\"data\":"), List{"tessellon/fast", "tessellon/smart"}},
      {get_route("/functions/v1/ai-proxy/v1/models", 200, openai_list({})), List{}},  // empties the cache
      {failing, List{}},
      {get_route("/functions/v1/ai-proxy/v1/models", 200, openai_list({"tessellon/pro"})), List{"tessellon/tessellon/pro"}},
  };
  for (const auto& step : steps) {
    Sources s = sources("", "", step.script, "");
    EXPECT_EQ(ids(list(settings, s.to, cache)), step.want) << step.script;
  }

  // A cache poisoned by a failed holder reads as empty and is not written.
  CloudModelCache poisoned;
  try {
    auto held = poisoned.lock();
    **held = {"stale"};
    throw std::runtime_error("a failing holder");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(poisoned.poisoned());
  Sources down = sources("", "", failing, "");
  EXPECT_EQ(ids(list(settings, down.to, poisoned)), List{});
  Sources up = sources("", "", script_file("cloud_proxy_models.json"), "");
  EXPECT_EQ(ids(list(settings, up.to, poisoned)), (List{"tessellon/fast", "tessellon/smart"}));
}

TEST(ModelList, CompareModelIds) {
  List shuffled{"qwen2.5:7b", "ollama/mistral", "mistral", "", "openai/gpt-4o-mini", "tessellon/smart",
                "Zeta/x", "openai/gpt-4o", "tessellon/", "tessellon", "litellm/gpt-4o", "alpha/y"};
  std::stable_sort(shuffled.begin(), shuffled.end(),
                   [](const std::string& a, const std::string& b) { return compare_model_ids(a, b) < 0; });
  EXPECT_EQ(shuffled, (List{"tessellon/", "tessellon/smart", "Zeta/x", "alpha/y", "litellm/gpt-4o", "openai/gpt-4o",
                            "openai/gpt-4o-mini", "", "mistral", "ollama/mistral", "qwen2.5:7b", "tessellon"}));
  EXPECT_EQ(compare_model_ids("a/\xc3\xa9", "a/z"), std::strong_ordering::greater) << "bytes compare unsigned";
  EXPECT_EQ(compare_model_ids("mistral", "mistral"), std::strong_ordering::equal);
}
