/*
 * Keeps provider keys and the account session as named entries in the platform's credential store,
 * and gathers the usable ones into a map. Provider ids go through one function that checks them
 * and builds the entry name, so an unlisted id never reaches the store; the session has a fixed
 * entry. Both writers trim first and hand blank text to the matching delete. The session is held
 * as plain text and parsed only when its token is wanted, and the command functions just turn
 * error texts and optionals into results.
 */
#include "ai/inference/keys.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ai/inference/provider_settings.hpp"
#include "ai/inference/providers.hpp"
#include "config/app_config.hpp"
#include "platform/credentials.hpp"

namespace ai::inference {

namespace {

std::string write_entry(const std::string& entry, const std::string& text) {
  return platform::store_secret(config::kIdentifier, entry, text);
}

// Passes on only the secret, so callers cannot tell a failed read from a missing entry.
std::optional<std::string> read_entry(const std::string& entry) {
  return platform::read_secret(config::kIdentifier, entry).secret;
}

host::CommandResult done(const std::string& error) {
  return error.empty() ? host::CommandResult::success() : host::CommandResult::failure(error);
}

// A missing value is a successful null, not a failure.
host::CommandResult text_or_null(const std::optional<std::string>& text) {
  return host::CommandResult::success(text ? nlohmann::json(*text) : nlohmann::json(nullptr));
}

}  // namespace

std::optional<std::string> api_key_entry_name(const std::string& provider) {
  // A std::string compared with a const char* compares the text, not the pointers.
  if (std::none_of(kKeyProviders.begin(), kKeyProviders.end(), [&](const char* id) { return provider == id; }))
    return std::nullopt;
  return "api-key-" + provider;
}

std::string unknown_provider_message(const std::string& provider) { return "Unknown provider: " + provider; }

std::string store_api_key(const std::string& provider, const std::string& key) {
  const std::string value = trim_white_space(key);
  // The blank test comes before the provider check, yet an unknown provider is still reported,
  // because delete_api_key makes the same check.
  if (value.empty()) return delete_api_key(provider);
  auto entry = api_key_entry_name(provider);
  if (!entry) return unknown_provider_message(provider);
  return write_entry(*entry, value);
}

std::optional<std::string> get_api_key(const std::string& provider) {
  auto entry = api_key_entry_name(provider);
  if (!entry) return std::nullopt;
  return read_entry(*entry);
}

std::string delete_api_key(const std::string& provider) {
  auto entry = api_key_entry_name(provider);
  if (!entry) return unknown_provider_message(provider);
  return platform::delete_secret(config::kIdentifier, *entry);
}

std::string save_account_session(const std::string& session) {
  const std::string value = trim_white_space(session);
  if (value.empty()) return delete_account_session();
  return write_entry(kAccountSessionEntry, value);
}

std::optional<std::string> get_account_session() { return read_entry(kAccountSessionEntry); }

std::string delete_account_session() { return platform::delete_secret(config::kIdentifier, kAccountSessionEntry); }

std::optional<std::string> session_access_token() {
  auto session = get_account_session();
  if (!session) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next test covers it too.
  const auto json = nlohmann::json::parse(*session, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("access_token");
  // The type check must come before get<std::string>, which throws on a null or a number.
  if (it == json.end() || !it->is_string()) return std::nullopt;
  std::string token = trim_white_space(it->get<std::string>());
  if (token.empty()) return std::nullopt;
  return token;
}

std::map<std::string, std::string> build_cloud_keys() {
  std::map<std::string, std::string> keys;
  for (const auto& row : provider_specs()) {
    // A key stored under `api-key-tessellon` is not looked at here; that row depends on the
    // session alone.
    auto value = row.id == "tessellon" ? session_access_token() : get_api_key(row.id);
    // The value goes in as it was read; trimming serves only the blank test.
    if (value && !trim_white_space(*value).empty()) keys.emplace(row.id, *value);
  }
  return keys;
}

void delete_all_api_keys() {
  for (const char* provider : kKeyProviders) (void)delete_api_key(provider);
}

host::CommandResult save_api_key_command(host::App&, const commands::Args& args) {
  return done(store_api_key(args.text("provider"), args.text("key")));
}

host::CommandResult get_api_key_command(host::App&, const commands::Args& args) {
  return text_or_null(get_api_key(args.text("provider")));
}

host::CommandResult delete_api_key_command(host::App&, const commands::Args& args) {
  return done(delete_api_key(args.text("provider")));
}

host::CommandResult save_account_session_command(host::App&, const commands::Args& args) {
  return done(save_account_session(args.text("session")));
}

host::CommandResult get_account_session_command(host::App&, const commands::Args&) {
  return text_or_null(get_account_session());
}

host::CommandResult delete_account_session_command(host::App&, const commands::Args&) {
  return done(delete_account_session());
}

}  // namespace ai::inference
