#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/course_search.hpp"
#include "shell/persist/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

using namespace library;
namespace fs = std::filesystem;
using test_support::sqlite3_cli;

namespace {

std::string filler(std::size_t chars) {
  std::string out;
  while (out.size() < chars) out += "lorem ipsum dolor ";
  out.resize(chars);
  return out;
}

// The character index of the excerpt's first character within the stored text.
std::string excerpt_of(const std::string& text, const std::vector<std::string>& terms) {
  return score_course_text("c", "m", text, terms).hit.text;
}

}  // namespace

TEST(CourseSearch, QueryTerms) {
  using Terms = std::vector<std::string>;
  struct Case { std::string query; Terms terms; } cases[] = {
      {"the cat sat on a mat", {}},                          // all shorter than 4 bytes
      {"Photosynthesis, in PLANTS!", {"photosynthesis", "plants"}},
      {"Cell cell CELL", {"cell", "cell", "cell"}},          // repeats kept
      {"aaaa bbbb cccc dddd eeee ffff gggg", {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"}},
      {"été ça", {"été"}},                                   // 5 bytes, 3 characters; "ça" is 3 bytes
      {"x2y2-z9z9", {"x2y2", "z9z9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(course_query_terms(c.query), c.terms) << c.query;
}

TEST(CourseSearch, ExcerptWindowAndCleaning) {
  const std::vector<std::string> terms{"needle"};
  // A hit at character 50 starts at the first character.
  std::string early = filler(50) + "needle" + filler(600);
  EXPECT_EQ(excerpt_of(early, terms).substr(0, 11), "lorem ipsum");
  // A hit at character 1,000 starts at character 879, and runs 420 characters.
  std::string text = filler(1000) + "NEEDLE" + filler(600);
  const std::string expected = std::string(text.substr(879, 420));
  std::string collapsed;
  for (char ch : expected) if (!(ch == ' ' && (collapsed.empty() || collapsed.back() == ' '))) collapsed += ch;
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  EXPECT_EQ(excerpt_of(text, terms), collapsed);
  // Brackets, braces, quotes and backslashes become spaces.
  EXPECT_EQ(excerpt_of(R"([{"role":"assistant","content":"the needle is \"sharp\" and long enough"}])", terms),
            "role : assistant , content : the needle is sharp and long enough");
  // Shorter than 40 bytes after cleaning: no hit.
  EXPECT_EQ(score_course_text("c", "m", R"(["a needle"])", terms).score, 0);
}

TEST(CourseSearch, OffsetsMapBackAcrossCharactersThatChangeLength) {
  // The Kelvin sign (3 bytes) lowers to "k" (1 byte); "İ" (2 bytes) lowers to 3 bytes.
  for (const std::string lead : {"\xE2\x84\xAA", "\xC4\xB0"}) {
    std::string text = lead + filler(200) + "Needle" + filler(500);
    auto hit = score_course_text("c", "m", text, {"needle"});
    ASSERT_EQ(hit.score, 1);
    // 121 characters before the hit, counted in the stored text, whole characters only.
    const std::string window = text.substr(lead.size() + 200 - 121, 30);
    EXPECT_EQ(hit.hit.text.substr(0, 20), window.substr(0, 20)) << lead;
  }
  std::string text = std::string("\xE2\x84\xAA") + "elvin needle " + filler(100);
  auto hit = score_course_text("c", "m", text, {"kelvin"});
  ASSERT_EQ(hit.score, 1);
  EXPECT_TRUE(hit.hit.text.starts_with("\xE2\x84\xAA" "elvin")) << hit.hit.text;
}

TEST(CourseSearch, SearchesStoredModules) {
  test_support::TempDir dir{"tessellon-course-search"};
  auto db = std::get<std::shared_ptr<host::AppDb>>(shell::persist::open_app_database(dir.path()));
  const auto file = fs::absolute(dir.path()) / "tessellon.db";
  std::string sql = "INSERT INTO courses (id, topic) VALUES ('c1','Biology'),('c2','Chemistry');";
  auto row = [&](const char* course, int n, const std::string& body) {
    sql += "INSERT INTO modules (course_id, number, title, messages_json) VALUES ('" + std::string(course) + "'," +
           std::to_string(n) + ",'M" + std::to_string(n) + "','" + body + "');";
  };
  for (int n = 1; n <= 10; ++n) row("c1", n, "cells divide " + filler(100));
  row("c2", 1, "cells and membranes " + filler(100));
  row("c2", 2, "nothing here " + filler(100));
  auto cli = sqlite3_cli(file, sql);
  ASSERT_EQ(cli.output, "") << cli.output;

  auto found = [&](std::string_view query, std::uint64_t limit) {
    return std::get<std::vector<CourseTextHit>>(search_course_text(*db, query, limit));
  };
  EXPECT_TRUE(found("a b c", 5).empty());
  EXPECT_EQ(found("cells", 0).size(), 1u);   // 0 gives one
  EXPECT_EQ(found("cells", 50).size(), 8u);  // at most eight
  auto best = found("membranes cells", 3);
  ASSERT_EQ(best.size(), 3u);
  EXPECT_EQ(best[0].course, "Chemistry");  // score 2 first
  EXPECT_EQ(best[1].module, "M1");         // ties keep course and module order
  EXPECT_EQ(best[2].module, "M2");
  // A word repeated in other letter cases counts twice.
  auto twice = score_course_text("c", "m", "membranes " + filler(100), course_query_terms("Membranes MEMBRANES"));
  EXPECT_EQ(twice.score, 2);
}
