/*
 * Turns one query into a single list of citable records from two web services, papers first and
 * books after them. The search trims and encodes the query, fetches the works and, when books are
 * wanted, starts the second look-up inside the first one's callback, so the half-built list
 * travels in the lambdas and no state is shared. Both reply bodies go through one common reader,
 * which hands the elements to a parser for that service; a parser drops what it cannot cite by
 * returning nothing. A failed look-up counts as an empty list, so the caller still gets what the
 * other one found.
 */
#include "library/scholar.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "ai/inference/providers.hpp"
#include "commands/records.hpp"
#include "library/web_text.hpp"
#include "net/url_text.hpp"

namespace library {

namespace {

// The book's id is appended directly, so the closing slash has to stay.
constexpr std::string_view kGutenbergBooks = "https://www.gutenberg.org/ebooks/";
// The works limit is sent to the service as the page size; the books limit is applied while
// reading the reply, because the books address carries no page size.
constexpr std::size_t kWorksLimit = 6;
constexpr std::size_t kBooksLimit = 3;

// Follows a JSON pointer such as /primary_location/license and gives null when a step is missing
// or null or the end is not a string, so callers can chain fallbacks without exceptions. The
// result points into `value` and must not outlive it.
const std::string* string_at(const nlohmann::json& value, const char* pointer) {
  const nlohmann::json::json_pointer where(pointer);
  if (!value.is_object() || !value.contains(where)) return nullptr;
  const auto& found = value.at(where);
  return found.is_string() ? found.get_ptr<const std::string*>() : nullptr;
}

// A whole number that fits a signed 64-bit value; fractions and larger numbers do not.
std::optional<std::int64_t> whole_number(const nlohmann::json& value) {
  // Unsigned has to be tested first: is_number_integer is true for unsigned values too, and a
  // number above INT64_MAX would then wrap to a negative one.
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)
               ? std::optional<std::int64_t>(static_cast<std::int64_t>(value.get<std::uint64_t>()))
               : std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Changes the bytes a to z alone, so multi-byte UTF-8 characters pass through intact.
std::string ascii_upper(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// `limit` counts the elements looked at, not the records kept: with a limit of 3 and a second
// element that does not parse, two records come back and the fourth element is not tried.
template <class Parse>
std::vector<ScholarResult> read_results(std::string_view body, std::size_t limit, Parse parse) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so ends at the next check.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return {};
  auto list = doc.find("results");
  if (list == doc.end() || !list->is_array()) return {};
  std::vector<ScholarResult> out;
  for (std::size_t i = 0; i < list->size() && i < limit; ++i)
    if (auto parsed = parse((*list)[i])) out.push_back(std::move(*parsed));
  return out;
}

// GET and hand over the body of a 2xx answer; anything else gives an empty body.
void look_up(std::string url, std::function<void(std::string_view body, bool answered)> done) {
  // The body handed on is a view into this callback's response, so `done` has to parse or copy
  // what it needs before it returns.
  net::Engine::shared().send_collect(scholar_http_client(std::move(url)), [done = std::move(done)](net::Response response) {
    const auto& r = response.result;
    done(response.body, r.ok() && r.status >= 200 && r.status <= 299);
  });
}

}  // namespace

nlohmann::ordered_json to_json(const ScholarResult& result) {
  nlohmann::ordered_json out;
  out["title"] = result.title;
  out["url"] = result.url;
  out["extract"] = result.extract;
  out["publisher"] = result.publisher;
  out["license"] = result.license;
  // A missing year is written as null instead of being left out, so papers and books have the same
  // keys.
  out["year"] = result.year ? nlohmann::ordered_json(*result.year) : nlohmann::ordered_json(nullptr);
  out["authors"] = result.authors;
  out["kind"] = result.kind;
  return out;
}

net::Request scholar_http_client(std::string url) {
  net::Request request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", "Tessellon/0.1 (open-education lookup)"}};
  // The two look-ups of a search run one after the other, so with these limits a search that
  // includes books can take about 20 s.
  request.connect_timeout = std::chrono::milliseconds(5000);
  request.total_timeout = std::chrono::milliseconds(10000);
  return request;
}

std::string form_encode_query(std::string_view text) { return net::form_encode(text); }

// Null or blank text reads "Open access". "cc-by-nc" becomes "CC BY NC", "pd" becomes "Public
// domain", and a text that fits neither rule keeps its own spelling, trimmed.
std::string license_label(const std::string* text) {
  const std::string_view trimmed = text != nullptr ? trim_space(*text) : std::string_view();
  if (trimmed.empty()) return "Open access";
  const std::string lowered = commands::lower_case(trimmed);
  if (lowered.starts_with("cc")) {
    std::string label(trimmed);
    std::replace(label.begin(), label.end(), '-', ' ');
    return ascii_upper(std::move(label));
  }
  if (lowered.find("public") != std::string::npos || lowered == "pd") return "Public domain";
  return std::string(trimmed);
}

// Turns a map from word to positions back into running text: {"a": [1], "This": [0], "test": [2]}
// gives "This a test". A word with several positions appears once for each; gaps in the numbering
// leave no trace, and positions that are negative or not whole numbers are skipped.
std::string rebuild_abstract(const nlohmann::json& inverted_index) {
  if (!inverted_index.is_object()) return {};
  // nlohmann::json keeps object members sorted by their bytes, the order the pairs are made in.
  std::vector<std::pair<std::uint64_t, const std::string*>> pairs;
  // `word` refers to the object's own key, so the pointers stored below stay valid as long as
  // `inverted_index` does.
  for (const auto& [word, positions] : inverted_index.items()) {
    if (!positions.is_array()) continue;
    for (const auto& p : positions) {
      if (p.is_number_unsigned()) pairs.emplace_back(p.get<std::uint64_t>(), &word);
      else if (p.is_number_integer() && p.get<std::int64_t>() >= 0) pairs.emplace_back(static_cast<std::uint64_t>(p.get<std::int64_t>()), &word);
    }
  }
  // Stable, so words that claim the same position stay in byte order and the text comes out the
  // same each time.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [position, word] : pairs) {
    if (!out.empty()) out.push_back(' ');
    out += *word;
  }
  return out;
}

// The limit applies after white space is collapsed. "alpha beta gamma" with a limit of 12 is cut
// to "alpha beta g", then back to its last space, giving "alpha beta…".
std::string clip_text(std::string_view text, std::size_t limit) {
  std::string collapsed = collapse_space(text);
  if (char_count(collapsed) <= limit) return collapsed;
  std::string cut(first_chars(collapsed, limit));
  if (auto space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  return cut + "\u2026";
}

// Entries without a readable name are skipped before counting, so three authorships with two names
// still read "A and B". Three or more names shorten to the first and "et al."; none gives an empty
// string.
std::string format_authors(const nlohmann::json& work) {
  std::vector<std::string> names;
  if (auto it = work.find("authorships"); it != work.end() && it->is_array())
    for (const auto& a : *it)
      if (const std::string* name = string_at(a, "/author/display_name")) names.push_back(*name);
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return names[0] + " and " + names[1];
  return names[0] + " et al.";
}

std::optional<ScholarResult> parse_openalex_work(const nlohmann::json& work) {
  if (!work.is_object()) return std::nullopt;
  const std::string* title = string_at(work, "/title");
  if (title == nullptr || trim_space(*title).empty()) return std::nullopt;
  // The open-access copy comes first, then the DOI, then the landing page. A JSON null counts as
  // absent, so it falls through to the next choice.
  const std::string* url = string_at(work, "/open_access/oa_url");
  if (url == nullptr) url = string_at(work, "/doi");
  if (url == nullptr) url = string_at(work, "/primary_location/landing_page_url");
  if (url == nullptr) return std::nullopt;
  auto index = work.find("abstract_inverted_index");
  std::string extract = clip_text(rebuild_abstract(index != work.end() ? *index : nlohmann::json()), kExtractLimit);
  // A work without an abstract gives an empty extract and is dropped here as well.
  if (char_count(extract) < 40) return std::nullopt;

  ScholarResult r;
  r.title = std::string(trim_space(*title));
  r.url = *url;
  r.extract = std::move(extract);
  const std::string* source = string_at(work, "/primary_location/source/display_name");
  r.publisher = source != nullptr ? *source : "Open-access journal";
  r.license = license_label(string_at(work, "/primary_location/license"));
  if (auto year = work.find("publication_year"); year != work.end()) r.year = whole_number(*year);
  r.authors = format_authors(work);
  r.kind = "paper";
  return r;
}

std::optional<ScholarResult> parse_gutenberg_book(const nlohmann::json& book) {
  if (!book.is_object()) return std::nullopt;
  const std::string* title = string_at(book, "/title");
  if (title == nullptr) return std::nullopt;
  auto id_member = book.find("id");
  const auto id = id_member != book.end() ? whole_number(*id_member) : std::nullopt;
  // The id is the one source of the book's address, so a book without a whole-number id cannot be
  // cited.
  if (!id) return std::nullopt;
  std::string authors;
  if (auto list = book.find("authors"); list != book.end() && list->is_array()) {
    for (const auto& a : *list) {
      const std::string* name = string_at(a, "/name");
      if (name == nullptr) continue;
      if (!authors.empty()) authors += "; ";
      authors += *name;
    }
  }
  if (trim_space(*title).empty()) return std::nullopt;
  std::string source;
  auto summaries = book.find("summaries");
  // The first summary is used when it has visible text; otherwise the subjects, joined with
  // commas, stand in for it. Unlike papers, books have no minimum extract length.
  if (summaries != book.end() && summaries->is_array() && !summaries->empty() && (*summaries)[0].is_string() &&
      !trim_space((*summaries)[0].get_ref<const std::string&>()).empty()) {
    source = (*summaries)[0].get<std::string>();
  } else {
    source = "Public-domain edition. Subjects: ";
    std::string subjects;
    if (auto list = book.find("subjects"); list != book.end() && list->is_array()) {
      for (const auto& s : *list) {
        if (!s.is_string()) continue;
        if (!subjects.empty()) subjects += ", ";
        subjects += s.get<std::string>();
      }
    }
    source += subjects;
  }
  ScholarResult r;
  r.title = std::string(trim_space(*title));
  r.url = std::string(kGutenbergBooks) + std::to_string(*id);
  r.extract = clip_text(source, kExtractLimit);
  r.publisher = "Project Gutenberg";
  r.license = "Public domain";
  r.authors = std::move(authors);
  r.kind = "book";
  return r;
}

// No limit here: the number of works is already bounded by the page size in the request.
std::vector<ScholarResult> read_openalex_reply(std::string_view body) {
  return read_results(body, SIZE_MAX, parse_openalex_work);
}

std::vector<ScholarResult> read_gutendex_reply(std::string_view body, std::size_t limit) {
  return read_results(body, limit, parse_gutenberg_book);
}

ScholarAddresses scholar_addresses() {
  return {std::string(ai::inference::endpoint_base("openalex")), std::string(ai::inference::endpoint_base("gutendex"))};
}

// Both addresses are built before the first request, so `to` and `query_text` need not outlive the
// call. `done` is called once on each path.
void search_scholar(const ScholarAddresses& to, std::string_view query_text, bool include_books,
                    std::function<void(std::vector<ScholarResult>)> done) {
  const std::string query(trim_space(query_text));
  if (query.empty()) return done({});
  const std::string encoded = form_encode_query(query);
  std::string works_url = to.openalex + "/works?search=" + encoded + "&filter=is_oa:true&per-page=" +
                          std::to_string(kWorksLimit) + "&sort=relevance_score:desc";
  // An empty address doubles as the sign that no books were asked for.
  std::string books_url = include_books ? to.gutendex + "/books?search=" + encoded : std::string();
  // The lambdas are mutable so that the captured address, list and callback can be moved on
  // instead of copied.
  look_up(std::move(works_url), [books_url = std::move(books_url), done = std::move(done)](std::string_view body,
                                                                                          bool answered) mutable {
    auto works = answered ? read_openalex_reply(body) : std::vector<ScholarResult>{};
    if (books_url.empty()) return done(std::move(works));
    look_up(std::move(books_url), [works = std::move(works), done = std::move(done)](std::string_view body,
                                                                                      bool answered) mutable {
      if (answered)
        for (auto& book : read_gutendex_reply(body, kBooksLimit)) works.push_back(std::move(book));
      done(std::move(works));
    });
  });
}

// There is no failure reply: when both services fail, the page gets an empty list.
void search_scholar_command(host::App&, const commands::Args& args, host::Reply reply) {
  search_scholar(scholar_addresses(), args.text("query"), args.flag("includeBooks"),
                 [reply = std::move(reply)](std::vector<ScholarResult> results) {
                   nlohmann::ordered_json list = nlohmann::ordered_json::array();
                   for (const auto& r : results) list.push_back(to_json(r));
                   reply(host::CommandResult::success(std::move(list)));
                 });
}

}  // namespace library
