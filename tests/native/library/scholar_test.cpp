#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "library/scholar.hpp"
#include "support/stand_in.hpp"

using namespace library;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::extra_stand_in;
using test_support::refused_address;
using test_support::script_file;

namespace {


// Turns the callback interface into a blocking call. The callback refers to locals of this
// function, so it has to run before the function returns; get waits for the value even after the
// timed check. It may run once only, as a second set_value would throw.
std::vector<ScholarResult> search(const ScholarAddresses& to, const std::string& query, bool books) {
  std::promise<std::vector<ScholarResult>> answer;
  auto future = answer.get_future();
  search_scholar(to, query, books, [&](std::vector<ScholarResult> r) { answer.set_value(std::move(r)); });
  EXPECT_EQ(future.wait_for(40s), std::future_status::ready);
  return future.get();
}


// Builds the inverted form in which OpenAlex delivers abstracts, from each word to its positions:
// "a b a" becomes a: [0, 2], b: [1]. Indexing a new word gives null, which push_back turns into an
// array.
json abstract_of(const std::string& text) {
  json index = json::object();
  std::istringstream words(text);
  std::string w;
  for (int i = 0; words >> w; ++i) index[w].push_back(i);
  return index;
}

const std::string kAbstract = "Tides rise and fall twice a day because the moon pulls on the oceans.";

}  // namespace

TEST(ScholarText, EncodingLicencesAbstractsAuthors) {
  // In form encoding a space becomes a plus, so a real plus has to be escaped to stay distinct.
  EXPECT_EQ(form_encode_query("cell biology"), "cell+biology");
  EXPECT_EQ(form_encode_query("C++"), "C%2B%2B");

  struct Licence { std::optional<std::string> text; const char* label; } licences[] = {
      {std::nullopt, "Open access"}, {"  ", "Open access"}, {"cc-by", "CC BY"}, {"cc-by-nc", "CC BY NC"},
      {"cc0", "CC0"}, {"public-domain", "Public domain"}, {"pd", "Public domain"}, {"other-oa", "other-oa"},
  };
  // A null pointer stands for a work without a licence, which gets the same label as a blank one.
  for (const auto& l : licences) EXPECT_EQ(license_label(l.text ? &*l.text : nullptr), l.label) << l.label;

  EXPECT_EQ(rebuild_abstract(json{{"world", {1}}, {"hello", {0}}}), "hello world");
  // b claims position 0, and a claims 0 and 2. The negative and text positions are skipped, and c
  // is ignored because its value is no list.
  EXPECT_EQ(rebuild_abstract(json{{"b", {0}}, {"a", {0, -1, "x", 2}}, {"c", "no"}}), "a b a");  // ties keep key order
  EXPECT_EQ(rebuild_abstract(json::array()), "");

  std::string five_hundred;
  while (five_hundred.size() < 500) five_hundred += "word ";
  const std::string clipped = clip_text(five_hundred, 360);
  EXPECT_TRUE(clipped.ends_with("word\u2026")) << clipped;  // cut at a word boundary
  // The ellipsis is added after the cut and takes three bytes in UTF-8, hence the allowance above
  // 360.
  EXPECT_LE(clipped.size(), 360u + 3);
  EXPECT_EQ(clip_text("  a \n b  ", 360), "a b");

  auto authors = [](std::vector<json> names) {
    json work = {{"authorships", json::array()}};
    for (auto& n : names) work["authorships"].push_back({{"author", {{"display_name", n}}}});
    return format_authors(work);
  };
  // From three authors on, the first one is named and the rest are summed up.
  EXPECT_EQ(authors({"Ada", "Ben", "Cy"}), "Ada et al.");
  EXPECT_EQ(authors({"Ada", "Ben"}), "Ada and Ben");
  EXPECT_EQ(authors({"Ada"}), "Ada");
  EXPECT_EQ(authors({nullptr, 3}), "");  // no display names: an empty line
}

TEST(ScholarText, WorksAndTheirAddresses) {
  // Has no address of its own, so on its own it would be dropped; each case below adds the address
  // fields it is about.
  json base = {{"title", " Tides "}, {"abstract_inverted_index", abstract_of(kAbstract)}, {"publication_year", 2020}};
  struct Case { const char* name; json patch; std::optional<std::string> url; } cases[] = {
      {"open-access address first", {{"open_access", {{"oa_url", "https://oa"}}}, {"doi", "https://doi"}}, "https://oa"},
      {"null oa_url: the doi", {{"open_access", {{"oa_url", nullptr}}}, {"doi", "https://doi"}}, "https://doi"},
      {"then the landing page", {{"primary_location", {{"landing_page_url", "https://landing"}}}}, "https://landing"},
      {"an empty doi still counts", {{"doi", ""}, {"primary_location", {{"landing_page_url", "https://x"}}}}, ""},
      {"no address", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    json work = base;
    // update replaces whole top-level keys. Working on a fresh copy of base keeps one case's
    // fields out of the next.
    work.update(c.patch);
    auto r = parse_openalex_work(work);
    // Fatal, because the lines below read the address of a result that must exist.
    ASSERT_EQ(r.has_value(), c.url.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->url, *c.url) << c.name;
    }
  }
  json full = base;
  full["doi"] = "https://doi";
  auto r = parse_openalex_work(full);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Tides");
  // The work names neither a journal nor a licence, so both fields show their fallback texts.
  EXPECT_EQ(r->publisher, "Open-access journal");
  EXPECT_EQ(r->license, "Open access");
  EXPECT_EQ(r->year, 2020);
  EXPECT_EQ(r->kind, "paper");

  json no_abstract = full;
  no_abstract.erase("abstract_inverted_index");
  EXPECT_FALSE(parse_openalex_work(no_abstract));
  json short_abstract = full;
  short_abstract["abstract_inverted_index"] = abstract_of("Too short to cite here.");
  EXPECT_FALSE(parse_openalex_work(short_abstract));
  json fractional = full;
  fractional["publication_year"] = 2020.5;
  // A year that is not a whole number is left out, but the work itself is kept.
  EXPECT_EQ(parse_openalex_work(fractional)->year, std::nullopt);
  EXPECT_EQ(to_json(*parse_openalex_work(fractional)).dump(),
            R"({"title":"Tides","url":"https://doi","extract":")" + kAbstract +
                R"(","publisher":"Open-access journal","license":"Open access","year":null,"authors":"","kind":"paper"})");
}

TEST(ScholarText, BooksOnlyTheFirstThreeAreLookedAt) {
  json results = json::array();
  for (int i = 0; i < 10; ++i) {
    json book = {{"id", 100 + i}, {"title", "Book " + std::to_string(i)}, {"authors", {{{"name", "A"}}, {{"name", "B"}}}},
                 {"summaries", {"A summary."}}, {"subjects", {"History"}}};
    // Without summaries and subjects the extract falls back to a fixed sentence, checked below.
    if (i == 1) book.erase("summaries"), book.erase("subjects");
    results.push_back(book);
  }
  auto books = read_gutendex_reply(json{{"results", results}}.dump());
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[1].extract, "Public-domain edition. Subjects:");
  EXPECT_EQ(books[0].url, "https://www.gutenberg.org/ebooks/100");
  EXPECT_EQ(books[0].authors, "A; B");
  EXPECT_EQ(books[0].license, "Public domain");

  results[1].erase("id");  // dropped, and not replaced by the fourth
  EXPECT_EQ(read_gutendex_reply(json{{"results", results}}.dump()).size(), 2u);
  // The second book already lost its id. A fractional id and one of 2^64 - 1 now rule out the
  // first and third as well, so the list is empty although seven valid books follow.
  results[0]["id"] = 1.5;
  results[2]["id"] = 18446744073709551615ull;  // too large for a signed 64-bit value
  EXPECT_TRUE(read_gutendex_reply(json{{"results", results}}.dump()).empty());
}

TEST(ScholarStandIn, LookUpsAndTheirFailures) {
  auto& openalex = extra_stand_in(0, script_file("openalex_works.json"));
  auto& gutendex = extra_stand_in(1, script_file("gutendex_books.json"));
  const ScholarAddresses both{openalex.base_url(), gutendex.base_url()};

  auto papers = search(both, " cell biology ", false);
  // One paper, found with a query whose outer spaces are trimmed before sending, as the recorded
  // request shows.
  ASSERT_EQ(papers.size(), 1u);
  EXPECT_EQ(papers[0].authors, "Maria Santos and Jonas Berg");
  EXPECT_EQ(papers[0].year, 2019);
  EXPECT_EQ(papers[0].publisher, "PLoS Biology");
  EXPECT_EQ(papers[0].license, "CC BY");
  ASSERT_EQ(openalex.requests().size(), 1u);
  // Compared as one text, so the order of the parameters counts too.
  EXPECT_EQ(openalex.requests()[0].query, "search=cell+biology&filter=is_oa:true&per-page=6&sort=relevance_score:desc");
  EXPECT_EQ(openalex.requests()[0].header("User-Agent"), "Tessellon/0.1 (open-education lookup)");
  EXPECT_TRUE(gutendex.requests().empty());  // books not asked for: nothing goes to Gutendex

  auto with_books = search(both, "cell biology", true);
  ASSERT_EQ(with_books.size(), 3u);
  EXPECT_EQ(with_books[1].kind, "book");
  EXPECT_EQ(with_books[2].extract, "Public-domain edition. Subjects:");
  // Still a single request in total, from the search that asked for books.
  ASSERT_EQ(gutendex.requests().size(), 1u);
  EXPECT_EQ(gutendex.requests()[0].query, "search=cell+biology");

  // With OpenAlex unreachable the two books still arrive; with both unreachable the answer is an
  // empty list, not an error.
  const std::string gone = refused_address();
  auto books_only = search({gone, gutendex.base_url()}, "cell", true);
  ASSERT_EQ(books_only.size(), 2u);
  EXPECT_EQ(books_only[0].kind, "book");
  EXPECT_TRUE(search({gone, gone}, "cell", true).empty());

  // Forgets the earlier requests, so that the empty list below speaks for the blank query alone.
  openalex.reset();
  EXPECT_TRUE(search(both, "   ", true).empty());
  EXPECT_TRUE(openalex.requests().empty());
}
