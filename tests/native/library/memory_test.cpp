/*
 * Exercises how memories are cleaned, compared, stored, listed, marked and removed, with a clock
 * that the tests set by hand so that ids and timestamps can be compared exactly. Saving has three
 * outcomes: a Failure, no id when nothing was stored, or the new id. The text test pins the
 * comparison key and the length limit, and the store tests then check whole rows through
 * sqlite3_cli. Time stands still unless a test changes now, so those changes between saves decide
 * the expected ids and order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/memory.hpp"
#include "shell/persist/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

using namespace library;
namespace fs = std::filesystem;
using test_support::sqlite3_cli;

namespace {

struct Store {
  test_support::TempDir dir{"tessellon-memory"};
  std::shared_ptr<host::AppDb> db = std::get<std::shared_ptr<host::AppDb>>(shell::persist::open_app_database(dir.path()));
  std::int64_t now = 1'700'000'000'000;
  // Captures this, so the clock reads the now of this very object. A copy of Store would still
  // follow the original's time.
  MemoryClock clock = [this] { return now; };
  fs::path file() const { return fs::absolute(dir.path()) / "tessellon.db"; }
  std::string sql(const std::string& q) { return sqlite3_cli(file(), q).output; }

  // Returns nullopt both for a Failure and for a save that stored nothing. The two stay distinct
  // because a Failure is also recorded and fails the test.
  std::optional<std::string> save(const std::string& kind, const std::string& content, const std::string& topic = "",
                                  const std::string& source = "") {
    auto out = save_memory(*db, kind, content, topic, source, clock);
    if (auto* e = std::get_if<Failure>(&out)) {
      ADD_FAILURE() << e->text;
      return std::nullopt;
    }
    return std::get<std::optional<std::string>>(out);
  }
};

}  // namespace

TEST(MemoryText, ComparisonKeyAndCleaning) {
  // In "x²+y² = 2" the plus goes without leaving a space, which joins x² and y², while the spaces
  // on both sides of the dropped equals sign merge into one.
  struct Case { std::string text; std::string key; } keys[] = {
      {"Likes worked examples.", "likes worked examples"},
      {"likes   WORKED\texamples", "likes worked examples"},
      {"  Ça va — très bien!  ", "ça va très bien"},          // accents kept, the dash dropped
      {"x²+y² = 2", "x²y² 2"},                                 // superscript digits are numbers
      {"ΣΟΦΊΑ", "σοφία"},
      {"\xff\xfe abc", "abc"},                                 // ill-formed bytes are dropped
      {"", ""},
  };
  for (const auto& c : keys) EXPECT_EQ(normalize_memory_text(c.text), c.key) << c.text;

  const std::string no_space(700, 'a');
  EXPECT_EQ(clean_memory_content(no_space), std::string(600, 'a'));  // no space: cut at 600
  // 620 characters in all. The first 600 are the b's, the space and nine c's; going back to the
  // space leaves 590.
  const std::string spaced = std::string(590, 'b') + " " + std::string(29, 'c');
  EXPECT_EQ(clean_memory_content(spaced), std::string(590, 'b'));    // cut back to the last space
  std::string accented;
  // 601 letters of two bytes make 1202 bytes; keeping 600 letters leaves 1200.
  for (int i = 0; i < 601; ++i) accented += "é";
  EXPECT_EQ(clean_memory_content(accented).size(), 1200u);  // characters, not bytes
}

TEST(MemoryStore, SavesRefusesDuplicatesAndKinds) {
  Store s;
  // Calls save_memory directly, since Store's save would report the expected Failure as a test
  // failure. The capital M is enough for the kind to be unknown.
  auto bad = save_memory(*s.db, "Memory", "x", "", "", s.clock);
  ASSERT_TRUE(std::holds_alternative<Failure>(bad));
  EXPECT_EQ(std::get<Failure>(bad).text, "Unknown memory kind: Memory");

  EXPECT_EQ(s.save("memory", " \n  \n "), std::nullopt);  // blank: nothing stored
  EXPECT_EQ(s.sql("SELECT count(*) FROM memories;"), "0\n");

  auto first = s.save("memory", "Likes  worked examples.", "Rust", "module-1");
  ASSERT_TRUE(first);
  // The id is the time followed by the length of the comparison key: "likes worked examples" is 21
  // long once the full stop and the second space are gone.
  EXPECT_EQ(*first, "mem-1700000000000-21");
  s.now += 5;
  EXPECT_EQ(s.save("memory", "likes   WORKED examples"), std::nullopt);  // same key, same kind
  auto as_skill = s.save("skill", "likes   WORKED examples");
  ASSERT_TRUE(as_skill);  // the other kind never counts as a duplicate
  // The stored content keeps its capitals and full stop and loses just the extra spaces; the
  // lower-case key serves for comparison.
  EXPECT_EQ(s.sql("SELECT id, kind, content, topic, source, created_at, last_used_at, use_count FROM memories ORDER BY created_at;"),
            "mem-1700000000000-21|memory|Likes worked examples.|Rust|module-1|1700000000000|0|0\n"
            "mem-1700000000005-21|skill|likes WORKED examples|||1700000000005|0|0\n");
}

TEST(MemoryStore, TwoSavesInOneMillisecondAreBothStored) {
  Store s;
  auto a = s.save("memory", "abcd efgh");
  auto b = s.save("memory", "ijkl mnop");  // same millisecond, keys of the same length
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "mem-1700000000000-9");
  EXPECT_EQ(*b, "mem-1700000000001-9");
  // created_at keeps the real time; only the id moved on.
  EXPECT_EQ(s.sql("SELECT id, created_at FROM memories ORDER BY id;"),
            "mem-1700000000000-9|1700000000000\nmem-1700000000001-9|1700000000000\n");
}

TEST(MemoryStore, ListsClearsDeletesAndMarks) {
  Store s;
  auto m1 = *s.save("memory", "first memory");
  // Each save gets its own millisecond, which makes newest-first order definite.
  s.now += 1;
  auto k1 = *s.save("skill", "first skill");
  s.now += 1;
  auto m2 = *s.save("memory", "second memory");

  auto all = std::get<std::vector<Memory>>(list_memories(*s.db, std::nullopt));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, m2);  // newest first
  EXPECT_EQ(all[2].id, m1);
  EXPECT_EQ(to_json(all[0]).dump(),
            R"({"id":")" + m2 + R"(","kind":"memory","content":"second memory","topic":"","source":"","createdAt":1700000000002,"lastUsedAt":0,"useCount":0})");
  auto skills = std::get<std::vector<Memory>>(list_memories(*s.db, std::string("skill")));
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0].id, k1);

  // Far from the creation times, so a last_used_at taken from the wrong moment would show.
  s.now = 1'800'000'000'000;
  EXPECT_EQ(mark_memories_used(*s.db, {m1, "mem-none"}, s.clock), std::nullopt);  // one id matches nothing
  EXPECT_EQ(mark_memories_used(*s.db, {}, s.clock), std::nullopt);
  EXPECT_EQ(s.sql("SELECT id, last_used_at, use_count FROM memories WHERE use_count > 0;"), m1 + "|1800000000000|1\n");

  EXPECT_EQ(clear_memories(*s.db, std::string("skill")), std::nullopt);
  EXPECT_EQ(s.sql("SELECT kind, count(*) FROM memories GROUP BY kind;"), "memory|2\n");
  // An unknown kind is no error here, unlike in a save. That m2 is still there further down shows
  // nothing else was swept away.
  EXPECT_EQ(clear_memories(*s.db, std::string("nothing")), std::nullopt);
  EXPECT_EQ(delete_memory(*s.db, "mem-none"), std::nullopt);
  EXPECT_EQ(delete_memory(*s.db, m1), std::nullopt);
  EXPECT_EQ(s.sql("SELECT id FROM memories;"), m2 + "\n");
  EXPECT_EQ(clear_memories(*s.db, std::nullopt), std::nullopt);
  EXPECT_EQ(s.sql("SELECT count(*) FROM memories;"), "0\n");
}
