/*
 * Saves picture bytes as files and records them as database rows, using real files and a real
 * database in a temporary folder. A save yields either an error text or the path of the new file.
 * That path then goes to record_visual, and the row is read back to compare its id with the file's
 * stem. Clocks are passed in as functions, so a test can put many saves in one millisecond and
 * check that names and ids stay apart.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"
#include "host/visuals.hpp"
#include "shell/persist/database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::persist;
using namespace host;
using std::chrono::system_clock;

// Each test gets its own folder.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("tessellon-visuals") {}
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A failed save is reported without ending the test, because a helper that returns a value cannot
// use the ASSERT macros. The caller then gets an empty path.
std::string save_ok(const fs::path& dir, std::string_view content, std::string_view extension, const Clock& clock) {
  auto saved = save_visual_file(dir, bytes_of(content), extension, clock);
  if (auto* error = std::get_if<std::string>(&saved)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return std::get<SavedVisual>(saved).path;
}

std::shared_ptr<AppDb> open_db(const fs::path& dir) {
  auto opened = open_app_database(dir);
  if (auto* error = std::get_if<std::string>(&opened)) throw std::runtime_error(*error);
  return std::get<std::shared_ptr<AppDb>>(opened);
}

struct Row {
  std::string id, path, kind;
  bool course_null, module_null;
  std::int64_t created_at;
};

// Holds the lock for the whole read, so the lock must not be poisoned. Column numbers follow the
// SELECT, not the order of Row's fields: path is column 3 but the second field.
std::vector<Row> visual_rows(AppDb& app_db) {
  auto held = app_db.db.lock();
  auto prepared = Statement::prepare(
      **held, "SELECT id, course_id IS NULL, module_number IS NULL, path, kind, created_at FROM visuals ORDER BY id");
  auto& select = std::get<Statement>(prepared);
  std::vector<Row> rows;
  while (std::get<Statement::Step>(select.step()) == Statement::Step::Row) {
    rows.push_back({select.column_text(0), select.column_text(3), select.column_text(4), select.column_int64(1) == 1,
                    select.column_int64(2) == 1, select.column_int64(5)});
  }
  return rows;
}

Clock fixed(std::int64_t ms) {
  return [ms] { return ms; };
}

TEST(Clock, MillisecondsAreTruncatedAndNeverNegative) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point time;
    std::int64_t ms;
  };
  // Part of a millisecond is dropped, not rounded: 1,999,999,999 ns is 1999.999999 ms and gives
  // 1999. A time before the epoch gives 0, even if by one nanosecond.
  const Case cases[] = {
      {epoch, 0},
      {epoch + std::chrono::nanoseconds(1'999'999'999), 1999},
      {epoch + std::chrono::milliseconds(1'700'000'000'123), 1'700'000'000'123},
      {epoch - std::chrono::nanoseconds(1), 0},
      {epoch - std::chrono::seconds(5), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ms_since_epoch(c.time), c.ms) << c.ms;

  const std::int64_t before = ms_since_epoch(system_clock::now());
  const std::int64_t now = now_ms();
  EXPECT_GE(now, before);
  EXPECT_LE(now, ms_since_epoch(system_clock::now()));
}

TEST(Visuals, NameCarriesTheTimeAndTheExtensionWithoutLeadingDots) {
  const auto before_epoch = [] { return ms_since_epoch(system_clock::time_point{} - std::chrono::hours(1)); };
  struct Case {
    std::string_view extension;
    Clock clock;
    const char* name;
  };
  // However many dots lead the extension, the name has one, so "..." ends up like an empty
  // extension: "tes-42.". An hour before the epoch gives 0 in the name, not -3600000.
  const Case cases[] = {
      {"png", fixed(42), "tes-42.png"},
      {".png", fixed(42), "tes-42.png"},
      {"..webp", fixed(42), "tes-42.webp"},
      {"", fixed(42), "tes-42."},
      {"...", fixed(42), "tes-42."},
      {"png", before_epoch, "tes-0.png"},
  };
  for (const auto& c : cases) {
    // A new folder for each case: five of them share time 42, and a name already taken would not
    // be given again.
    TempDir tmp;
    const std::string path = save_ok(tmp.path(), "picture", c.extension, c.clock);
    EXPECT_EQ(path, (tmp.path() / "visuals" / c.name).string()) << c.extension;
    EXPECT_EQ(read_file(path), "picture") << c.extension;
  }
}

TEST(Visuals, PathTextReplacesBytesThatAreNotUtf8) {
  TempDir tmp;
  // The byte FF never occurs in UTF-8, so the returned text holds U+FFFD (EF BF BD) in its place
  // and no longer names the real folder. The file is therefore read back through the original
  // path.
  const std::string path = save_ok(tmp.path() / "bad\xFF", "x", "png", fixed(1));
  EXPECT_EQ(path, tmp.path().string() + "/bad\xEF\xBF\xBD/visuals/tes-1.png");
  EXPECT_EQ(read_file(tmp.path() / "bad\xFF" / "visuals" / "tes-1.png"), "x");
}

TEST(Visuals, ExtensionThatWouldLeaveTheFolderIsRefused) {
  // The second view states its length, 7, because the text holds a NUL: built from the literal
  // alone it would stop there and be plain "png", which is accepted.
  for (std::string_view extension : {std::string_view("png/../../escaped"), std::string_view("png\0.sh", 7)}) {
    TempDir tmp;
    auto saved = save_visual_file(tmp.path() / "data", bytes_of("x"), extension, fixed(1));
    EXPECT_TRUE(std::holds_alternative<std::string>(saved));
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped"));
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(tmp.path()); it != fs::recursive_directory_iterator(); ++it) {
      files += it->is_regular_file();
    }
    EXPECT_EQ(files, 0u);
  }
}

TEST(Visuals, DeletedFolderIsRecreated) {
  TempDir tmp;
  save_ok(tmp.path(), "one", "png", now_ms);
  fs::remove_all(tmp.path() / "visuals");
  const std::string path = save_ok(tmp.path(), "two", "png", now_ms);
  EXPECT_EQ(read_file(path), "two");
}

TEST(Visuals, SameMillisecondNeverReplacesAFileOrARow) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "visuals");
  // This file has no row in the database, so only the disk can show that the name is taken.
  const fs::path earlier = tmp.path() / "visuals" / "tes-7.png";
  std::ofstream(earlier) << "earlier run";
  auto app_db = open_db(tmp.path());

  // Same extension, then a different one: neither may take the other's file or row id.
  const std::string png = save_ok(tmp.path(), "second", "png", fixed(7));
  const std::string jpg = save_ok(tmp.path(), "third", "jpg", fixed(7));
  EXPECT_EQ(read_file(earlier), "earlier run");
  EXPECT_EQ(read_file(png), "second");
  EXPECT_EQ(read_file(jpg), "third");
  EXPECT_NE(png, earlier.string());

  ASSERT_FALSE(record_visual(*app_db, png, "comfy", fixed(50)));
  ASSERT_FALSE(record_visual(*app_db, jpg, "comfy", fixed(51)));
  const auto rows = visual_rows(*app_db);
  ASSERT_EQ(rows.size(), 2u);
  // The id is the file name without its extension, so tes-7.png and tes-7.jpg would clash as ids
  // although they are different files. The stems must differ too.
  for (const auto& row : rows) {
    EXPECT_EQ(fs::path(row.path).stem().string(), row.id);
    EXPECT_TRUE(row.course_null && row.module_null);
    EXPECT_EQ(row.kind, "comfy");
  }
  EXPECT_EQ(rows[0].path, png);
  EXPECT_EQ(rows[0].created_at, 50);
}

TEST(Visuals, ConcurrentSavesInOneMillisecondKeepEveryPictureAndRow) {
  TempDir tmp;
  auto app_db = open_db(tmp.path());
  constexpr int kThreads = 8, kEach = 16;
  std::vector<std::vector<std::pair<std::string, std::string>>> saved(kThreads);  // path, content
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own slot of saved and errors, both sized beforehand, so these
    // need no lock. Errors are checked after the join, since a fatal assertion in here would leave
    // only the lambda.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string content = "picture " + std::to_string(t) + "/" + std::to_string(i);
        auto result = save_visual_file(tmp.path(), bytes_of(content), "png", fixed(1'700'000'000'000));
        if (auto* error = std::get_if<std::string>(&result)) {
          errors[t] = *error;
          return;
        }
        const std::string& path = std::get<SavedVisual>(result).path;
        if (auto error = record_visual(*app_db, path, "comfy")) {
          errors[t] = *error;
          return;
        }
        saved[t].emplace_back(path, content);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) ASSERT_EQ(error, "");

  std::set<std::string> paths;
  for (const auto& list : saved) {
    for (const auto& [path, content] : list) {
      paths.insert(path);
      EXPECT_EQ(read_file(path), content);
    }
  }
  // 8 threads with 16 pictures each make 128 different paths. The folder must hold just as many
  // entries, so no temporary file may stay behind.
  EXPECT_EQ(paths.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "visuals"), fs::directory_iterator()), kThreads * kEach);

  const auto rows = visual_rows(*app_db);
  ASSERT_EQ(rows.size(), std::size_t{kThreads * kEach});
  for (const auto& row : rows) {
    EXPECT_EQ(paths.count(row.path), 1u) << row.path;
    EXPECT_EQ(fs::path(row.path).stem().string(), row.id);
  }
}

TEST(Visuals, RecordRefusesWithoutTouchingTheTable) {
  TempDir tmp;
  auto app_db = open_db(tmp.path());
  // In turn: no tes- prefix, no number, no extension, and a letter after the digits.
  for (const char* path : {"/tmp/other.png", "/tmp/tes-.png", "/tmp/tes-12", "/tmp/tes-1x.png"}) {
    auto error = record_visual(*app_db, path, "comfy");
    ASSERT_TRUE(error) << path;
    EXPECT_NE(error->find(path), std::string::npos) << *error;
  }

  // Unwinding out of the block while the lock is held poisons it. The path used next is well
  // formed, so the lock is the only reason left to refuse.
  try {
    auto held = app_db->db.lock();
    throw std::runtime_error("a holder fails inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(record_visual(*app_db, (tmp.path() / "visuals" / "tes-1.png").string(), "comfy"), host::kPoisonedLock);

  // Read from outside the poisoned lock.
  auto opened = Database::open(tmp.path() / "tessellon.db");
  auto& db = std::get<Database>(opened);
  auto count = std::get<Statement>(Statement::prepare(db, "SELECT count(*) FROM visuals"));
  ASSERT_EQ(std::get<Statement::Step>(count.step()), Statement::Step::Row);
  EXPECT_EQ(count.column_int64(0), 0);
}

}  // namespace
