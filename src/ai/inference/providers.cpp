/*
 * Maps provider names to base addresses, splits model ids into provider and model, and answers
 * what a provider's models and keys need. The base addresses are built once from a fixed list plus
 * environment overrides, and the provider table is built once on top of them, so an override must
 * be set before the first lookup. Both tables stay unchanged afterwards, which lets the functions
 * hand out views and pointers into them. Id parsing, vision checks and key messages consult the
 * same table rows.
 */
#include "ai/inference/providers.hpp"

#include <cstdlib>
#include <map>

#include "config/app_config.hpp"
#include "commands/records.hpp"

namespace ai::inference {

namespace {

// ---- addresses of the build ----
// The real hosts of the providers. The cloud project and the maker's site are values of
// the release build; the placeholders reach nothing.
constexpr std::string_view kCloudProjectHost = config::kCloudProjectOrigin;
constexpr std::string_view kMakerSite = "https://example.invalid";

// One row of the address list: the name used for lookup, the environment variable that can replace
// the address, and the default.
struct Base {
  std::string_view provider;
  std::string_view env;
  std::string_view address;
};

constexpr Base kBases[] = {
    {"openai", "TESSELLON_ENDPOINT_OPENAI", "https://api.openai.com"},
    {"anthropic", "TESSELLON_ENDPOINT_ANTHROPIC", "https://api.anthropic.com"},
    {"gemini", "TESSELLON_ENDPOINT_GEMINI", "https://generativelanguage.googleapis.com"},
    {"litellm", "TESSELLON_ENDPOINT_LITELLM", "http://127.0.0.1:4000"},
    {"ollama", "TESSELLON_ENDPOINT_OLLAMA", "http://127.0.0.1:11434"},
    {"tessellon", "TESSELLON_ENDPOINT_TESSELLON", kCloudProjectHost},
    {"xai", "TESSELLON_ENDPOINT_XAI", "https://api.x.ai"},
    {"deepseek", "TESSELLON_ENDPOINT_DEEPSEEK", "https://api.deepseek.com"},
    {"qwen", "TESSELLON_ENDPOINT_QWEN", "https://dashscope-intl.aliyuncs.com"},
    // The local services that are not model providers.
    {"searxng", "TESSELLON_ENDPOINT_SEARXNG", "http://127.0.0.1:8080"},
    {"comfyui", "TESSELLON_ENDPOINT_COMFYUI", "http://127.0.0.1:8188"},
    // The open scholarly and book indexes.
    {"openalex", "TESSELLON_ENDPOINT_OPENALEX", "https://api.openalex.org"},
    {"gutendex", "TESSELLON_ENDPOINT_GUTENDEX", "https://gutendex.com"},
};

// The static local is initialised once, even when several threads arrive together. std::less<>
// lets find take a string_view without building a std::string.
const std::map<std::string, std::string, std::less<>>& bases() {
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& base : kBases) {
      std::string address(base.address);
      // getenv needs a terminated string, hence the std::string around the view. A variable that
      // is set but empty counts as unset.
      if (const char* value = std::getenv(std::string(base.env).c_str()); value != nullptr && *value != '\0') {
        address = value;
        while (!address.empty() && address.back() == '/') address.pop_back();
      }
      out.emplace(base.provider, std::move(address));
    }
    return out;
  }();
  return table;
}

std::string join(std::string_view base, std::string_view path) { return std::string(base) + std::string(path); }

// substr shortens the range when text is shorter than prefix, so a short text compares unequal
// instead of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The pointer goes into the static table and stays valid until the program exits; null means the
// name has no row.
const ProviderSpec* row(std::string_view provider) {
  for (const auto& spec : provider_specs())
    if (spec.id == provider) return &spec;
  return nullptr;
}

}  // namespace

// The view points into the static map, so callers may keep it. An unknown name gives an empty
// view, not an error.
std::string_view endpoint_base(std::string_view provider) {
  const auto& table = bases();
  auto it = table.find(provider);
  return it == table.end() ? std::string_view() : std::string_view(it->second);
}

// Building the table calls endpoint_base, so the first call also fixes the environment overrides.
const std::array<ProviderSpec, 4>& provider_specs() {
  static const std::array<ProviderSpec, 4> table = {
      ProviderSpec{"tessellon", "Tessellon Cloud",
                   join(endpoint_base("tessellon"), "/functions/v1/ai-proxy/v1/chat/completions"), {"fast", "smart"},
                   join(kMakerSite, "/account"), {"fast", "smart"}},
      ProviderSpec{"xai", "xAI", join(endpoint_base("xai"), "/v1/chat/completions"),
                   {"grok-4", "grok-3", "grok-3-mini"}, "https://console.x.ai", {"grok-4"}},
      ProviderSpec{"deepseek", "DeepSeek", join(endpoint_base("deepseek"), "/v1/chat/completions"),
                   {"deepseek-chat", "deepseek-reasoner"}, "https://platform.deepseek.com/api_keys", {}},
      ProviderSpec{"qwen", "Qwen", join(endpoint_base("qwen"), "/compatible-mode/v1/chat/completions"),
                   {"qwen-max", "qwen-plus", "qwen-vl-max"}, "https://modelstudio.console.alibabacloud.com",
                   {"qwen-vl-max"}},
  };
  return table;
}

std::optional<ProviderSpecMatch> find_provider_spec(std::string_view model_id) {
  // Splits at the first slash, so "qwen/a/b" gives the row qwen and the model "a/b".
  auto slash = model_id.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const ProviderSpec* spec = row(model_id.substr(0, slash));
  std::string_view model = model_id.substr(slash + 1);
  // "xai/" is refused for its empty model; parse_model_id then treats the whole text as an Ollama
  // model name.
  if (spec == nullptr || model.empty()) return std::nullopt;
  return ProviderSpecMatch{spec, std::string(model)};
}

ModelId parse_model_id(std::string_view model_id) {
  // Table rows are tried first. Their ids do not overlap with the fixed prefixes below, so an id
  // can match in one place at most.
  if (auto match = find_provider_spec(model_id)) return {match->spec->id, std::move(match->model)};
  for (std::string_view provider : {"openai", "anthropic", "gemini", "litellm"}) {
    std::string prefix = std::string(provider) + "/";
    // Unlike a table row, these prefixes accept an empty rest: "openai/" gives openai with an
    // empty model.
    if (starts_with(model_id, prefix)) return {std::string(provider), std::string(model_id.substr(prefix.size()))};
  }
  constexpr std::string_view kOllama = "ollama/";
  // One prefix is removed, so "ollama/ollama/x" becomes "ollama/x". A name with an unknown prefix,
  // such as "team/model", is kept whole.
  if (starts_with(model_id, kOllama)) model_id.remove_prefix(kOllama.size());
  return {"ollama", std::string(model_id)};
}

bool provider_spec_vision_model(std::string_view provider, std::string_view model) {
  const ProviderSpec* spec = row(provider);
  if (spec == nullptr) return false;
  // Compares the full name with case, whereas the Ollama check in supports_vision lowers the case
  // and matches by prefix.
  for (const auto& name : spec->visionModels)
    if (name == model) return true;
  return false;
}

bool supports_vision(std::string_view provider, std::string_view model) {
  if (provider == "anthropic" || provider == "openai" || provider == "gemini") return true;
  if (provider == "ollama") {
    // "LLaVA:13b" matches the family llava once lowered, tag included. "my-llava" does not,
    // because the family must come first in the name.
    std::string lower = commands::lower_case(model);
    for (std::string_view family : {"llava", "bakllava", "qwen2-vl", "llama3.2-vision", "moondream"})
      if (starts_with(lower, family)) return true;
    return false;
  }
  // litellm also arrives here and gets false, as it has no row in the table.
  return provider_spec_vision_model(provider, model);
}

std::string missing_key_message(const ProviderSpec& spec) {
  // This row is used through an account sign-in, so its text doesn't send the user to a key page.
  if (spec.id == "tessellon") return "Sign in to your Tessellon account (Settings → Account) to use Tessellon Cloud.";
  return "Add a " + spec.label + " API key in Settings → Primary Model. Keys come from " + spec.keyPage + ".";
}

std::optional<std::string> missing_key_text(std::string_view provider) {
  if (provider == "openai") return "Add an OpenAI API key in Settings → Providers.";
  if (provider == "anthropic") return "Add an Anthropic API key in Settings → Providers.";
  if (provider == "gemini") return "Add a Gemini API key in Settings → Providers.";
  // These ids have a row; litellm, ollama and unknown names do not and give nullopt. Callers can't
  // tell "needs no key" from "no such provider" by this result.
  if (const ProviderSpec* spec = row(provider)) return missing_key_message(*spec);
  return std::nullopt;
}

}  // namespace ai::inference
