#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "library/embeddings.hpp"
#include "shell/persist/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

using namespace library;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::refused_address;
using test_support::sqlite3_cli;
using test_support::stand_in;

namespace {

struct Cache {
  // Must precede db, whose initialiser opens the database inside this folder.
  test_support::TempDir dir{"tessellon-embeddings"};
  std::shared_ptr<host::AppDb> db = std::get<std::shared_ptr<host::AppDb>>(shell::persist::open_app_database(dir.path()));
  std::string sql(const std::string& q) {
    return sqlite3_cli(std::filesystem::absolute(dir.path()) / "tessellon.db", q).output;
  }
};

// Fields other than these two keys keep their defaults.
ai::inference::ProviderSettings keys(std::optional<std::string> openai, std::optional<std::string> gemini) {
  ai::inference::ProviderSettings s;
  s.openaiKey = std::move(openai);
  s.geminiKey = std::move(gemini);
  return s;
}

// One base address serves all four endpoints, so a request reaches the same server whichever
// provider is chosen, and its path tells them apart. The lambdas hold copies of the settings and
// token; leaving out the token means signed out.
EmbeddingSources at(const std::string& base, ai::inference::ProviderSettings settings,
                    std::optional<std::string> token = std::nullopt) {
  return {base, base, base, base, [settings] { return settings; }, [token] { return token; }};
}

std::variant<EmbeddingResult, std::string> embed(Cache& c, const EmbeddingSources& to, std::vector<std::string> texts,
                                                 const std::string& chat_model) {
  std::promise<std::variant<EmbeddingResult, std::string>> answer;
  auto future = answer.get_future();
  // The callback refers to the local promise, which stays alive because this function blocks on
  // the future before returning.
  embed_with_provider(*c.db, to, texts, chat_model, [&](auto outcome) { answer.set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(40s), std::future_status::ready);
  return future.get();
}

// An empty string means success. Tests assert that before calling std::get for the result, which
// would throw on a failure.
std::string error_of(const std::variant<EmbeddingResult, std::string>& outcome) {
  auto* e = std::get_if<std::string>(&outcome);
  return e ? *e : "";
}

// The body is raw text, not json, so that HTML pages and plain messages can be scripted too.
json reply(int status, const std::string& body, const char* type = "application/json") {
  return json::array({{{"status", status}, {"headers", {{"Content-Type", type}}}, {"body", body}}});
}

}  // namespace

TEST(EmbeddingModel, ChosenFromTheChatModelAndTheKeys) {
  // A provider's own prefix wins if its key is usable, otherwise the choice falls to another key:
  // openai/gpt-4o with just a Gemini key gives the Gemini model. A key made of a space and a
  // no-break space counts as missing. Names without a provider prefix, such as llama3 or the empty
  // name, give the Ollama model even when both keys are set.
  struct Case { const char* chat; std::optional<std::string> openai, gemini; const char* id; } cases[] = {
      {"openai/gpt-4o", "sk", std::nullopt, "openai/text-embedding-3-small"},
      {"openai/gpt-4o", std::nullopt, "g", "gemini/text-embedding-004"},
      {"gemini/gemini-2.0-flash", "sk", "g", "gemini/text-embedding-004"},
      {"gemini/gemini-2.0-flash", "sk", " \u00a0", "openai/text-embedding-3-small"},
      {"anthropic/claude", std::nullopt, "g", "gemini/text-embedding-004"},
      {"anthropic/claude", std::nullopt, std::nullopt, "ollama/nomic-embed-text"},
      {"litellm/x", "sk", "g", "openai/text-embedding-3-small"},
      {"tessellon/fast", std::nullopt, std::nullopt, "tessellon/cloud-v1"},
      {"llama3", "sk", "g", "ollama/nomic-embed-text"},
      {"", "sk", std::nullopt, "ollama/nomic-embed-text"},
  };
  for (const auto& c : cases) EXPECT_EQ(embedding_model_id(c.chat, keys(c.openai, c.gemini)), c.id) << c.chat;
}

TEST(EmbeddingCache, HashBlobsAndStatistics) {
  // Cached rows are found by this hash, so the digests are pinned: a changed algorithm would no
  // longer find vectors already stored.
  EXPECT_EQ(content_hash(""), "cbf29ce484222325");
  EXPECT_EQ(content_hash("abc"), "e71fa2190541574b");
  EXPECT_NE(content_hash("Hello"), content_hash("hello "));

  Cache c;
  EXPECT_EQ(to_json(embedding_stats(*c.db)).dump(), R"({"vectors":0,"model":"","dims":0,"lastIndexedAt":0})");
  Vector big(768);
  // Dividing by seven gives fractions that floats must round, so the memcmp below shows that the
  // bits survive storage, not merely close values.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i) / 7.0f - 50.0f;
  store_cached_embedding(*c.db, "m/one", "h1", big);
  store_cached_embedding(*c.db, "m/one", "h2", {});  // empty: not stored
  // 768 floats of 4 bytes make 3072 bytes.
  EXPECT_EQ(c.sql("SELECT length(vector), dims FROM embeddings;"), "3072|768\n");
  const auto back = load_cached_embedding(*c.db, "m/one", "h1");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::memcmp(back->data(), big.data(), 768 * 4), 0);
  EXPECT_EQ(c.sql("SELECT hex(substr(vector, 1, 8)) FROM embeddings;"), "000048C2B76D47C2\n");  // -50, -49.857143 as little-endian floats

  // Rows inserted directly, to test reading blobs of irregular size. Ten bytes hold two whole
  // floats and the last two bytes are ignored; three bytes hold none, which gives a present but
  // empty vector. A text value instead of a blob counts as not cached.
  c.sql("INSERT INTO embeddings VALUES ('m/odd', 'ten', 2, x'0000803F000000400102', 1), "
        "('m/odd', 'three', 0, x'010203', 2), ('m/odd', 'text', 0, 'not a blob', 3);");
  EXPECT_EQ(load_cached_embedding(*c.db, "m/odd", "ten"), (Vector{1.0f, 2.0f}));
  EXPECT_EQ(load_cached_embedding(*c.db, "m/odd", "three"), Vector{});
  EXPECT_EQ(load_cached_embedding(*c.db, "m/odd", "text"), std::nullopt);

  // Ages the first row so that m/two, stored next, is the newest; the statistics take model and
  // dims from it. The count still spans all models: one m/one row, three m/odd rows and one m/two
  // row make 5.
  c.sql("UPDATE embeddings SET created_at = 5 WHERE model = 'm/one';");
  store_cached_embedding(*c.db, "m/two", "h3", {1, 2, 3});
  EXPECT_EQ(to_json(embedding_stats(*c.db))["model"], "m/two");
  EXPECT_EQ(to_json(embedding_stats(*c.db))["vectors"], 5);
  EXPECT_EQ(to_json(embedding_stats(*c.db))["dims"], 3);
}

TEST(EmbeddingReaders, OneVectorPerElement) {
  // Unusable elements keep their place as empty vectors, so positions still match the texts.
  // Inside a vector a non-number is dropped: [true,3] becomes {3}.
  EXPECT_EQ(parse_ollama_embeddings(json::parse(R"({"embeddings":[[1,2.5],"x",[true,3]]})")),
            (std::vector<Vector>{{1, 2.5f}, {}, {3}}));
  EXPECT_EQ(parse_gemini_embeddings(json::parse(R"({"embeddings":[{"values":[1]},{}]})")),
            (std::vector<Vector>{{1}, {}}));
  EXPECT_EQ(parse_openai_embeddings(json::parse(R"({"data":[{"embedding":[0.5],"index":0}]})")),
            (std::vector<Vector>{{0.5f}}));
  // A reply without the data list gives nullopt, distinct from an empty list, and leads to the "no
  // embeddings" sentence tested below.
  EXPECT_EQ(parse_openai_embeddings(json::parse(R"({"object":"list"})")), std::nullopt);
}

TEST(EmbedTexts, OllamaCachesAndAnswersFromTheCacheWhenStopped) {
  Cache c;
  auto& server = stand_in(test_support::script(
      "/api/embed", reply(200, R"({"model":"nomic-embed-text","embeddings":[[0.1,0.2],[0.3,0.4],[0.1,0.2]]})")));
  auto first = embed(c, at(server.base_url(), keys(std::nullopt, std::nullopt)), {"pump", "seal", "pump"}, "llama3");
  ASSERT_EQ(error_of(first), "");
  // The long decimals are floats widened to double: 0.1 stored as a float prints as
  // 0.10000000149011612.
  EXPECT_EQ(to_json(std::get<EmbeddingResult>(first)).dump(),
            R"({"model":"ollama/nomic-embed-text","dims":2,"vectors":[[0.10000000149011612,0.20000000298023224],)"
            R"([0.30000001192092896,0.4000000059604645],[0.10000000149011612,0.20000000298023224]]})");
  ASSERT_EQ(server.requests().size(), 1u);
  // The repeated text is sent twice and needs three vectors back, yet both copies share one hash,
  // so two rows are stored.
  EXPECT_EQ(json::parse(server.requests()[0].body),
            json::parse(R"({"input":["pump","seal","pump"],"keep_alive":"60s","model":"nomic-embed-text"})"));
  EXPECT_EQ(c.sql("SELECT count(*) FROM embeddings;"), "2\n");

  // Everything cached: nothing is sent, even to a stopped provider.
  auto again = embed(c, at(refused_address(), keys(std::nullopt, std::nullopt)), {"seal", "pump"}, "ollama/x");
  // The chat model differs from the first call, but llama3 and ollama/x both resolve to the same
  // embedding model, so the cached rows match.
  ASSERT_EQ(error_of(again), "");
  EXPECT_EQ(std::get<EmbeddingResult>(again).vectors.size(), 2u);

  // With no texts the answer is an empty result with no model name, and the refused address causes
  // no error.
  auto empty = embed(c, at(refused_address(), keys(std::nullopt, std::nullopt)), {}, "");
  EXPECT_EQ(to_json(std::get<EmbeddingResult>(empty)).dump(), R"({"model":"","dims":0,"vectors":[]})");
}

TEST(EmbedTexts, CloudAnswersFromTheCacheWhileSignedOut) {
  Cache c;
  // Stored under the same model id and hash that embed looks up for this text.
  store_cached_embedding(*c.db, "tessellon/cloud-v1", content_hash("kept"), {1, 2});
  auto cached = embed(c, at(refused_address(), {}), {"kept"}, "tessellon/fast");
  EXPECT_EQ(error_of(cached), "");
  // One uncached text is enough to require signing in, and the whole call then fails without
  // returning the vector for "kept".
  EXPECT_EQ(error_of(embed(c, at(refused_address(), {}), {"kept", "new"}, "tessellon/fast")),
            "Sign in to your Tessellon account (Settings → Account) to use Tessellon Cloud.");
}

TEST(EmbedTexts, ProviderFailuresAndTheirSentences) {
  const std::string html = "<html><body>Internal trouble</body></html>";
  // For OpenAI, a JSON error gives just its message, while an unreadable page is quoted whole
  // after the status. Gemini and the Ollama refusal quote the body as received, and a missing
  // Ollama model gets a sentence with the command to run.
  struct Case {
    const char* name; const char* path; json responses; const char* chat; ai::inference::ProviderSettings settings;
    std::string error;
  } cases[] = {
      {"3 vectors for 4 texts", "/api/embed", reply(200, R"({"embeddings":[[1],[2],[3]]})"), "llama3", {},
       "Embedding provider returned 3 vectors for 4 inputs."},
      {"Ollama lacks the model", "/api/embed", reply(404, R"({"error":"model \"nomic-embed-text\" not found"})"),
       "llama3", {}, "Ollama does not have the embedding model \"nomic-embed-text\". Run: ollama pull nomic-embed-text"},
      {"Ollama refuses", "/api/embed", reply(500, "busy", "text/plain"), "llama3", {},
       "Ollama embed failed (500 Internal Server Error): busy"},
      {"OpenAI 401", "/v1/embeddings",
       reply(401, R"({"error":{"message":"Incorrect API key provided: sk-bad.","type":"invalid_request_error"}})"),
       "openai/gpt-4o", keys("sk-bad", std::nullopt), "Incorrect API key provided: sk-bad."},
      {"OpenAI 500 page", "/v1/embeddings", reply(500, html, "text/html"), "openai/gpt-4o", keys("sk", std::nullopt),
       "OpenAI embed failed (500 Internal Server Error): " + html},
      {"OpenAI without data", "/v1/embeddings", reply(200, R"({"object":"list"})"), "openai/gpt-4o",
       keys("sk", std::nullopt), "OpenAI returned no embeddings."},
      {"Gemini refuses", "/v1beta/models/text-embedding-004:batchEmbedContents",
       reply(400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})"),
       "gemini/gemini-2.0-flash", keys(std::nullopt, "g-key"),
       R"(Gemini embed failed (400 Bad Request): {"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})"},
  };
  for (const auto& k : cases) {
    // A new cache for each case keeps rows from one case from answering the next.
    Cache c;
    auto& server = stand_in(test_support::script(k.path, k.responses));
    auto outcome = embed(c, at(server.base_url(), k.settings), {"a", "b", "c", "d"}, k.chat);
    EXPECT_EQ(error_of(outcome), k.error) << k.name;
    // Nothing is stored on failure, including the case where three vectors arrive for four texts
    // and could not be matched to them reliably.
    EXPECT_EQ(c.sql("SELECT count(*) FROM embeddings;"), "0\n") << k.name;
  }
  Cache c;
  // Compares only the start, leaving the port and the rest of the message open.
  EXPECT_EQ(error_of(embed(c, at(refused_address(), keys(std::nullopt, std::nullopt)), {"a"}, "llama3"))
                .starts_with("Could not reach Ollama at http://127.0.0.1:"),
            true);
}

TEST(EmbedTexts, GeminiKeyTravelsInAHeaderAndAMissingVectorIsNotStored) {
  Cache c;
  auto& server = stand_in(test_support::script(
      "/v1beta/models/text-embedding-004:batchEmbedContents",
      reply(200, R"({"embeddings":[{"values":[1,2,3]},{"other":true},{"values":[4,5,6]}]})")));
  // The spaces around the key are deliberate: the header checked below carries it trimmed.
  auto outcome = embed(c, at(server.base_url(), keys(std::nullopt, " g-secret ")), {"a", "b", "c"}, "gemini/g");
  ASSERT_EQ(error_of(outcome), "");
  const auto& result = std::get<EmbeddingResult>(outcome);
  // The second entry has no values, so its slot stays empty and just the other two are stored;
  // dims still comes out as 3 from the usable vectors.
  EXPECT_EQ(result.dims, 3u);
  EXPECT_EQ(result.vectors[1], Vector{});
  EXPECT_EQ(c.sql("SELECT count(*) FROM embeddings;"), "2\n");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto sent = server.requests()[0];
  // The key must stay out of the query and path, since addresses commonly end up in logs.
  EXPECT_EQ(sent.query.find("g-secret"), std::string::npos);
  EXPECT_EQ(sent.path.find("g-secret"), std::string::npos);
  EXPECT_EQ(sent.header("x-goog-api-key"), "g-secret");
  // Index 1 is the second text, showing that requests keep the order of the input.
  EXPECT_EQ(json::parse(sent.body)["requests"][1],
            json::parse(R"({"content":{"parts":[{"text":"b"}]},"model":"models/text-embedding-004"})"));
}
