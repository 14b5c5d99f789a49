// Embedding replies as providers might send them: the three readers never fail, give one
// vector per element of their list, and the content hash is always 16 lower-case hex digits.

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "library/embeddings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string hash = library::content_hash(body);
  fuzz::check(hash.size() == 16 && hash.find_first_not_of("0123456789abcdef") == std::string::npos,
              "16 lower-case hex digits", hash);
  const auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) return 0;
  struct Reader { decltype(&library::parse_openai_embeddings) read; const char* list; } readers[] = {
      {&library::parse_openai_embeddings, "data"},
      {&library::parse_gemini_embeddings, "embeddings"},
      {&library::parse_ollama_embeddings, "embeddings"},
  };
  for (const auto& r : readers) {
    const auto vectors = r.read(reply);
    const bool listed = reply.is_object() && reply.contains(r.list) && reply[r.list].is_array();
    fuzz::check(vectors.has_value() == listed, "vectors exactly when the list is there");
    if (vectors) fuzz::check(vectors->size() == reply[r.list].size(), "one vector per element");
  }
  const library::Vector v = library::decode_vector(library::encode_vector({1.5f, -2.0f}));
  fuzz::check(v == library::Vector{1.5f, -2.0f}, "blobs round-trip");
  return 0;
}
