// The text of a study document file, as any program or a restored backup might leave it: the
// two counts are whole numbers read from the top-level object only, and the same text always
// gives the same counts.

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "library/study.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto counts = library::read_word_counts(text);
  fuzz::check(counts == library::read_word_counts(text), "the same text gives the same counts", text);
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) fuzz::check(counts == std::pair<std::int64_t, std::int64_t>{0, 0}, "no object counts nothing", text);
  else if (!parsed.contains("words")) fuzz::check(counts.first == 0, "a missing key counts 0", text);
  return 0;
}
