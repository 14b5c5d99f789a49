// Memory texts as a model writes them: the comparison key is UTF-8 with single spaces between
// pieces, and the key of a key is itself, so duplicates are found however often a text is
// cleaned.

#include "fuzz_support.hpp"
#include "library/memory.hpp"
#include "library/web_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string key = library::normalize_memory_text(text);
  fuzz::check(fuzz::valid_utf8(key), "the key is UTF-8", key);
  fuzz::check(key.find("  ") == std::string::npos && library::trim_space(key) == key, "single spaces, none at the ends", key);
  fuzz::check(library::normalize_memory_text(key) == key, "the key of a key is itself", key);
  const std::string cleaned = library::clean_memory_content(text);
  fuzz::check(library::char_count(cleaned) <= library::kMaxMemoryChars, "at most 600 characters stored", cleaned);
  return 0;
}
