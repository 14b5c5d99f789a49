/*
 * Scans stored lessons for the words of a query and returns short excerpts, best match first.
 * search_course_text cuts the query into terms, walks the module rows in course and lesson order,
 * scores each row with score_course_text, then sorts and trims the list. Query and lessons go
 * through the same lower_into, so a term can be found with a plain byte search. Matching runs on
 * the lower-cased copy while the excerpt is cut from the stored text, so a hit's offset may first
 * need mapping back by stored_offset.
 */
#include "library/course_search.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "commands/records.hpp"
#include "library/web_text.hpp"

namespace library {

namespace {

// Counted in bytes, not letters: "cat" is too short, while a two-letter Cyrillic word takes 4
// bytes and passes.
constexpr std::size_t kMinTermBytes = 4;
constexpr std::size_t kMaxTerms = 6;
constexpr std::size_t kCharsBeforeHit = 121;
// Counted from the start of the excerpt, lead-in included, so a hit deep in a lesson is followed
// by about 299 characters (420 - 121).
constexpr std::size_t kExcerptChars = 420;
constexpr std::size_t kMinExcerptBytes = 40;
constexpr std::uint64_t kMaxHits = 8;

// Lower-cases one character (full mapping, as for a whole text) and appends it.
void append_lower(std::string& out, std::string_view character) {
  if (character.size() == 1) {
    const char c = character[0];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return;
  }
  out += commands::lower_case(character);
}

// Needs i to be inside the text. The ICU macro moves at least one byte even on malformed UTF-8, so
// the loops built on this end; its index is a signed 32-bit number, hence the casts.
std::size_t next_char_end(std::string_view text, std::size_t i) {
  auto at = static_cast<std::int32_t>(i);
  U8_FWD_1(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()));
  return static_cast<std::size_t>(at);
}

// The text lower-cased character by character (the query and the lessons alike, so a word
// matches itself wherever it stands); ASCII takes the quick way. True when some character
// changed its length, so offsets in the copy no longer match the text.
bool lower_into(std::string_view text, std::string& out) {
  bool shifted = false;
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      const char c = text[i++];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    const std::size_t end = next_char_end(text, i);
    const std::size_t before = out.size();
    append_lower(out, text.substr(i, end - i));
    // Compared for each character and not on the totals, because one character that shrinks and
    // another that grows could cancel out while the offsets between them are still wrong.
    shifted = shifted || out.size() - before != end - i;
    i = end;
  }
  return shifted;
}

// The byte offset in `text` of the character whose lower-cased form covers `lowered_offset`
// of its lower-cased copy; lower-casing can change a character's length (the Kelvin sign, a
// capital I with a dot), so the offsets differ after such a character.
std::size_t stored_offset(std::string_view text, std::size_t lowered_offset) {
  std::size_t lowered = 0;
  std::string scratch;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = next_char_end(text, i);
    scratch.clear();
    append_lower(scratch, text.substr(i, end - i));
    // Example: a Kelvin sign (3 bytes) followed by "ab" lowers to "kab". For offset 1 the sign
    // covers only offset 0, so the walk moves on to "a" and returns 3, its place in the stored
    // text.
    if (lowered + scratch.size() > lowered_offset) return i;
    lowered += scratch.size();
    i = end;
  }
  return text.size();
}

// Steps back whole characters, so the excerpt does not begin in the middle of one, and stops at
// the start when fewer than count remain.
std::size_t back_chars(std::string_view text, std::size_t at, std::size_t count) {
  auto i = static_cast<std::int32_t>(at);
  for (std::size_t n = 0; n < count && i > 0; ++n) U8_BACK_1(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i);
  return static_cast<std::size_t>(i);
}

// The lessons are searched as raw JSON, so brackets, quotes and backslashes become blanks before
// the runs of blanks are collapsed.
std::string clean_excerpt(std::string_view excerpt) {
  std::string spaced(excerpt);
  for (char& c : spaced)
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == '"' || c == '\\') c = ' ';
  return collapse_space(spaced);
}

}  // namespace

nlohmann::ordered_json to_json(const CourseTextHit& hit) {
  nlohmann::ordered_json out;
  out["course"] = hit.course;
  out["module"] = hit.module;
  out["text"] = hit.text;
  return out;
}

std::vector<std::string> course_query_terms(std::string_view query) {
  std::string lower;
  lower_into(query, lower);
  std::vector<std::string> terms;
  std::string piece;
  // Runs at every separator. An empty piece fails the length test, so several separators in a row
  // add nothing.
  auto finish = [&] {
    if (piece.size() >= kMinTermBytes && terms.size() < kMaxTerms) terms.push_back(piece);
    piece.clear();
  };
  for_each_char(lower, [&](std::int32_t c, std::string_view bytes) {
    if (c >= 0 && is_alphanumeric(c)) piece.append(bytes);
    else finish();
  });
  // The last word has no separator after it and would be lost without this call.
  finish();
  return terms;
}

// The score is the number of terms found, not of their occurrences, though a term repeated in the
// query counts each time. Terms match inside longer words too: "cell" hits "cellular".
ScoredCourseHit score_course_text(std::string_view course, std::string_view module, std::string_view messages_json,
                                  const std::vector<std::string>& terms) {
  // Kept per thread so that its memory is reused from row to row; lower_into clears the old
  // content.
  thread_local std::string lowered;
  const bool shifted = lower_into(messages_json, lowered);
  int score = 0;
  // npos is the largest size_t, so the first real position replaces it in std::min and the
  // earliest hit of any term wins.
  std::size_t hit = std::string::npos;
  for (const auto& term : terms) {
    const std::size_t at = lowered.find(term);
    if (at == std::string::npos) continue;
    ++score;
    hit = std::min(hit, at);
  }
  if (score == 0) return {};
  const std::size_t at = shifted ? stored_offset(messages_json, hit) : hit;
  const std::size_t start = back_chars(messages_json, at, kCharsBeforeHit);
  std::string text = clean_excerpt(first_chars(messages_json.substr(start), kExcerptChars));
  // Measured after cleaning, so a passage that is mostly JSON punctuation can drop out even though
  // its terms matched.
  if (text.size() < kMinExcerptBytes) return {};
  return {{std::string(course), std::string(module), std::move(text)}, score};
}

void sort_course_hits(std::vector<ScoredCourseHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ScoredCourseHit& a, const ScoredCourseHit& b) { return a.score > b.score; });
}

Outcome<std::vector<CourseTextHit>> search_course_text(host::AppDb& db, std::string_view query, std::uint64_t limit) {
  const auto terms = course_query_terms(query);
  // A query without usable words is an empty result, not a failure, and the database is not
  // touched.
  if (terms.empty()) return std::vector<CourseTextHit>{};
  auto scored = with_db(db, [&](host::Database& conn) -> Outcome<std::vector<ScoredCourseHit>> {
    auto prepared = host::Statement::prepare(
        conn,
        "SELECT c.topic, m.title, m.messages_json FROM modules m JOIN courses c ON c.id = m.course_id "
        "ORDER BY m.course_id, m.number");
    if (auto* e = std::get_if<std::string>(&prepared)) return Failure{*e};
    auto& st = std::get<host::Statement>(prepared);
    std::vector<ScoredCourseHit> hits;
    for (;;) {
      auto step = st.step();
      // A failure while stepping ends the scan with the rows found so far.
      if (!std::holds_alternative<host::Statement::Step>(step) ||
          std::get<host::Statement::Step>(step) == host::Statement::Step::Done)
        return hits;
      if (st.is_blob(2) || st.is_null(2)) continue;
      auto found = score_course_text(st.column_text(0), st.column_text(1), st.column_text(2), terms);
      if (found.score > 0) hits.push_back(std::move(found));
    }
  });
  if (auto* e = std::get_if<Failure>(&scored)) return *e;
  auto& hits = std::get<std::vector<ScoredCourseHit>>(scored);
  // The whole list is sorted before it is cut, since the best lesson may be the last row read.
  sort_course_hits(hits);
  // A limit of 0 still gives one hit, and 20 gives 8.
  const auto n = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxHits));
  std::vector<CourseTextHit> out;
  for (std::size_t i = 0; i < hits.size() && i < n; ++i) out.push_back(std::move(hits[i].hit));
  return out;
}

host::CommandResult search_course_text_command(host::App&, const commands::Args& args) {
  return reply(search_course_text(*args.state<host::AppDb>("db"), args.text("query"), args.u64("limit")),
               json_list<CourseTextHit>);
}

}  // namespace library
