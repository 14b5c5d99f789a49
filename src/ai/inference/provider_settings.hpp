#pragma once
// The user's provider choices as the native side reads them from the settings key
// "providerSettings", with the keys taken from the credential store, the default object
// written at set-up, the one-time move of keys out of the settings file, and the values
// generation derives from the record.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/inference/providers.hpp"

namespace host {
class App;
class Store;
}  // namespace host

namespace ai::inference {

inline constexpr const char* kProviderSettingsKey = "providerSettings";

// Field names follow the stored object's keys.
struct ProviderSettings {
  std::optional<std::string> mode;  // "auto", "cloud" or "local"; other texts act as "auto"
  std::optional<std::string> openaiKey;
  std::optional<std::string> anthropicKey;
  std::optional<std::string> geminiKey;
  std::map<std::string, std::string> cloudKeys;  // provider id of a ProviderSpec row -> key
  std::optional<std::string> profileOverride;
  std::optional<std::map<std::string, std::string>> modelPrompts;  // model id -> extra system text
  std::optional<std::uint32_t> numCtx;

  bool operator==(const ProviderSettings&) const = default;
};

enum class ProviderMode { Auto, Cloud, Local };
ProviderMode provider_mode(const ProviderSettings& settings);

// Where the keys of a load come from (the credential store; tests pass their own). The
// readers never fail: no entry or an unreachable store reads as nothing. An unset reader
// reads nothing.
struct KeySource {
  // The stored key of a provider id, as stored (get_api_key).
  std::function<std::optional<std::string>(const std::string& provider)> api_key;
  // The non-blank key of each ProviderSpec row by id (build_cloud_keys over the table).
  std::function<std::map<std::string, std::string>()> cloud_keys;
};

// The stored object read by the strict type rule, keys left as stored. Missing, or any
// known key of the wrong type, gives the empty record: one bad key voids the whole object.
ProviderSettings read_provider_settings(const std::optional<nlohmann::json>& stored);

// The record for one generation, read afresh. No store gives the empty record and reads
// no key; otherwise the stored object by the type rule, with openaiKey, anthropicKey and
// geminiKey replaced, in that order, by api_key and cloudKeys by cloud_keys.
ProviderSettings load_provider_settings(const host::Store* store, const KeySource& keys);
// The same through the application's settings store "settings.json".
ProviderSettings load_provider_settings(host::App& app, const KeySource& keys);

// The object set-up writes when the key is missing (and clearing all data writes again).
nlohmann::json default_provider_settings();

// Stores a provider's key in the credential store; true on success.
using StoreKey = std::function<bool(const std::string& provider, const std::string& key)>;

// Moves the non-blank openaiKey, anthropicKey and geminiKey (in that order) out of the
// stored object into the credential store and blanks each field that moved; a key whose
// store fails stays for the next start. True when at least one key moved.
bool migrate_provider_keys(nlohmann::json& settings, const StoreKey& store_key);

// The text without surrounding Unicode white space.
std::string trim_white_space(std::string_view text);

// The text trimmed, or "" when absent.
std::string non_blank(const std::optional<std::string>& text);

// The trimmed cloudKeys entry of the row, or "".
std::string cloud_key_for(const ProviderSettings& settings, const ProviderSpec& spec);

// The trimmed key a generation through this provider uses; "" when it has none or needs
// none (litellm, ollama).
std::string provider_key(const ProviderSettings& settings, std::string_view provider);

// The extra system text for the model id exactly as the page sent it: the entry under the
// id, else the entry under "ollama/" and the id, trimmed; "" when there is neither.
std::string model_prompt_for(const ProviderSettings& settings, std::string_view model_id);

// The context length asked of the local model: 16384 when unset, else numCtx held
// within 12288 to 32768.
std::uint32_t num_ctx(const ProviderSettings& settings);

// A copy of the Ollama options (an empty object when they are not an object) with
// num_ctx set.
nlohmann::json with_num_ctx(const nlohmann::json& options, std::uint32_t length);

}  // namespace ai::inference
