#pragma once
// The one list of model ids the page offers: the local Ollama models, fixed ids for the
// cloud providers whose key is saved, Gemini's chat models, the provider-table rows with a
// key (the Tessellon cloud's as its proxy reports them, remembered between calls) and the
// models of a local LiteLLM proxy; sorted cloud first, local last, without repeats.

#include <nlohmann/json.hpp>

#include <chrono>
#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/inference/provider_settings.hpp"
#include "host/app.hpp"
#include "host/guarded.hpp"
#include "commands/args.hpp"

namespace ai::inference {

// The model names (without "tessellon/") of the cloud proxy's last successful report since
// the program started. Its lock is held only while the list is copied in or out.
using CloudModelCache = host::Guarded<std::vector<std::string>>;
CloudModelCache& cloud_model_cache();

// Per-request limits, each from connecting to the end of the body.
// The local-mode error when Ollama's list of models is not JSON.
inline constexpr const char* kModelListNotJson = "Ollama's list of models could not be read (it was not JSON).";
inline constexpr std::chrono::seconds kOllamaListLimit{5};
inline constexpr std::chrono::seconds kGeminiListLimit{5};
inline constexpr std::chrono::seconds kCloudListLimit{8};
inline constexpr std::chrono::seconds kLiteLlmListLimit{4};

// Where the list's sources are; the program's endpoints unless a test gives its stand-ins.
struct ModelListAddresses {
  std::string ollama;       // base of "/api/tags"
  std::string gemini;       // base of "/v1beta/models"
  std::string cloud_proxy;  // base of "/v1/models": the cloud project's host + "/functions/v1/ai-proxy"
  std::string litellm;      // base of "/v1/models"
};
ModelListAddresses model_list_addresses();

// The sorted list, or the error text of a local-mode Ollama failure.
using ModelListResult = std::variant<std::vector<std::string>, std::string>;

// The body of both list commands for already loaded settings; `done` runs once, on the
// engine thread or at once.
void list_models(const ProviderSettings& settings, std::function<void(ModelListResult)> done,
                 const ModelListAddresses& addresses = model_list_addresses(),
                 CloudModelCache& cache = cloud_model_cache());
// The same with the settings and keys read afresh.
void list_models(host::App& app, host::Reply reply);

// The ids of an OpenAI-style model list at base + "/v1/models", with a bearer token when it
// is not empty; nothing when the fetch failed in any way.
void fetch_openai_models(const std::string& base, const std::string& token, std::chrono::seconds limit,
                         std::function<void(std::optional<std::vector<std::string>>)> done);

// The names, without "models/", of the elements of Gemini's `models` array that are plain
// chat models able to generate content, in reply order.
std::vector<std::string> gemini_chat_models(const nlohmann::json& models);

// False for names that mark an experimental, preview, speech, picture or other special model,
// and for names with a numbered or dated piece.
bool is_plain_chat_model(std::string_view name);

// Tessellon cloud ids first, other ids with a provider next, Ollama ids last; byte-wise
// within a class. Equal only for identical texts.
std::strong_ordering compare_model_ids(std::string_view a, std::string_view b);

// The commands (tasks); both run the same body.
void list_available_models_command(host::App& app, const commands::Args& args, host::Reply reply);
void list_ollama_models_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace ai::inference
