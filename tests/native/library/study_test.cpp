/*
 * Tests study documents kept as .tesdoc files below a chosen root folder, with their earlier
 * versions in SQLite. Study makes separate folders for the database, the root and a place outside
 * it, and registers the root first, because the file operations look it up in the database and
 * fail without it. The tests then check both sides after each step: files through slurp and
 * std::filesystem, rows through sqlite3_cli. Links planted in the root, changes made behind the
 * library's back, a killed save and a read-only file show what is left on disk when things go
 * wrong.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>

#include "library/study.hpp"
#include "library/study_fs.hpp"
#include "shell/persist/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

using namespace library;
namespace fs = std::filesystem;
using test_support::sqlite3_cli;

namespace {

// Makes missing folders first, since ofstream does not. An existing file is emptied and rewritten
// in place, so it stays the same file on disk, and a link would be followed.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A missing file gives an empty text, so callers for whom the difference matters ask fs::exists
// first.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets access and modification time to whole seconds. It has to come after the last write to the
// file, which would set the time anew.
void set_mtime(const fs::path& file, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The counts are simply claimed; the body stays empty. That lets a test tell documents apart by
// their number, so doc(1) and doc(2) differ in nothing else.
std::string doc(int words, int drafted = 0) {
  return R"({"version":1,"words":)" + std::to_string(words) + R"(,"draftedWords":)" + std::to_string(drafted) +
         R"(,"body":{"type":"doc","content":[]},"sidecar":null})";
}

// The folders are declared before db, so they exist when it opens and outlive this reference to
// it. The clock captures this, so a Study must stay where it was built.
struct Study {
  test_support::TempDir data{"tessellon-study-data"};
  test_support::TempDir folder{"tessellon-study-root"};
  test_support::TempDir outside{"tessellon-study-outside"};
  std::shared_ptr<host::AppDb> db = std::get<std::shared_ptr<host::AppDb>>(shell::persist::open_app_database(data.path()));
  std::int64_t now = 1'700'000'000'000;
  // Moves on by one at each reading, so two readings never give the same time and sorting versions
  // by time is definite.
  StudyClock clock = [this] { return now++; };
  // The resolved path, so that comparing it with the root the library returns also works where the
  // temporary folder is reached through a link.
  fs::path root = fs::canonical(folder.path());

  Study() { EXPECT_TRUE(std::holds_alternative<std::string>(set_study_root(*db, root.string()))); }
  std::string sql(const std::string& q) { return sqlite3_cli(fs::absolute(data.path()) / "tessellon.db", q).output; }

  // Reduces the outcome to its error text, where an empty text means the save went through.
  // Without snapshot, no version is asked for.
  std::string write(const std::string& path, const std::string& text, bool snapshot = false) {
    auto out = write_study_file(*db, path, text, snapshot, clock);
    if (auto* e = std::get_if<Failure>(&out)) return e->text;
    return "";
  }
  std::string error_of_read(const std::string& path) {
    auto out = read_study_file(*db, path);
    auto* e = std::get_if<Failure>(&out);
    return e ? e->text : "";
  }
};

}  // namespace

TEST(StudyNames, FileNameFromTitle) {
  // Forbidden characters vanish, while control characters become a space. The limit of 80
  // characters applies before the extension is added: 79 x's, a space and a y make 81, the cut
  // leaves the space at the end, and trimming it leaves 79.
  struct Case { std::string title; std::string name; } cases[] = {
      {"\\/:*?\"<>|..", "Untitled.tesdoc"},       // only forbidden characters and dots
      {"My: essay", "My essay.tesdoc"},
      {"  ..Notes on Rome..  ", "Notes on Rome.tesdoc"},
      {"Tab\tand\nline", "Tab and line.tesdoc"},
      {"a\xC2\x85" "b", "a b.tesdoc"},            // U+0085, a C1 control
      {"", "Untitled.tesdoc"},
      {std::string(100, 'x'), std::string(80, 'x') + ".tesdoc"},
      {std::string(79, 'x') + " y", std::string(79, 'x') + ".tesdoc"},  // trimmed again after the cut
      {"Été", "Été.tesdoc"},
      {"\xC4\xBC\xC4\xAA", "\xC4\xBC\xC4\xAA.tesdoc"},  // U+013C, U+012A: their low bytes are "<" and "*"
  };
  for (const auto& c : cases) EXPECT_EQ(study_file_name(c.title), c.name) << c.title;
}

TEST(StudyNames, WordCountsReadBack) {
  // A count has to be a whole number that fits 64 signed bits; the largest such value is kept and
  // one more gives 0. Unreadable text gives 0 rather than an error, which lets the listing below
  // show a damaged document.
  struct Case { std::string text; std::int64_t words, drafted; } cases[] = {
      {doc(12, 3), 12, 3},
      {R"({"words":12.0,"draftedWords":"12"})", 0, 0},  // a fraction and a text give 0
      {R"({"words":-4})", -4, 0},
      {R"({"words":9223372036854775807})", INT64_MAX, 0},
      {R"({"words":9223372036854775808})", 0, 0},      // too large
      {"not json", 0, 0},
      {"[1,2]", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_word_counts(c.text), std::make_pair(c.words, c.drafted)) << c.text;
}

TEST(StudyRoot, SetGetProbeAndGone) {
  Study s;
  // An ordinary file, used further down as a root that exists but is no folder.
  put(s.root / "x", "");
  auto set = set_study_root(*s.db, "  " + s.root.string() + "  ");
  ASSERT_TRUE(std::holds_alternative<std::string>(set));
  EXPECT_EQ(std::get<std::string>(set), s.root.string());
  // Setting the root tries out writing with a file of this name, which must be gone afterwards.
  EXPECT_FALSE(fs::exists(s.root / ".tessellon-write-test"));
  EXPECT_EQ(s.sql("SELECT value FROM meta WHERE key = 'studyRoot';"), s.root.string() + "\n");

  // A link planted at the probe's name is replaced, never written through.
  put(s.outside.path() / "victim", "precious");
  fs::create_symlink(s.outside.path() / "victim", s.root / ".tessellon-write-test");
  ASSERT_TRUE(std::holds_alternative<std::string>(set_study_root(*s.db, s.root.string())));
  EXPECT_EQ(slurp(s.outside.path() / "victim"), "precious");

  EXPECT_EQ(std::get<Failure>(set_study_root(*s.db, (s.root / "missing").string())).text, "That folder does not exist.");
  EXPECT_EQ(std::get<Failure>(set_study_root(*s.db, (s.root / "x").string())).text, "That folder does not exist.");

  // The folder disappears after it was accepted. Later calls must notice this and not rely on the
  // earlier check.
  fs::remove_all(s.root);
  EXPECT_EQ(load_study_root(*s.db), std::nullopt);
  EXPECT_EQ(std::get<Failure>(list_study_files(*s.db)).text, kNoStudyRoot);
  EXPECT_EQ(s.write("a.tesdoc", "x"), kNoStudyRoot);
}

TEST(StudyFiles, CreateUniqueNamesAndSizeLimit) {
  Study s;
  // The same title three times: the first number added is 2, and no earlier document is
  // overwritten.
  for (const char* expected : {"Untitled.tesdoc", "Untitled 2.tesdoc", "Untitled 3.tesdoc"}) {
    auto made = create_study_file(*s.db, "Untitled", doc(0), s.clock);
    ASSERT_TRUE(std::holds_alternative<std::string>(made));
    EXPECT_EQ(std::get<std::string>(made), expected);
  }
  // A dangling link counts as taken.
  fs::create_symlink(s.root / "nowhere", s.root / "Loose.tesdoc");
  // fs::exists follows links and would report this name as free, so the check has to look at the
  // link itself.
  EXPECT_EQ(unique_study_file_name(s.root, "Loose.tesdoc", s.clock), "Loose 2.tesdoc");
  EXPECT_EQ(unique_study_file_name(s.root, "Fresh.tesdoc", s.clock), "Fresh.tesdoc");

  EXPECT_EQ(s.write("big.tesdoc", std::string(8'000'000, 'a')), "");
  EXPECT_EQ(fs::file_size(s.root / "big.tesdoc"), 8'000'000u);
  // The limit of 8,000,000 bytes is inclusive. One byte more is refused, with the old file
  // unchanged and no temporary file left.
  EXPECT_EQ(s.write("big.tesdoc", std::string(8'000'001, 'a')), "That document is too large to save.");
  EXPECT_EQ(fs::file_size(s.root / "big.tesdoc"), 8'000'000u);
  EXPECT_FALSE(fs::exists(s.root / "big.tesdoc.saving"));

  // Folders below the root that are missing are made (a backup restores nested documents).
  EXPECT_EQ(s.write("Essays/Week 3/Essay.tesdoc", doc(4)), "");
  EXPECT_EQ(slurp(s.root / "Essays/Week 3/Essay.tesdoc"), doc(4));
  auto read = read_study_file(*s.db, "Essays/Week 3/Essay.tesdoc");
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), doc(4));
}

TEST(StudyFiles, RefusesWhatIsNotAStudyDocument) {
  Study s;
  put(s.root / "notes.txt", "mine");
  put(s.root / "bad.tesdoc", "\xff\xfe");
  fs::create_symlink(s.root / "notes.txt", s.root / "alias.tesdoc");
  struct Case { std::string path; std::string error; } reads[] = {
      {"notes.txt", kNotStudyDocument},
      {"alias.tesdoc", kNotStudyDocument},  // a link to another kind of file
      {"../x.tesdoc", "`../x.tesdoc` is outside the workspace folder."},
      {"missing.tesdoc", "`missing.tesdoc` does not exist in the workspace."},
      {"bad.tesdoc", "That document could not be read."},  // not UTF-8
  };
  for (const auto& c : reads) EXPECT_EQ(s.error_of_read(c.path), c.error) << c.path;
  // Writing, deleting and renaming refuse the same kinds of file as reading does, and the text
  // file keeps its content.
  EXPECT_EQ(s.write("notes.txt", "x"), kNotStudyDocument);
  EXPECT_EQ(slurp(s.root / "notes.txt"), "mine");
  EXPECT_EQ(delete_study_file(*s.db, "notes.txt"), std::optional<std::string>(kNotStudyDocument));
  EXPECT_TRUE(fs::exists(s.root / "notes.txt"));
  EXPECT_EQ(std::get<Failure>(rename_study_file(*s.db, "notes.txt", "x", s.clock)).text, kNotStudyDocument);
}

TEST(StudyFiles, PlantedLinksNeverReachOutside) {
  Study s;
  // Has the right extension, so the extension check alone could not stop a link from reaching it.
  const fs::path victim = s.outside.path() / "victim.tesdoc";
  put(victim, "outside");
  // At the temporary name: removed and made new.
  fs::create_symlink(victim, s.root / "A.tesdoc.saving");
  EXPECT_EQ(s.write("A.tesdoc", doc(1), true), "");
  // At the final name: replaced by the move, not followed, and not taken into the history.
  fs::create_symlink(victim, s.root / "B.tesdoc");
  // A snapshot is asked for although a link stands at this name. The count of 0 below shows that
  // the outside text was not copied into the history.
  EXPECT_EQ(s.write("B.tesdoc", doc(2), true), "");
  EXPECT_EQ(slurp(victim), "outside");
  EXPECT_FALSE(fs::is_symlink(s.root / "B.tesdoc"));
  EXPECT_EQ(slurp(s.root / "B.tesdoc"), doc(2));
  EXPECT_EQ(s.sql("SELECT count(*) FROM study_versions;"), "0\n");
  // A folder that is a link leading out.
  fs::create_directory_symlink(s.outside.path(), s.root / "out");
  // A link as the last part of the path is replaced, but a link among its folders is refused,
  // since the save would otherwise land outside.
  EXPECT_EQ(s.write("out/C.tesdoc", doc(3)),
            "`out/C.tesdoc` resolves outside the workspace folder \xE2\x80\x94 its folder is a link that leads out.");
  EXPECT_FALSE(fs::exists(s.outside.path() / "C.tesdoc"));
}

TEST(StudyFiles, SnapshotsAndPruning) {
  Study s;
  EXPECT_EQ(s.write("Essay.tesdoc", doc(1), true), "");  // nothing there yet: no version
  EXPECT_EQ(s.sql("SELECT count(*) FROM study_versions;"), "0\n");
  EXPECT_EQ(s.write("Essay.tesdoc", doc(2), true), "");
  // A version holds what was overwritten, not what was written: saving doc(2) keeps doc(1), with
  // its count of 1.
  EXPECT_EQ(s.sql("SELECT document_id, body_json, words FROM study_versions;"), "Essay.tesdoc|" + doc(1) + "|1\n");
  EXPECT_EQ(s.write("Essay.tesdoc", doc(3), false), "");
  EXPECT_EQ(s.sql("SELECT count(*) FROM study_versions;"), "1\n");

  // 300 kept: the newest 299 old ones and the new one.
  s.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
        "INSERT INTO study_versions (document_id, body_json, words, at) SELECT 'Essay.tesdoc', 'old ' || i, i, i FROM n;");
  // The inserted times run from 1 to 299, far below the clock's, so these rows are the oldest and
  // the first to be pruned.
  EXPECT_EQ(s.sql("SELECT count(*) FROM study_versions WHERE document_id = 'Essay.tesdoc';"), "300\n");
  EXPECT_EQ(s.write("Essay.tesdoc", doc(4), true), "");
  // The new version makes 301 rows. The one with time 1 is removed, so 300 stay and the smallest
  // time is 2.
  EXPECT_EQ(s.sql("SELECT count(*), min(at) FROM study_versions WHERE document_id = 'Essay.tesdoc';"), "300|2\n");
  EXPECT_EQ(s.sql("SELECT words FROM study_versions ORDER BY at DESC LIMIT 1;"), "3\n");

  auto versions = std::get<std::vector<StudyVersionInfo>>(list_study_versions(*s.db, "Essay.tesdoc"));
  ASSERT_EQ(versions.size(), 300u);
  EXPECT_EQ(versions[0].words, 3);
  // The list gives the facts about each version; its text is fetched separately by id.
  auto body = read_study_version(*s.db, versions[0].id);
  ASSERT_TRUE(std::holds_alternative<std::string>(body));
  EXPECT_EQ(std::get<std::string>(body), doc(3));
  EXPECT_EQ(std::get<Failure>(read_study_version(*s.db, 999999)).text, "That version is no longer here.");
}

TEST(StudyFiles, RenameAndDelete) {
  Study s;
  EXPECT_EQ(s.write("Essay.tesdoc", doc(1)), "");
  EXPECT_EQ(s.write("Essay.tesdoc", doc(2), true), "");
  // A change of case alone must not count as a clash with the document itself, which would end in
  // "essay 2".
  auto renamed = rename_study_file(*s.db, "Essay.tesdoc", "essay", s.clock);
  ASSERT_TRUE(std::holds_alternative<std::string>(renamed));
  EXPECT_EQ(std::get<std::string>(renamed), "essay.tesdoc");
  EXPECT_TRUE(fs::exists(s.root / "essay.tesdoc"));
  EXPECT_FALSE(fs::exists(s.root / "Essay.tesdoc"));
  // Versions are filed under the document's path, so a rename has to move them along or the
  // history would be lost to the new name.
  EXPECT_EQ(s.sql("SELECT document_id FROM study_versions;"), "essay.tesdoc\n");

  // The same name again keeps the file where it is.
  EXPECT_EQ(std::get<std::string>(rename_study_file(*s.db, "essay.tesdoc", "essay", s.clock)), "essay.tesdoc");

  EXPECT_EQ(s.write("Notes.tesdoc", doc(5)), "");
  renamed = rename_study_file(*s.db, "essay.tesdoc", "Notes", s.clock);
  // The wanted name belongs to another document, so a number is added and both texts survive.
  EXPECT_EQ(std::get<std::string>(renamed), "Notes 2.tesdoc");
  EXPECT_EQ(slurp(s.root / "Notes 2.tesdoc"), doc(2));
  EXPECT_EQ(slurp(s.root / "Notes.tesdoc"), doc(5));
  EXPECT_EQ(s.sql("SELECT document_id FROM study_versions;"), "Notes 2.tesdoc\n");

  EXPECT_EQ(s.write("Sub/Deep.tesdoc", doc(1)), "");
  // The new title replaces just the file name; the document stays in its folder.
  EXPECT_EQ(std::get<std::string>(rename_study_file(*s.db, "Sub/Deep.tesdoc", "Shallow", s.clock)), "Sub/Shallow.tesdoc");

  EXPECT_EQ(delete_study_file(*s.db, "Notes 2.tesdoc"), std::nullopt);
  EXPECT_FALSE(fs::exists(s.root / "Notes 2.tesdoc"));
  // Deleting takes the history with it, so a later document of the same name starts without old
  // versions.
  EXPECT_EQ(s.sql("SELECT count(*) FROM study_versions;"), "0\n");
  EXPECT_EQ(delete_study_file(*s.db, "Notes 2.tesdoc"),
            std::optional<std::string>("`Notes 2.tesdoc` does not exist in the workspace."));
}

TEST(StudyFiles, ListingWalksTheFolder) {
  Study s;
  const fs::path& r = s.root;
  put(r / "Top.tesdoc", doc(7, 2));
  put(r / "a.tesdoc.tesdoc", doc(1));
  put(r / "Essay.TESDOC", doc(1));                // extension compared case-sensitively
  put(r / "plain.txt", "x");
  put(r / ".hidden/H.tesdoc", doc(1));
  put(r / "node_modules/N.tesdoc", doc(1));
  put(r / "__MACOSX/M.tesdoc", doc(1));
  put(r / "Node_Modules/Kept.tesdoc", doc(1));
  put(r / "1/2/3/4/Four.tesdoc", doc(4));          // four folders down: listed
  put(r / "1/2/3/4/5/Five.tesdoc", doc(5));        // five down: never opened
  put(r / "odd\\name.tesdoc", doc(1));             // "\" would read as a separator
  put(r / "~home.tesdoc", doc(1));                 // "~" at the front is refused as a path
  put(r / std::string("bad\xff.tesdoc"), doc(1));  // not UTF-8
  put(r / "junk.tesdoc", "not json");
  put(s.outside.path() / "Out.tesdoc", doc(9));
  fs::create_symlink(s.outside.path() / "Out.tesdoc", r / "Link.tesdoc");
  fs::create_directory_symlink(s.outside.path(), r / "linked");
  // Opening a pipe for reading blocks until someone writes to it, so the listing must look at the
  // type before opening, or this test would hang.
  ASSERT_EQ(::mkfifo((r / "pipe.tesdoc").c_str(), 0600), 0);
  // The listing is sorted by these times, newest first, so they are set once all files are
  // written.
  set_mtime(r / "Top.tesdoc", 2000);
  set_mtime(r / "a.tesdoc.tesdoc", 1000);
  set_mtime(r / "junk.tesdoc", 1000);
  set_mtime(r / "Node_Modules/Kept.tesdoc", 3000);
  set_mtime(r / "1/2/3/4/Four.tesdoc", -5);

  auto listed = std::get<std::vector<StudyFileInfo>>(list_study_files(*s.db));
  std::vector<std::string> paths;
  for (const auto& f : listed) paths.push_back(f.path);
  // Fatal, because the fixed positions below need all five entries.
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[0], "Node_Modules/Kept.tesdoc");
  EXPECT_EQ(paths[1], "Top.tesdoc");
  // Both files carry the time 1000, so their order is left open and they are compared as a set.
  EXPECT_EQ(std::set<std::string>(paths.begin() + 2, paths.begin() + 4),
            (std::set<std::string>{"a.tesdoc.tesdoc", "junk.tesdoc"}));
  EXPECT_EQ(paths[4], "1/2/3/4/Four.tesdoc");
  EXPECT_EQ(listed[4].updatedAt, 0);  // before the epoch
  // The 2000 seconds appear as 2,000,000 milliseconds, and bytes is the size of the file.
  EXPECT_EQ(to_json(listed[1]).dump(),
            R"({"path":"Top.tesdoc","name":"Top","words":7,"draftedWords":2,"updatedAt":2000000,"bytes":)" +
                std::to_string(doc(7, 2).size()) + "}");
  for (const auto& f : listed) {
    if (f.path == "a.tesdoc.tesdoc") {
      // Both extensions are removed from the displayed name, while the path keeps them.
      EXPECT_EQ(f.name, "a");
    }
    if (f.path == "junk.tesdoc") {
      EXPECT_EQ(f.words, 0);
      EXPECT_EQ(f.draftedWords, 0);
    }
  }
}

TEST(StudyFiles, MigrationMovesLegacyDocuments) {
  Study s;
  s.sql("INSERT INTO study_documents (id, title, body_json, words, drafted_words, comments_json, created_at, updated_at) VALUES "
        "('d1', 'Untitled', '{\"type\":\"doc\"}', 3, 1, '[{\"id\":\"c\"}]', 1, 1),"
        "('d2', 'Untitled', 'not json', 0, 0, 'not json', 2, 2);"
        "INSERT INTO study_versions (document_id, body_json, words, at) VALUES ('d1', 'v', 0, 5);");
  // The first row holds valid JSON, the second does not, and one version belongs to the first.
  // Both rows must move, whatever their content.
  auto moved = migrate_documents_to_folder(*s.db, s.clock);
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(moved));
  EXPECT_EQ(std::get<std::uint64_t>(moved), 2u);
  // Body and comments are embedded as JSON values, not as quoted text, and the old column of
  // comments becomes sidecar.
  EXPECT_EQ(slurp(s.root / "Untitled.tesdoc"),
            R"({"body":{"type":"doc"},"draftedWords":1,"sidecar":[{"id":"c"}],"version":1,"words":3})");
  // Content that cannot be parsed becomes null and does not stop the move. The shared title leads
  // to the number 2.
  EXPECT_EQ(slurp(s.root / "Untitled 2.tesdoc"), R"({"body":null,"draftedWords":0,"sidecar":null,"version":1,"words":0})");
  EXPECT_EQ(s.sql("SELECT count(*) FROM study_documents;"), "0\n");
  // The version was filed under the row id d1 and now follows the document to its path.
  EXPECT_EQ(s.sql("SELECT document_id FROM study_versions;"), "Untitled.tesdoc\n");
}

// A save killed at any moment leaves the old document or the new one, never a mix.
TEST(StudyFiles, KilledSavesLeaveAWholeDocument) {
  test_support::TempDir dir{"tessellon-study-kill"};
  const fs::path folder = fs::canonical(dir.path());
  std::set<std::string> saved;
  // Just under 8 MB (32 characters around a pad of 7,999,960), so that writing takes long enough
  // for a kill to land inside it. The pad letter changes with n, so a mix of two saves would equal
  // none of the four texts.
  auto text_of = [](int n) {
    return R"({"version":1,"words":)" + std::to_string(n) + R"(,"pad":")" + std::string(8'000'000 - 40, 'a' + n % 26) + "\"}";
  };
  for (int n = 0; n < 4; ++n) saved.insert(text_of(n));
  {
    // A whole document exists before the first kill, so the old one is there to be found in every
    // round. A true result from save_replacing means the save failed.
    platform::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_FALSE(study_fs::save_replacing(root.get(), "Doc.tesdoc", text_of(0)));
  }
  // Where in a save the kill lands is left to chance, hence many rounds. A temporary file left by
  // one round must not stop the saves of the next.
  for (int round = 0; round < 50; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child saves in an endless loop until it is killed. If a save fails it leaves through
    // _exit, which skips the exit handlers it inherited from the test process.
    if (child == 0) {
      ::close(ready[0]);
      const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      for (int n = 0;; n = (n + 1) % 4) {
        if (study_fs::save_replacing(root, "Doc.tesdoc", text_of(n))) ::_exit(1);
        (void)!::write(ready[1], "s", 1);
      }
    }
    ::close(ready[1]);
    // The parent has closed its own writing end, so if the child exits before its first report,
    // the read returns 0 and the assertion fails instead of waiting forever.
    char byte;
    // Killed right after a save of its own reported, so the kill lands inside the next one.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    // Waiting makes sure the child is gone, so nothing changes the file while it is read below.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    const std::string now = slurp(folder / "Doc.tesdoc");
    // Compares the whole text with the four possible ones; the message gives just the size, as the
    // text itself is huge.
    ASSERT_TRUE(saved.count(now)) << "round " << round << ": " << now.size() << " bytes";
    ASSERT_FALSE(nlohmann::json::parse(now, nullptr, false).is_discarded());
  }
}

// Another program changes a document this program has open (reads or wrote last): the next
// save keeps that program's content as a version before it writes, and says so. A file the
// other program left as it was, or rewrote with the same bytes, is no change.
TEST(StudyFiles, AFileChangedOutsideIsKeptBeforeItIsWrittenOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> meanwhile;  // what happens to the file between read and save
    bool changed;
  } cases[] = {
      {"left alone", [](const fs::path&) {}, false},
      {"rewritten in place", [](const fs::path& f) { put(f, doc(99)); }, true},
      {"replaced by another file (a sync tool)",
       [](const fs::path& f) {
         // Writing beside the document and renaming over it puts a new file at the path, unlike
         // put, which rewrites the old one.
         put(fs::path(f.string() + ".tmp"), doc(98));
         fs::rename(fs::path(f.string() + ".tmp"), f);
       },
       true},
      {"the same size, another word",
       [](const fs::path& f) {
         auto text = slurp(f);
         // The first "12" is the word count, so it becomes 72 with the length unchanged; comparing
         // sizes would miss this.
         text[text.find("12")] = '7';
         put(f, text);
       },
       true},
      {"touched, the same bytes", [](const fs::path& f) { set_mtime(f, 1'600'000'000); }, false},
      {"rewritten with the same bytes", [](const fs::path& f) { put(f, slurp(f)); }, false},
      {"deleted: nothing to keep", [](const fs::path& f) { fs::remove(f); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Study s;
    ASSERT_EQ(s.write("Essay.tesdoc", doc(12)), "");
    // Read by the window, or only written by it: both are what the window last saw.
    for (bool read_first : {false, true}) {
      SCOPED_TRACE(read_first ? "after a read" : "after its own write");
      // Brings the document back to the text that the cases expect, since the first pass ended
      // with doc(13), and makes it what the library last saw.
      ASSERT_EQ(s.write("Essay.tesdoc", doc(12)), "");
      // Clears what the first pass or the save above may have kept, so the query below shows this
      // save alone.
      s.sql("DELETE FROM study_versions;");
      if (read_first) {
        ASSERT_TRUE(std::holds_alternative<std::string>(read_study_file(*s.db, "Essay.tesdoc")));
      }
      const fs::path file = s.root / "Essay.tesdoc";
      c.meanwhile(file);
      // Taken before the save, as this is the text the version must hold. It is empty when the
      // file was deleted.
      const std::string other = fs::exists(file) ? slurp(file) : "";

      // Starts as true, so a save that finds no change has to set it to false and cannot pass by
      // leaving it alone.
      bool changed_outside = true;
      // No snapshot is asked for, so a version can come only from the change made outside.
      auto saved = write_study_file(*s.db, "Essay.tesdoc", doc(13), false, s.clock, &changed_outside);
      ASSERT_TRUE(std::holds_alternative<std::int64_t>(saved));
      EXPECT_EQ(changed_outside, c.changed);
      EXPECT_EQ(slurp(file), doc(13));
      EXPECT_EQ(s.sql("SELECT document_id, body_json FROM study_versions;"),
                c.changed ? "Essay.tesdoc|" + other + "\n" : "");
    }
  }
}

// A read-only file is not replaced (replacing it by a new file would drop the mark): the save
// fails with its reason, and the file, its content and its mark stay.
TEST(StudyFiles, AReadOnlyFileIsNotReplaced) {
  Study s;
  ASSERT_EQ(s.write("Essay.tesdoc", doc(12)), "");
  const fs::path file = s.root / "Essay.tesdoc";
  // Renaming a new file over this one needs write permission on the folder, not on the file, so
  // the save has to check the file's own mode.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(s.write("Essay.tesdoc", doc(13), true), "Could not save: the document is read-only.");
  EXPECT_EQ(slurp(file), doc(12));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // The refusal leaves no temporary file beside the document.
  EXPECT_FALSE(fs::exists(fs::path(file.string() + ".saving")));
  // Writable again, it saves.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(s.write("Essay.tesdoc", doc(13)), "");
  EXPECT_EQ(slurp(file), doc(13));
}
