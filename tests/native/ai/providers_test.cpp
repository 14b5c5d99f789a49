/*
 * Covers how a model id splits into provider and model, what the provider table holds, where
 * addresses come from, which models take images and what text asks for a missing key. The expected
 * addresses depend on environment variables set by a namespace-scope initializer. The vision test
 * feeds the result of parse_model_id into supports_vision, so a change in parsing can show up
 * there too. Several tests index provider_specs() by number and so rely on the table's order.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/inference/providers.hpp"

using namespace ai::inference;

namespace {

// The endpoint variables are read once, at first use; set them before any test runs.
[[maybe_unused]] const bool kEndpointsRedirected = [] {
  // The trailing slash is there to be dropped: paths start with a slash of their own, and keeping
  // both would give "//v1". The last argument, 1, overwrites a value already in the environment.
  setenv("TESSELLON_ENDPOINT_XAI", "http://127.0.0.1:9/", 1);
  setenv("TESSELLON_ENDPOINT_OLLAMA", "", 1);
  return true;
}();

TEST(ModelIds, ParseModelId) {
  struct Case {
    const char* id;
    ModelId want;
  };
  // The split is at the first slash, so "qwen/org/qwen-max" gives the model "org/qwen-max". No id
  // is refused: what is not recognised, even an empty id, becomes an Ollama model under its full
  // name.
  const Case cases[] = {
      {"deepseek/deepseek-chat", {"deepseek", "deepseek-chat"}},
      {"tessellon/fast", {"tessellon", "fast"}},
      {"qwen/org/qwen-max", {"qwen", "org/qwen-max"}},
      {"litellm/openai/gpt-4o", {"litellm", "openai/gpt-4o"}},
      {"gemini/gemini-2.0-flash", {"gemini", "gemini-2.0-flash"}},
      {"openai/", {"openai", ""}},
      {"anthropic/", {"anthropic", ""}},
      // a table prefix needs a model part
      {"xai/", {"ollama", "xai/"}},
      {"tessellon/", {"ollama", "tessellon/"}},
      // prefixes match exactly, case included
      {"OLLAMA/llava", {"ollama", "OLLAMA/llava"}},
      {"OpenAI/gpt-4o", {"ollama", "OpenAI/gpt-4o"}},
      {"XAI/grok-4", {"ollama", "XAI/grok-4"}},
      {"mistral/large", {"ollama", "mistral/large"}},
      {"openai", {"ollama", "openai"}},
      {"/x", {"ollama", "/x"}},
      {"", {"ollama", ""}},
      // one leading "ollama/" goes, and the rest is not parsed again
      {"llama3:8b", {"ollama", "llama3:8b"}},
      {"ollama/llama3:8b", {"ollama", "llama3:8b"}},
      {"ollama/ollama/x", {"ollama", "ollama/x"}},
      {"ollama/openai/gpt", {"ollama", "openai/gpt"}},
      {"ollama/", {"ollama", ""}},
  };
  for (const auto& c : cases) {
    ModelId got = parse_model_id(c.id);
    EXPECT_EQ(got.provider, c.want.provider) << c.id;
    EXPECT_EQ(got.model, c.want.model) << c.id;
  }
}

TEST(ModelIds, FindProviderSpecOnlyForTableRows) {
  auto match = find_provider_spec("qwen/qwen-vl-max");
  // Fatal, because match is dereferenced below.
  ASSERT_TRUE(match);
  // Compares addresses, so the match must point into the table itself and not at a copy.
  EXPECT_EQ(match->spec, &provider_specs()[3]);
  EXPECT_EQ(match->model, "qwen-vl-max");
  // openai is a provider but has no row in the table, and "qwenx/a" shows that the slash must
  // follow the id directly.
  for (const char* id : {"openai/gpt-4o", "xai/", "xai", "Qwen/qwen-max", "qwenx/a"})
    EXPECT_FALSE(find_provider_spec(id)) << id;
}

TEST(ModelIds, ProviderTable) {
  struct Row {
    const char* id;
    const char* label;
    const char* path;
    std::vector<std::string> models;
  };
  const Row rows[] = {
      {"tessellon", "Tessellon Cloud", "/functions/v1/ai-proxy/v1/chat/completions", {"fast", "smart"}},
      {"xai", "xAI", "/v1/chat/completions", {"grok-4", "grok-3", "grok-3-mini"}},
      {"deepseek", "DeepSeek", "/v1/chat/completions", {"deepseek-chat", "deepseek-reasoner"}},
      {"qwen", "Qwen", "/compatible-mode/v1/chat/completions", {"qwen-max", "qwen-plus", "qwen-vl-max"}},
  };
  const auto& specs = provider_specs();
  // Rows are matched by position, so they must follow the table's order and be equal in number to
  // it.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].id, rows[i].id);
    EXPECT_EQ(specs[i].label, rows[i].label);
    // Built from endpoint_base so that the redirected xai address is expected here as well.
    EXPECT_EQ(specs[i].endpoint, std::string(endpoint_base(rows[i].id)) + rows[i].path);
    EXPECT_EQ(specs[i].models, rows[i].models);
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(specs[i].keyPage.rfind("https://", 0), 0u) << rows[i].id;
  }
}

TEST(ModelIds, EndpointOverrides) {
  EXPECT_EQ(endpoint_base("xai"), "http://127.0.0.1:9");
  EXPECT_EQ(provider_specs()[1].endpoint, "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(endpoint_base("ollama"), "http://127.0.0.1:11434") << "an empty variable changes nothing";
  EXPECT_EQ(endpoint_base("litellm"), "http://127.0.0.1:4000");
  EXPECT_EQ(endpoint_base("mistral"), "");
}

TEST(ModelIds, SupportsVision) {
  struct Case {
    const char* id;
    bool want;
  };
  // For openai, anthropic and gemini the model name does not matter. Ollama names are matched from
  // their start without regard to case, so "LLaVA:13b" counts and "my-llava" does not. Table
  // providers go by exact names in their own lists, and LiteLLM models do not count.
  // "OLLAMA/llava" fails because its odd prefix stays part of the model name.
  const Case cases[] = {
      {"openai/", true},
      {"anthropic/claude-x", true},
      {"gemini/anything", true},
      {"ollama/LLaVA:13b", true},
      {"bakllava", true},
      {"qwen2-vl:7b", true},
      {"Llama3.2-Vision:11b", true},
      {"moondream", true},
      {"moondrea", false},
      {"llama3.2:3b", false},
      {"OLLAMA/llava", false},
      {"my-llava", false},
      {"tessellon/fast", true},
      {"tessellon/smart", true},
      {"qwen/qwen-vl-max", true},
      {"qwen/qwen-max", false},
      {"xai/grok-4", true},
      {"xai/grok-3", false},
      {"xai/GROK-4", false},
      {"deepseek/deepseek-chat", false},
      {"litellm/llava", false},
      {"litellm/openai/gpt-4o", false},
  };
  for (const auto& c : cases) {
    ModelId m = parse_model_id(c.id);
    EXPECT_EQ(supports_vision(m.provider, m.model), c.want) << c.id;
  }
  EXPECT_FALSE(supports_vision("mistral", "llava"));
  EXPECT_FALSE(provider_spec_vision_model("openai", "gpt-4o")) << "only the table's lists count";
  EXPECT_FALSE(provider_spec_vision_model("ollama", "llava"));
}

TEST(ModelIds, MissingKeyTexts) {
  const std::string sign_in = "Sign in to your Tessellon account (Settings → Account) to use Tessellon Cloud.";
  struct Case {
    const char* provider;
    // Empty when there is no text to show: the provider needs no key, or its name is not
    // recognised, which includes a wrong case such as "OpenAI".
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"openai", "Add an OpenAI API key in Settings → Providers."},
      {"anthropic", "Add an Anthropic API key in Settings → Providers."},
      {"gemini", "Add a Gemini API key in Settings → Providers."},
      {"tessellon", sign_in},
      {"deepseek",
       "Add a DeepSeek API key in Settings → Primary Model. Keys come from https://platform.deepseek.com/api_keys."},
      {"litellm", std::nullopt},
      {"ollama", std::nullopt},
      {"OpenAI", std::nullopt},
      {"runway", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(missing_key_text(c.provider), c.want) << c.provider;

  // The table row has to give the same sign-in text as the lookup by name.
  EXPECT_EQ(missing_key_message(provider_specs()[0]), sign_in);
}

}  // namespace
