#pragma once
// Model ids and the providers they name: the split of an id into provider and model,
// the fixed table of the OpenAI-compatible providers beyond OpenAI, Anthropic, Gemini,
// LiteLLM and Ollama, which models read pictures, the missing-key texts, and the base
// address of every provider.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai::inference {

// One row of the provider table. Field names follow the settings and page records.
struct ProviderSpec {
  std::string id;        // provider id, the model-id prefix before "/"
  std::string label;     // shown to the user and used in messages
  std::string endpoint;  // full address of the chat-completions endpoint
  std::vector<std::string> models;        // offered in the model list, in this order
  std::string keyPage;                    // where the user gets a key
  std::vector<std::string> visionModels;  // the models that accept pictures
};

// The four rows in their fixed order: tessellon, xai, deepseek, qwen. The model list and
// the key loading visit them in this order. Built once, at first use.
const std::array<ProviderSpec, 4>& provider_specs();

// The base address (scheme, host and port, no trailing "/") of a provider: one of
// openai, anthropic, gemini, litellm, ollama, tessellon (the cloud project's host), xai,
// deepseek, qwen, of the local services searxng and comfyui, or of the scholarly indexes
// openalex and gutendex; "" for anything else. The environment variable
// TESSELLON_ENDPOINT_<PROVIDER> (provider id in capitals, e.g. TESSELLON_ENDPOINT_OLLAMA)
// replaces a base when set and not empty; the variables are read once, at first use, so
// tests point every provider at loopback stand-ins by setting them before the program
// starts.
std::string_view endpoint_base(std::string_view provider);

// A model id split into its provider id and model name.
struct ModelId {
  std::string provider;
  std::string model;
  bool operator==(const ModelId&) const = default;
};

struct ProviderSpecMatch {
  const ProviderSpec* spec;  // a row of provider_specs()
  std::string model;         // never empty
};

// The table row named by the id's prefix (exactly, case included) together with the
// model part after the first "/", which must not be empty; nothing otherwise.
std::optional<ProviderSpecMatch> find_provider_spec(std::string_view model_id);

// Never fails: a table row with a non-empty model, then the exact prefixes "openai/",
// "anthropic/", "gemini/", "litellm/" (the rest may be empty), and everything else is an
// Ollama model with one leading "ollama/" removed.
ModelId parse_model_id(std::string_view model_id);

// Whether the model accepts pictures: every OpenAI, Anthropic and Gemini model; Ollama
// models whose lower-cased name starts with a known vision family; table models listed
// in their row's visionModels; never LiteLLM or anything else.
bool supports_vision(std::string_view provider, std::string_view model);

// The table part of supports_vision: false for a provider outside the table.
bool provider_spec_vision_model(std::string_view provider, std::string_view model);

// The answer of the vision path for a model that cannot read pictures.
inline constexpr const char* kNoVisionMessage =
    "This model can't read images. Pick a vision-capable model — a current cloud model, or a local model like llava.";

// The error of a generation through this row when its key is missing: the sign-in text
// for tessellon, the key-page text for the others.
std::string missing_key_message(const ProviderSpec& spec);

// The missing-key text of any provider id; nothing for providers that need no key
// (litellm, ollama) and for ids that are not providers.
std::optional<std::string> missing_key_text(std::string_view provider);

}  // namespace ai::inference
