#pragma once
// Text embeddings for the page's meaning-based features: the embedding model chosen from
// the chat model and the stored keys, the request to OpenAI, Gemini, the cloud proxy or
// Ollama, and the cache of every vector a provider returned, kept in the `embeddings` table
// under the model id and a hash of the text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/inference/provider_settings.hpp"
#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"

namespace library {

using Vector = std::vector<float>;

struct EmbeddingResult {
  std::string model;
  std::uint64_t dims = 0;
  std::vector<Vector> vectors;
};
nlohmann::ordered_json to_json(const EmbeddingResult& result);

struct EmbeddingStats {
  std::int64_t vectors = 0;
  std::string model;
  std::int64_t dims = 0;
  std::int64_t lastIndexedAt = 0;
};
nlohmann::ordered_json to_json(const EmbeddingStats& stats);

// FNV-1a (64-bit) of the text's bytes as 16 lower-case hexadecimal digits.
std::string content_hash(std::string_view text);

// The cache. Lookups turn every failure into a miss; stores drop every failure.
std::optional<Vector> load_cached_embedding(host::AppDb& db, std::string_view model, std::string_view hash);
void store_cached_embedding(host::AppDb& db, std::string_view model, std::string_view hash, const Vector& vector);
EmbeddingStats embedding_stats(host::AppDb& db);

// The four values as little-endian floats, and back (1 to 3 bytes left over are ignored).
std::vector<std::uint8_t> encode_vector(const Vector& vector);
Vector decode_vector(const std::vector<std::uint8_t>& blob);

// The embedding model id ("provider/model") for a chat model id and the stored keys.
std::string embedding_model_id(std::string_view chat_model, const ai::inference::ProviderSettings& settings);

// The reply readers: one vector per element of "data" (at "embedding"), "embeddings" (at
// "values") or "embeddings" (the element itself); nothing when that array is missing. An
// element without a vector gives an empty one; items that are not numbers are skipped.
std::optional<std::vector<Vector>> parse_openai_embeddings(const nlohmann::json& reply);
std::optional<std::vector<Vector>> parse_gemini_embeddings(const nlohmann::json& reply);
std::optional<std::vector<Vector>> parse_ollama_embeddings(const nlohmann::json& reply);

// The items of a Gemini batch request, one per text.
nlohmann::json build_embedding_requests(std::string_view model, const std::vector<std::string>& texts);

// Where the requests go and what they are sent with; the command fills these from the
// provider table, the settings store, the keychain and the signed-in account.
struct EmbeddingSources {
  std::string openai;     // base addresses, no trailing "/"
  std::string gemini;
  std::string cloud;      // the cloud project's host
  std::string ollama;
  std::function<ai::inference::ProviderSettings()> settings;
  std::function<std::optional<std::string>()> access_token;
};
EmbeddingSources embedding_sources(host::App& app);

using EmbedDone = std::function<void(std::variant<EmbeddingResult, std::string>)>;
// The body of embed_texts: cache first, one request for all the misses, the new vectors
// stored. `done` runs once, on the calling thread when nothing is sent, else on the HTTP
// engine's thread.
void embed_with_provider(host::AppDb& db, const EmbeddingSources& sources, const std::vector<std::string>& texts,
                         std::string_view chat_model, EmbedDone done);

// Commands.
void embed_texts_command(host::App& app, const commands::Args& args, host::Reply reply);
host::CommandResult embedding_stats_command(host::App& app, const commands::Args& args);

}  // namespace library
