// OpenAlex and Gutendex replies as servers might send them: the readers never fail, every work
// has a title, an address and an extract of 40 to 360 characters (and "…" when cut), and at
// most three books come from one reply, each with its Gutenberg address.

#include "fuzz_support.hpp"
#include "library/scholar.hpp"
#include "library/web_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const auto& work : library::read_openalex_reply(body)) {
    fuzz::check(!work.title.empty() && work.kind == "paper", "a titled paper");
    const auto chars = library::char_count(work.extract);
    fuzz::check(chars >= 40 && chars <= library::kExtractLimit + 1, "an extract of 40 to 360 characters", work.extract);
    fuzz::check(fuzz::valid_utf8(work.extract), "an extract never cut inside a character", work.extract);
  }
  const auto books = library::read_gutendex_reply(body);
  fuzz::check(books.size() <= 3, "at most three books");
  for (const auto& book : books) {
    fuzz::check(book.url.starts_with("https://www.gutenberg.org/ebooks/"), "a Gutenberg address", book.url);
    fuzz::check(!book.year.has_value() && book.license == "Public domain", "a public-domain book without a year");
    fuzz::check(library::char_count(book.extract) <= library::kExtractLimit + 1, "a short extract");
  }
  return 0;
}
