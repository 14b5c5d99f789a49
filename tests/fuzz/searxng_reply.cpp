// SearXNG replies as a server might send them: whatever the body, the reader gives at most six
// results, each citable (a title of 3 bytes or more, an address, an extract of at most 420
// characters), none on a blocked site, best first, no address twice.

#include <set>

#include "commands/records.hpp"
#include "fuzz_support.hpp"
#include "library/search.hpp"
#include "library/web_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto results = library::read_searxng_reply(body, "cell biology", "the cell");
  fuzz::check(results.size() <= library::kMaxWebResults, "at most six results");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    fuzz::check(r.title.size() >= 3 && !r.url.empty(), "a citable result", r.url);
    fuzz::check(library::char_count(r.extract) <= 420, "an extract of 420 characters at most");
    fuzz::check(fuzz::valid_utf8(r.extract), "an extract never cut inside a character", r.extract);
    fuzz::check(!library::is_blocked_host(library::host_of_url(r.url)), "no blocked site", r.url);
    fuzz::check(i == 0 || results[i - 1].score >= r.score, "best first");
    fuzz::check(seen.insert(commands::lower_case(r.url)).second, "no address twice", r.url);
  }
  return 0;
}
