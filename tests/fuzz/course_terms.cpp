// A passage the learner selected, as the query of the course-text search: at most six terms,
// each at least four bytes of letters and digits, and each a term of its own again.

#include "fuzz_support.hpp"
#include "library/course_search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const auto terms = library::course_query_terms(query);
  fuzz::check(terms.size() <= 6, "at most six terms", query);
  for (const auto& term : terms) {
    fuzz::check(term.size() >= 4, "every term is four bytes or more", term);
    fuzz::check(fuzz::valid_utf8(term), "every term is UTF-8", term);
    const auto again = library::course_query_terms(term);
    fuzz::check(again.size() == 1 && again[0] == term, "a term is its own only term", term);
  }
  return 0;
}
