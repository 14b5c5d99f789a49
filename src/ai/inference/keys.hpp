#pragma once
// API keys and the cloud account's session in the desktop keychain: one entry each, under
// the application identifier. Keys are `api-key-<provider>` for the accepted provider ids;
// the session is `account-session`, the JSON text the page hands over. Writes and deletes
// report the keychain's error sentence; reads never fail (an unreachable keychain reads as
// one without entries). Nothing is cached or retried.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "host/app.hpp"
#include "commands/args.hpp"

namespace ai::inference {

// The provider ids whose keys may be stored, in the order `delete_all_api_keys` visits them.
// `tessellon` is accepted though nothing stores a key under it (its key is the session's token).
inline constexpr std::array<const char*, 8> kKeyProviders = {"openai", "anthropic", "gemini",   "xai",
                                                              "deepseek", "qwen",    "tessellon", "runway"};
inline constexpr const char* kAccountSessionEntry = "account-session";

// "api-key-<provider>" for an accepted provider id (compared exactly); nothing otherwise.
std::optional<std::string> api_key_entry_name(const std::string& provider);
// "Unknown provider: <provider>".
std::string unknown_provider_message(const std::string& provider);

// Each writer and deleter returns an error text, or "" on success.

// Stores the key trimmed of surrounding white space; a blank key deletes the entry instead.
std::string store_api_key(const std::string& provider, const std::string& key);
// The key as stored; nothing for an unknown provider, a missing entry or any keychain failure.
std::optional<std::string> get_api_key(const std::string& provider);
// A missing entry counts as deleted.
std::string delete_api_key(const std::string& provider);

// Stores the session trimmed (not checked for being JSON); a blank session deletes it.
std::string save_account_session(const std::string& session);
std::optional<std::string> get_account_session();
std::string delete_account_session();

// The trimmed, non-empty `access_token` text of the stored session, or nothing. With
// get_api_key it is what the keys of a settings load are read through.
std::optional<std::string> session_access_token();

// The key of each provider-table row that has one, by row id, in table order: the session's
// access token for `tessellon`, the stored key for the others; blank values are skipped.
std::map<std::string, std::string> build_cloud_keys();

// Deletes the key of every accepted provider, ignoring failures; the session stays.
void delete_all_api_keys();

// Command wrappers: read the named arguments and call the bodies above.
host::CommandResult save_api_key_command(host::App& app, const commands::Args& args);
host::CommandResult get_api_key_command(host::App& app, const commands::Args& args);
host::CommandResult delete_api_key_command(host::App& app, const commands::Args& args);
host::CommandResult save_account_session_command(host::App& app, const commands::Args& args);
host::CommandResult get_account_session_command(host::App& app, const commands::Args& args);
host::CommandResult delete_account_session_command(host::App& app, const commands::Args& args);

}  // namespace ai::inference
