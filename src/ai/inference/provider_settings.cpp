/*
 * Reads the stored provider settings into a typed record, fills in the keys from a separate key
 * source and derives the values that generation needs from it. Loading goes from the app's
 * settings store through read_provider_settings, which accepts or refuses the object as a whole,
 * and then replaces every key field with what the KeySource gives. The lookups below it work on
 * the finished record and use an empty string for "nothing there". migrate_provider_keys works on
 * the raw JSON instead and moves keys out of it.
 */
#include "ai/inference/provider_settings.hpp"

#include "net/streams.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "host/settings_store.hpp"

namespace ai::inference {

using nlohmann::json;

namespace {

// The bounds apply to a stored numCtx; the default lies inside them and is used as it is.
constexpr std::uint32_t kDefaultNumCtx = 16384;
constexpr std::uint32_t kMinNumCtx = 12288;
constexpr std::uint32_t kMaxNumCtx = 32768;

// Each reader gives false when the key is present with a type the record cannot take;
// a missing key and null both leave the field unset.

bool read_text(const json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_text_map(const json& object, const char* key, std::optional<std::map<std::string, std::string>>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  // Filled locally so that out stays untouched when a later entry turns out not to be a string.
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return false;
    map.emplace(name, value.get<std::string>());
  }
  out = std::move(map);
  return true;
}

// A whole JSON number from 0 to 2^32-1; a number written with a fraction or an exponent
// is refused even when its value is whole, as command arguments refuse it.
bool read_u32(const json& object, const char* key, std::optional<std::uint32_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (it->is_number_unsigned()) {
    // Compared at 64 bits before narrowing: 4294967295 is accepted, while 4294967296 would wrap to
    // 0 in the cast and is refused here.
    if (it->get<std::uint64_t>() > kMax) return false;
    out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return true;
  }
  // Values built in memory rather than parsed are signed even when not negative.
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    if (value < 0 || static_cast<std::uint64_t>(value) > kMax) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }
  // Floating-point numbers end here, so 16384.0 is refused, as are texts and booleans.
  return false;
}

std::optional<std::string> read_key(const KeySource& keys, const std::string& provider) {
  // Calling an empty std::function throws, so an unset reader is checked for first and reads as no
  // key.
  return keys.api_key ? keys.api_key(provider) : std::nullopt;
}

}  // namespace

ProviderMode provider_mode(const ProviderSettings& settings) {
  // An unset optional compares unequal to both texts and so falls through to Auto. The match is
  // exact, so "Cloud" with a capital also means Auto.
  if (settings.mode == "cloud") return ProviderMode::Cloud;
  if (settings.mode == "local") return ProviderMode::Local;
  return ProviderMode::Auto;
}

ProviderSettings read_provider_settings(const std::optional<json>& stored) {
  if (!stored || !stored->is_object()) return {};
  const json& object = *stored;
  ProviderSettings settings;
  // Read into a separate optional because read_text_map needs one, while the record's cloudKeys is
  // a plain map.
  std::optional<std::map<std::string, std::string>> cloud_keys;
  // The chain stops at the first wrong type and can leave the record half filled, which is why a
  // failure returns a new empty record instead. A numCtx stored as the text "16384" therefore also
  // discards a valid mode. Keys not named here are ignored, whatever their type.
  bool ok = read_text(object, "mode", settings.mode) && read_text(object, "openaiKey", settings.openaiKey) &&
            read_text(object, "anthropicKey", settings.anthropicKey) &&
            read_text(object, "geminiKey", settings.geminiKey) && read_text_map(object, "cloudKeys", cloud_keys) &&
            read_text(object, "profileOverride", settings.profileOverride) &&
            read_text_map(object, "modelPrompts", settings.modelPrompts) && read_u32(object, "numCtx", settings.numCtx);
  if (!ok) return {};
  if (cloud_keys) settings.cloudKeys = std::move(*cloud_keys);
  return settings;
}

ProviderSettings load_provider_settings(const host::Store* store, const KeySource& keys) {
  if (store == nullptr) return {};
  // When the stored object is refused, the keys are still read below, so the result is a record
  // with keys but no mode, prompts or context length.
  ProviderSettings settings = read_provider_settings(store->get(kProviderSettingsKey));
  // Whatever the settings file held for the keys is dropped.
  settings.openaiKey = read_key(keys, "openai");
  settings.anthropicKey = read_key(keys, "anthropic");
  settings.geminiKey = read_key(keys, "gemini");
  settings.cloudKeys = keys.cloud_keys ? keys.cloud_keys() : std::map<std::string, std::string>();
  return settings;
}

ProviderSettings load_provider_settings(host::App& app, const KeySource& keys) {
  auto* plugin = app.plugin_of<host::SettingsStorePlugin>();
  if (plugin == nullptr) return {};
  std::string error;
  auto store = plugin->load(app, "settings.json", error);
  // The overload takes a plain pointer, so store must stay in scope until it returns. A null store
  // gives the empty record there.
  return load_provider_settings(store.get(), keys);
}

json default_provider_settings() {
  json object = json::object();
  object["mode"] = "auto";
  object["openaiKey"] = "";
  object["anthropicKey"] = "";
  object["geminiKey"] = "";
  object["profileOverride"] = "";
  object["modelPrompts"] = json::object();
  object["numCtx"] = static_cast<std::uint64_t>(kDefaultNumCtx);  // unsigned, as a parsed file holds it
  // read_provider_settings does not look at this field or the next, so their types cannot void the
  // record.
  object["useStructuralSlm"] = false;
  object["structuralModel"] = "llama3.2:1b";
  return object;
}

// Changes the object in memory only; the result tells the caller whether there is a change to
// save.
bool migrate_provider_keys(json& settings, const StoreKey& store_key) {
  if (!settings.is_object()) return false;
  bool moved = false;
  // std::pair deduces const char* for both members, which gives the three entries one type
  // although the texts differ in length.
  for (auto [field, provider] : {std::pair{"openaiKey", "openai"}, std::pair{"anthropicKey", "anthropic"},
                                 std::pair{"geminiKey", "gemini"}}) {
    auto it = settings.find(field);
    if (it == settings.end() || !it->is_string()) continue;
    // The trimmed key is what gets stored, so " abc " is saved as "abc". A field holding only
    // white space is skipped and left as it is.
    std::string key = trim_white_space(it->get_ref<const std::string&>());
    if (key.empty()) continue;
    // A failed store keeps the field for the next start.
    if (!store_key || !store_key(provider, key)) continue;
    *it = "";
    moved = true;
  }
  return moved;
}

std::string trim_white_space(std::string_view text) { return std::string(net::trim_white_space_view(text)); }

// Absent and all-blank texts both become empty, so callers need a single empty() test.
std::string non_blank(const std::optional<std::string>& text) { return text ? trim_white_space(*text) : std::string(); }

std::string cloud_key_for(const ProviderSettings& settings, const ProviderSpec& spec) {
  auto it = settings.cloudKeys.find(spec.id);
  return it == settings.cloudKeys.end() ? std::string() : trim_white_space(it->second);
}

std::string provider_key(const ProviderSettings& settings, std::string_view provider) {
  if (provider == "openai") return non_blank(settings.openaiKey);
  if (provider == "anthropic") return non_blank(settings.anthropicKey);
  if (provider == "gemini") return non_blank(settings.geminiKey);
  // The remaining keys live in cloudKeys, but an entry counts only if its id is also a row of the
  // provider table. litellm and ollama have no row and fall through to the empty result.
  for (const auto& spec : provider_specs())
    if (spec.id == provider) return cloud_key_for(settings, spec);
  return {};
}

std::string model_prompt_for(const ProviderSettings& settings, std::string_view model_id) {
  if (!settings.modelPrompts) return {};
  const auto& prompts = *settings.modelPrompts;
  auto it = prompts.find(std::string(model_id));
  // Lets the bare id "llama3" find an entry saved as "ollama/llama3". The exact id wins even if
  // its text is blank; the second lookup is then not tried.
  if (it == prompts.end()) it = prompts.find("ollama/" + std::string(model_id));
  return it == prompts.end() ? std::string() : trim_white_space(it->second);
}

std::uint32_t num_ctx(const ProviderSettings& settings) {
  if (!settings.numCtx) return kDefaultNumCtx;
  // For example, 8192 is raised to 12288, 100000 is lowered to 32768 and 20000 stays.
  return std::clamp(*settings.numCtx, kMinNumCtx, kMaxNumCtx);
}

json with_num_ctx(const json& options, std::uint32_t length) {
  // Works on a copy: other options such as temperature are kept, and a num_ctx already present is
  // overwritten.
  json out = options.is_object() ? options : json::object();
  out["num_ctx"] = static_cast<std::uint64_t>(length);
  return out;
}

}  // namespace ai::inference
