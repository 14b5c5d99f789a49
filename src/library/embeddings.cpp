/*
 * Turns texts into embedding vectors through OpenAI, Gemini, Tessellon Cloud or Ollama, with a
 * database cache in front. embed_with_provider chooses the model, fills what it can from the
 * cache, sends the remaining texts in one request and puts the answer's vectors back by position.
 * Each provider differs in its address, body and ReplyRules; read_reply turns its answer into
 * vectors or a sentence for the user. Cache rows are keyed by model id and content hash, so a
 * change to the hash, the model names or the byte layout affects what is already stored.
 */
#include "library/embeddings.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "ai/inference/providers.hpp"
#include "ai/inference/keys.hpp"
#include "ai/inference/routing.hpp"
#include "host/visuals.hpp"
#include "net/http.hpp"

namespace library {

namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kEmbedConnectLimit{5000};
constexpr std::chrono::milliseconds kEmbedRequestLimit{60000};

// Works on code points, not bytes. The range ending at U+200A leaves out the zero-width space
// U+200B, which is therefore kept as text.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The text without surrounding Unicode white space (ASCII blanks and the multi-byte ones).
std::string trim_unicode(std::string_view text) {
  // Reads the character at i and sets len to its size, judged by the lead byte's top bits. A byte
  // that is no lead byte, or a sequence cut off by the end of the text, counts as one byte, so the
  // loops below stay inside the text and move on.
  auto decode_at = [&](std::size_t i, std::size_t& len) -> std::uint32_t {
    const auto b = static_cast<unsigned char>(text[i]);
    len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    if (len == 1) return b;
    // The mask keeps the lead byte's payload. Example: E2 80 83 has len 3 and mask 0x0f, giving 2;
    // adding six bits from each following byte gives 0x2003, an em space.
    std::uint32_t c = b & (0xff >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    return c;
  };
  std::size_t start = 0, len = 0;
  while (start < text.size() && is_unicode_space(decode_at(start, len))) start += len;
  // The end is found by scanning forward, because a character's length is read from its first
  // byte. kept stays just behind the last character that is not a space; for an all-blank text it
  // equals start and the result is empty.
  std::size_t end = start, kept = start;
  while (end < text.size()) {
    const bool space = is_unicode_space(decode_at(end, len));
    end += len;
    if (!space) kept = end;
  }
  return std::string(text.substr(start, kept - start));
}

// A missing key and a blank one both become an empty string, so callers need a single test.
std::string present_key(const std::optional<std::string>& key) { return key ? trim_unicode(*key) : std::string(); }

// Anything but an array gives an empty vector, and items that are not numbers are left out.
Vector read_vector(const json* value) {
  Vector out;
  if (value == nullptr || !value->is_array()) return out;
  out.reserve(value->size());
  for (const auto& item : *value)
    if (item.is_number()) out.push_back(static_cast<float>(item.get<double>()));
  return out;
}

// Returns nothing when the list itself is missing, but an unreadable item still adds an empty
// vector: the caller matches vectors to texts by position, and a dropped item would shift those
// after it. With a null field each item is itself the array of numbers.
std::optional<std::vector<Vector>> read_list(const json& reply, const char* list, const char* field) {
  if (!reply.is_object()) return std::nullopt;
  auto items = reply.find(list);
  if (items == reply.end() || !items->is_array()) return std::nullopt;
  std::vector<Vector> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    if (field == nullptr) {
      out.push_back(read_vector(&item));
      continue;
    }
    const json* value = nullptr;
    if (item.is_object())
      if (auto it = item.find(field); it != item.end()) value = &*it;
    out.push_back(read_vector(value));
  }
  return out;
}

using Vectors = std::variant<std::vector<Vector>, std::string>;

// What a provider's answer says, as vectors or the failure sentence.
struct ReplyRules {
  std::string label;
  std::string unreachable;  // the sentence before the client's text
  bool error_message = false;  // a refusal's "/error/message" stands alone
  std::string missing_model;   // Ollama's 404 sentence
  // Picks the vectors out of a successful answer; read_reply calls it once the body has parsed as
  // JSON.
  std::optional<std::vector<Vector>> (*read)(const json&);
};

// The order matters: a failed transfer has no status worth reading, the 404 sentence must come
// before the general refusal, and the body is parsed for vectors only after a 2xx status.
Vectors read_reply(const ReplyRules& rules, const net::Response& response) {
  const net::Result& r = response.result;
  if (!r.ok()) return rules.unreachable + r.error;
  if (r.status == 404 && !rules.missing_model.empty()) return rules.missing_model;
  if (r.status < 200 || r.status > 299) {
    if (rules.error_message) {
      // Parsing with exceptions off gives a discarded value for a body that is not JSON. That is
      // no object, so the general sentence with the raw body is used instead.
      const json body = json::parse(response.body, nullptr, false);
      const json::json_pointer at("/error/message");
      if (body.is_object() && body.contains(at) && body.at(at).is_string()) return body.at(at).get<std::string>();
    }
    return rules.label + " embed failed (" + net::status_text(r.status) + "): " + response.body;
  }
  const json body = json::parse(response.body, nullptr, false);
  if (body.is_discarded()) return "The " + rules.label + " reply could not be read as JSON.";
  if (auto vectors = rules.read(body)) return std::move(*vectors);
  return rules.label + " returned no embeddings.";
}

// Without a bearer no Authorization header is added, which suits Ollama and also Gemini, whose key
// goes in a header of its own.
net::Request post(std::string url, const json& body, std::optional<std::string> bearer) {
  net::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = body.dump();
  request.headers = {{"Content-Type", "application/json"}};
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
  request.connect_timeout = kEmbedConnectLimit;
  request.total_timeout = kEmbedRequestLimit;
  return request;
}

// A request carrying a key or token goes only where it was sent.
net::Request with_secret(net::Request request) {
  // A redirect is not followed, so its 3xx status falls outside 200 to 299 and read_reply reports
  // it as a failure.
  request.max_redirects = 0;
  return request;
}

void send(net::Request request, ReplyRules rules, std::function<void(Vectors)> done) {
  // The callback owns both rules and done, so nothing in it refers to this call's stack when the
  // response arrives.
  net::Engine::shared().send_collect(std::move(request),
                                     [rules = std::move(rules), done = std::move(done)](net::Response response) {
                                       done(read_reply(rules, response));
                                     });
}

// Shared by the two providers that answer in OpenAI's format. The empty model sentence sends a 404
// down the general refusal path.
ReplyRules openai_rules(const std::string& label) {
  return {label, "Could not reach " + label + ": ", true, "", &parse_openai_embeddings};
}

}  // namespace

nlohmann::ordered_json to_json(const EmbeddingResult& result) {
  nlohmann::ordered_json out;
  out["model"] = result.model;
  out["dims"] = result.dims;
  out["vectors"] = result.vectors;
  return out;
}

nlohmann::ordered_json to_json(const EmbeddingStats& stats) {
  nlohmann::ordered_json out;
  out["vectors"] = stats.vectors;
  out["model"] = stats.model;
  out["dims"] = stats.dims;
  out["lastIndexedAt"] = stats.lastIndexedAt;
  return out;
}

// FNV-1a in 64 bits; the multiplication is meant to wrap. These hashes are keys in the embeddings
// table, so any change here turns the stored rows into misses.
std::string content_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) {
    // Without the cast, a signed char above 0x7f would be sign-extended and change the upper bits
    // of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, lowest four bits first, so the text has 16 digits with leading zeros:
  // 0x1a ends in "1a" after fourteen zeros.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 15];
  return out;
}

// Stores each float as 4 bytes, lowest first, whatever the machine's own byte order: 1.0 is
// 0x3f800000 and becomes 00 00 80 3f. decode_vector relies on this layout.
std::vector<std::uint8_t> encode_vector(const Vector& vector) {
  std::vector<std::uint8_t> blob;
  blob.reserve(vector.size() * 4);
  for (float v : vector) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b) blob.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
  return blob;
}

Vector decode_vector(const std::vector<std::uint8_t>& blob) {
  Vector out;
  out.reserve(blob.size() / 4);
  // A tail of fewer than 4 bytes is ignored, so a blob of 10 bytes gives two floats.
  for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
    const std::uint32_t bits = std::uint32_t{blob[i]} | (std::uint32_t{blob[i + 1]} << 8) |
                               (std::uint32_t{blob[i + 2]} << 16) | (std::uint32_t{blob[i + 3]} << 24);
    float v;
    std::memcpy(&v, &bits, 4);
    out.push_back(v);
  }
  return out;
}

// A lock, statement or row that fails is reported as a miss like any other, so the caller then
// asks the provider. The model is part of the key because vectors of different models cannot be
// compared with one another.
std::optional<Vector> load_cached_embedding(host::AppDb& db, std::string_view model, std::string_view hash) {
  auto held = db.db.lock();
  if (!held) return std::nullopt;
  auto prepared =
      host::Statement::prepare(**held, "SELECT vector FROM embeddings WHERE model = ?1 AND content_hash = ?2");
  if (!std::holds_alternative<host::Statement>(prepared)) return std::nullopt;
  auto& st = std::get<host::Statement>(prepared);
  st.bind_text(1, model).bind_text(2, hash);
  auto step = st.step();
  if (!std::holds_alternative<host::Statement::Step>(step) ||
      std::get<host::Statement::Step>(step) != host::Statement::Step::Row)
    return std::nullopt;
  if (!st.is_blob(0)) return std::nullopt;
  return decode_vector(st.column_blob(0));
}

void store_cached_embedding(host::AppDb& db, std::string_view model, std::string_view hash, const Vector& vector) {
  // An empty vector marks an item that could not be read; stored, it would be served as a hit from
  // then on.
  if (vector.empty()) return;
  auto held = db.db.lock();
  if (!held) return;
  auto prepared = host::Statement::prepare(
      **held,
      "INSERT OR REPLACE INTO embeddings (model, content_hash, dims, vector, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!std::holds_alternative<host::Statement>(prepared)) return;
  auto& st = std::get<host::Statement>(prepared);
  const auto blob = encode_vector(vector);
  st.bind_text(1, model).bind_text(2, hash).bind_int64(3, static_cast<std::int64_t>(vector.size())).bind_blob(4, blob)
      .bind_int64(5, host::now_ms());
  (void)st.run();  // the cache is best effort
}

// Failures are not reported: before the count is known they give empty statistics, afterwards the
// count alone. The lock is held across both queries, so the count and the newest row belong
// together.
EmbeddingStats embedding_stats(host::AppDb& db) {
  auto held = db.db.lock();
  if (!held) return {};
  auto count = host::Statement::prepare(**held, "SELECT COUNT(*) FROM embeddings");
  if (!std::holds_alternative<host::Statement>(count)) return {};
  auto& counter = std::get<host::Statement>(count);
  auto step = counter.step();
  if (!std::holds_alternative<host::Statement::Step>(step) ||
      std::get<host::Statement::Step>(step) != host::Statement::Step::Row)
    return {};
  EmbeddingStats stats;
  stats.vectors = counter.column_int64(0);
  if (stats.vectors == 0) return {};
  // Model and size describe the newest row only, while the count covers the rows of every model.
  auto newest =
      host::Statement::prepare(**held, "SELECT model, dims, created_at FROM embeddings ORDER BY created_at DESC LIMIT 1");
  if (!std::holds_alternative<host::Statement>(newest)) return stats;
  auto& st = std::get<host::Statement>(newest);
  auto row = st.step();
  if (!std::holds_alternative<host::Statement::Step>(row) ||
      std::get<host::Statement::Step>(row) != host::Statement::Step::Row)
    return stats;
  stats.model = st.column_text(0);
  stats.dims = st.column_int64(1);
  stats.lastIndexedAt = st.column_int64(2);
  return stats;
}

// Maps a chat model to the embedding model used beside it, looking only at the name before the
// first slash. Example: an "anthropic/" model with just a Gemini key set gives
// "gemini/text-embedding-004"; with no key at all it gives Ollama's model. The result is also the
// cache key, so adding a key can switch the model and leave the older rows unused.
std::string embedding_model_id(std::string_view chat_model, const ai::inference::ProviderSettings& settings) {
  const bool openai = !present_key(settings.openaiKey).empty();
  const bool gemini = !present_key(settings.geminiKey).empty();
  // Without a slash, find returns npos and substr takes the whole name as the provider.
  const std::string_view provider = chat_model.substr(0, chat_model.find('/'));
  const auto fallback = [&]() -> std::string {
    if (openai) return "openai/text-embedding-3-small";
    if (gemini) return "gemini/text-embedding-004";
    return "ollama/nomic-embed-text";
  };
  if (provider == "openai") return fallback();
  // Tested before the fallback, which would prefer OpenAI when both keys are set.
  if (provider == "gemini") return gemini ? "gemini/text-embedding-004" : fallback();
  // Chosen without looking at the keys; whether the user is signed in is checked when the request
  // is made.
  if (provider == "tessellon") return "tessellon/cloud-v1";
  if (provider == "anthropic" || provider == "litellm") return fallback();
  // Reached for Ollama's own chat models and for any provider name not listed above.
  return "ollama/nomic-embed-text";
}

std::optional<std::vector<Vector>> parse_openai_embeddings(const json& reply) { return read_list(reply, "data", "embedding"); }
std::optional<std::vector<Vector>> parse_gemini_embeddings(const json& reply) {
  return read_list(reply, "embeddings", "values");
}
std::optional<std::vector<Vector>> parse_ollama_embeddings(const json& reply) {
  return read_list(reply, "embeddings", nullptr);
}

// Builds one entry per text, in order, each naming the model again. For "hi" the content part is
// {"parts": [{"text": "hi"}]}.
json build_embedding_requests(std::string_view model, const std::vector<std::string>& texts) {
  json items = json::array();
  for (const auto& text : texts)
    items.push_back({{"model", "models/" + std::string(model)}, {"content", {{"parts", json::array({{{"text", text}}})}}}});
  return items;
}

EmbeddingSources embedding_sources(host::App& app) {
  using ai::inference::endpoint_base;
  // The values are matched to the struct's fields by position, so their order matters. Settings
  // and token are functions, read when an embedding is asked for; the first holds app by
  // reference, so app must outlive the sources.
  return {std::string(endpoint_base("openai")),
          std::string(endpoint_base("gemini")),
          std::string(endpoint_base("tessellon")),
          std::string(endpoint_base("ollama")),
          [&app] { return ai::inference::load_provider_settings(app, ai::inference::keychain_keys()); },
          [] { return ai::inference::session_access_token(); }};
}

// Answers through done, either before returning (no texts, everything cached, no key or token) or
// later from the network callback. Since the cache is tried first, texts that are all cached need
// neither a key nor a connection.
void embed_with_provider(host::AppDb& db, const EmbeddingSources& sources, const std::vector<std::string>& texts,
                         std::string_view chat_model, EmbedDone done) {
  if (texts.empty()) return done(EmbeddingResult{});
  const std::string model_id = embedding_model_id(chat_model, sources.settings());
  const auto slash = model_id.find('/');
  if (slash == std::string::npos) return done(std::string("Malformed embedding model id."));
  const std::string provider = model_id.substr(0, slash);
  const std::string model = model_id.substr(slash + 1);

  // The state that lives from this call to the reply, shared by the lambdas below. The entry at
  // position k of misses is the index in texts of the k-th text sent.
  struct Run {
    std::string model_id;
    std::vector<std::string> hashes;
    std::vector<Vector> vectors;
    std::vector<std::size_t> misses;
  };
  auto run = std::make_shared<Run>();
  run->model_id = model_id;
  // Sized in advance so that cached and fetched vectors can be put in their places in any order.
  run->vectors.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    run->hashes.push_back(content_hash(texts[i]));
    // Example: of three texts only the middle one is cached, so misses is {0, 2}, two texts are
    // sent, and the second vector of the answer goes to place 2.
    if (auto cached = load_cached_embedding(db, model_id, run->hashes.back())) run->vectors[i] = std::move(*cached);
    else run->misses.push_back(i);
  }
  // Moves the vectors out of run, so it may be called just once. The reported size is that of the
  // longest vector.
  auto finish = [run, done](EmbeddingResult result) {
    result.model = run->model_id;
    result.vectors = std::move(run->vectors);
    for (const auto& v : result.vectors) result.dims = std::max<std::uint64_t>(result.dims, v.size());
    done(std::move(result));
  };
  if (run->misses.empty()) return finish({});

  std::vector<std::string> missed;
  for (auto i : run->misses) missed.push_back(texts[i]);
  // Read a second time after the model was chosen, so a key may have gone in between; the branches
  // below therefore test it again.
  const auto settings = sources.settings();
  // Holds db by reference, so the database must stay valid until the reply has been handled.
  auto received = [run, finish, done, &db](Vectors outcome) {
    if (auto* e = std::get_if<std::string>(&outcome)) return done(std::move(*e));
    auto& vectors = std::get<std::vector<Vector>>(outcome);
    // Vectors are paired with texts by position alone, so an answer of the wrong length is refused
    // whole and nothing from it is cached.
    if (vectors.size() != run->misses.size())
      return done("Embedding provider returned " + std::to_string(vectors.size()) + " vectors for " +
                  std::to_string(run->misses.size()) + " inputs.");
    for (std::size_t k = 0; k < vectors.size(); ++k) {
      const std::size_t at = run->misses[k];
      // Stored before the move on the next line, which would leave nothing to store.
      store_cached_embedding(db, run->model_id, run->hashes[at], vectors[k]);
      run->vectors[at] = std::move(vectors[k]);
    }
    finish({});
  };

  if (provider == "openai") {
    const std::string key = present_key(settings.openaiKey);
    if (key.empty()) return done(std::string("Add an OpenAI API key in Settings → Primary Model."));
    return send(with_secret(post(sources.openai + "/v1/embeddings", {{"model", model}, {"input", missed}}, key)),
                openai_rules("OpenAI"), received);
  }
  if (provider == "gemini") {
    const std::string key = present_key(settings.geminiKey);
    if (key.empty()) return done(std::string("Add a Gemini API key in Settings → Primary Model."));
    // The key travels as a header, never in the address.
    net::Request request = with_secret(post(sources.gemini + "/v1beta/models/" + model + ":batchEmbedContents",
                                            {{"requests", build_embedding_requests(model, missed)}}, std::nullopt));
    request.headers.emplace_back("x-goog-api-key", key);
    return send(std::move(request), {"Gemini", "Could not reach Gemini: ", false, "", &parse_gemini_embeddings}, received);
  }
  // Uses the session's token in place of a key and sends no model name, just the texts.
  if (provider == "tessellon") {
    auto token = sources.access_token();
    if (!token)
      return done(std::string("Sign in to your Tessellon account (Settings → Account) to use Tessellon Cloud."));
    return send(with_secret(post(sources.cloud + "/functions/v1/ai-proxy/v1/embeddings", {{"input", missed}}, *token)),
                openai_rules("Tessellon Cloud"), received);
  }
  // Ollama is the one provider left here. Its request carries no secret, so it does not go through
  // with_secret, and this sentence replaces the general one on a 404 so that the user knows which
  // command to run.
  const std::string pull =
      "Ollama does not have the embedding model \"" + model + "\". Run: ollama pull " + model;
  // The keep_alive value asks Ollama to hold the model in memory for a minute, which spares the
  // next batch a reload.
  send(post(sources.ollama + "/api/embed", {{"model", model}, {"input", missed}, {"keep_alive", "60s"}}, std::nullopt),
       {"Ollama", "Could not reach Ollama at " + sources.ollama + ": ", false, pull, &parse_ollama_embeddings}, received);
}

void embed_texts_command(host::App& app, const commands::Args& args, host::Reply reply) {
  auto db = args.state<host::AppDb>("db");
  // The callback captures db along with reply, since the embedding work still uses the database
  // when the answer comes in.
  embed_with_provider(*db, embedding_sources(app), args.texts("texts"), args.text("chatModel"),
                      [db, reply = std::move(reply)](std::variant<EmbeddingResult, std::string> outcome) {
                        if (auto* e = std::get_if<std::string>(&outcome)) return reply(host::CommandResult::failure(*e));
                        reply(host::CommandResult::success(to_json(std::get<EmbeddingResult>(outcome))));
                      });
}

// Answers with success even when the database could not be read; the statistics are then empty.
host::CommandResult embedding_stats_command(host::App&, const commands::Args& args) {
  return host::CommandResult::success(to_json(embedding_stats(*args.state<host::AppDb>("db"))));
}

}  // namespace library
