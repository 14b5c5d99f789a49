/*
 * Checks the application database on real files: creating and migrating the schema, the errors
 * from opening, the append-only audit log, and the binding and reading of values. Most tests open
 * a temporary folder with open_ok, lock the connection and run statements made by prepare_ok.
 * Where the stored file matters, sqlite3_cli looks at it independently of the C++ wrapper. Errors
 * travel as text, either inside a variant or as an optional that is empty on success, which is why
 * success is often written as ASSERT_FALSE.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "shell/persist/database.hpp"

namespace {

namespace fs = std::filesystem;
using shell::persist::AppDb;
using shell::persist::Database;
using shell::persist::Statement;

// Each test gets its own folder.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("tessellon-db") {}
};

using test_support::CliResult;
using test_support::sqlite3_cli;

// Records a test failure with the error text and returns null when opening fails. ADD_FAILURE does
// not end the test, so callers assert the pointer before using it.
std::shared_ptr<AppDb> open_ok(const fs::path& dir) {
  auto opened = shell::persist::open_app_database(dir);
  if (auto* error = std::get_if<std::string>(&opened)) ADD_FAILURE() << *error;
  return std::get_if<std::shared_ptr<AppDb>>(&opened) ? std::get<std::shared_ptr<AppDb>>(opened) : nullptr;
}

// Throws when the SQL is refused, which gtest reports as a failure of the running test, so callers
// can use the statement without checking it. The statement is moved out of the variant.
Statement prepare_ok(Database& db, std::string_view sql) {
  auto prepared = Statement::prepare(db, sql);
  if (auto* error = std::get_if<std::string>(&prepared)) throw std::runtime_error(*error);
  return std::move(std::get<Statement>(prepared));
}

TEST(AppDatabase, MissingFolderGetsTheWholeSchemaInWalMode) {
  TempDir tmp;
  // Two levels are missing, so opening has to create the parent folder as well.
  const fs::path dir = tmp.path() / "not" / "yet";
  ASSERT_TRUE(open_ok(dir));
  const fs::path file = dir / "tessellon.db";
  ASSERT_TRUE(fs::is_regular_file(file));

  // WAL mode is stored in the database file, so a separate connection sees it as well.
  EXPECT_EQ(sqlite3_cli(file, "PRAGMA journal_mode;").output, "wal\n");
  // Tables in creation order, each with its columns in order.
  EXPECT_EQ(sqlite3_cli(file,
                        "SELECT m.name, group_concat(p.name, ',') FROM sqlite_master m, pragma_table_info(m.name) p\n"
                        "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' GROUP BY m.name ORDER BY m.rowid;")
                .output,
            "meta|key,value\n"
            "workspace|id,json,updated_at\n"
            "courses|id,topic,plan_json,expanded,sort_index,preset_style,preset_depth\n"
            "modules|course_id,number,title,status,messages_json,quiz_json\n"
            "quiz_results|course_id,module_number,passed,passed_at\n"
            "visuals|id,course_id,module_number,path,kind,created_at\n"
            "manuals|id,title,filename,page_count,created_at\n"
            "manual_pages|manual_id,page_number,image_path,extracted_text\n"
            "memories|id,kind,content,topic,source,created_at,last_used_at,use_count\n"
            "embeddings|model,content_hash,dims,vector,created_at\n"
            "workspace_recents|root,name,first_opened,last_opened,open_count\n"
            "workspace_policy|root,allow_json,deny_json,auto_apply\n"
            "audit_log|id,at,actor,command,tier,decision,detail,root\n"
            "mcp_servers|id,name,command,enabled,added_at\n"
            "study_documents|id,title,body_json,words,drafted_words,comments_json,created_at,updated_at\n"
            "study_versions|id,document_id,body_json,words,at\n");
  // Lists indexes and triggers by name, then the columns of the index. `WHERE key` drops the extra
  // rowid entry that index_xinfo adds. The 1 beside `at` means descending, so the versions of one
  // document are stored newest first.
  EXPECT_EQ(sqlite3_cli(file,
                        "SELECT type, name, tbl_name FROM sqlite_master\n"
                        "WHERE type IN ('index', 'trigger') AND name NOT LIKE 'sqlite_%' ORDER BY name;\n"
                        "SELECT name, desc FROM pragma_index_xinfo('study_versions_by_document') WHERE key;")
                .output,
            "trigger|audit_log_is_append_only_delete|audit_log\n"
            "trigger|audit_log_is_append_only_update|audit_log\n"
            "index|study_versions_by_document|study_versions\n"
            "document_id|0\n"
            "at|1\n");
}

TEST(AppDatabase, SecondOpenChangesNeitherSchemaNorRows) {
  TempDir tmp;
  const fs::path file = tmp.path() / "tessellon.db";
  {
    // The inner scope gives up the lock and then the connection before the file is dumped and
    // opened again.
    auto app_db = open_ok(tmp.path());
    ASSERT_TRUE(app_db);
    auto held = app_db->db.lock();
    // Some values differ from the column defaults on purpose: `socratic` against `hands_on`, and
    // `[1]` against `[]`. If the second open wrote the defaults again, the dumps would differ.
    ASSERT_FALSE((*held)->exec("INSERT INTO meta (key, value) VALUES ('studyRoot', '/s');"
                               "INSERT INTO courses (id, topic, preset_style) VALUES ('c1', 'Rust', 'socratic');"
                               "INSERT INTO study_documents (id, title, body_json, comments_json, created_at, updated_at)"
                               " VALUES ('d1', 'T', '{}', '[1]', 1, 2);"
                               "INSERT INTO audit_log (at, actor, command, tier, decision) VALUES (1, 'a', 'ls', 't', 'd');"));
  }
  const std::string before = sqlite3_cli(file, ".schema\n.dump").output;
  // Guards the comparison below: two empty dumps would be equal as well.
  ASSERT_NE(before.find("socratic"), std::string::npos);
  ASSERT_TRUE(open_ok(tmp.path()));
  EXPECT_EQ(sqlite3_cli(file, ".schema\n.dump").output, before);
}

TEST(AppDatabase, OldFileGainsTheMigratedColumnsWithTheirDefaults) {
  TempDir tmp;
  const fs::path file = tmp.path() / "tessellon.db";
  // Builds the two tables without preset_style, preset_depth and comments_json. CREATE TABLE IF
  // NOT EXISTS leaves an existing table as it is, so these columns can only come from the
  // migration.
  ASSERT_EQ(sqlite3_cli(file,
                        "CREATE TABLE courses (id TEXT PRIMARY KEY, topic TEXT NOT NULL, plan_json TEXT,"
                        " expanded INTEGER NOT NULL DEFAULT 1, sort_index INTEGER NOT NULL DEFAULT 0);\n"
                        "CREATE TABLE study_documents (id TEXT PRIMARY KEY, title TEXT NOT NULL, body_json TEXT NOT NULL,"
                        " words INTEGER NOT NULL DEFAULT 0, drafted_words INTEGER NOT NULL DEFAULT 0,"
                        " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);\n"
                        "INSERT INTO courses (id, topic) VALUES ('c1', 'Old course');\n"
                        "INSERT INTO study_documents VALUES ('d1', 'Old doc', '{}', 3, 0, 1, 2);")
                .status,
            0);

  ASSERT_TRUE(open_ok(tmp.path()));
  // Rows written before the columns existed must read back with the defaults, and their older
  // values must be unchanged.
  EXPECT_EQ(sqlite3_cli(file,
                        "SELECT id, topic, preset_style, preset_depth FROM courses;\n"
                        "SELECT id, title, comments_json FROM study_documents;\n"
                        "PRAGMA journal_mode;")
                .output,
            "c1|Old course|hands_on|from_scratch\n"
            "d1|Old doc|[]\n"
            "wal\n");
}

TEST(AppDatabase, OnlyTheDuplicateColumnFailureOfAMigrationIsIgnored) {
  TempDir tmp;
  // A view by the table's name passes CREATE TABLE IF NOT EXISTS but cannot gain a column.
  ASSERT_EQ(sqlite3_cli(tmp.path() / "tessellon.db", "CREATE VIEW courses AS SELECT 1 AS id;").status, 0);
  // This error is not about a duplicate column, so it has to end the open and reach the caller
  // with SQLite's own words.
  auto opened = shell::persist::open_app_database(tmp.path());
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_NE(std::get<std::string>(opened).find("Cannot add a column to a view"), std::string::npos)
      << std::get<std::string>(opened);
}

TEST(AppDatabase, OpenFailuresNameTheCause) {
  // Each error has two parts to check: a fixed sentence at its start that names the failed step,
  // and the text of the underlying library somewhere after it.
  struct Case {
    const char* what;
    fs::path (*arrange)(const fs::path& tmp);  // returns the data folder to open
    const char* sentence;
    const char* library_text;
  };
  const Case cases[] = {
      {"folder under a file",
       [](const fs::path& tmp) {
         // A regular file stands where a parent folder is needed, so creating `data` below it
         // fails.
         std::ofstream(tmp / "file") << "x";
         return tmp / "file" / "data";
       },
       "Could not create the application-data folder", "Not a directory"},
      {"file that is not a database",
       [](const fs::path& tmp) {
         // SQLite does not read a file's header when it opens it, so 4096 bytes of `x` are noticed
         // at the first real use. That is why the expected sentence speaks of preparing the
         // database.
         std::ofstream(tmp / "tessellon.db") << std::string(4096, 'x');
         return tmp;
       },
       "Could not prepare the database", "file is not a database"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto opened = shell::persist::open_app_database(c.arrange(tmp.path()));
    ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << c.what;
    const std::string& error = std::get<std::string>(opened);
    // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
    EXPECT_EQ(error.rfind(c.sentence, 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.library_text), std::string::npos) << c.what << ": " << error;
  }
}

TEST(AppDatabase, AuditLogRefusesUpdateAndDeleteFromAnyConnection) {
  TempDir tmp;
  const fs::path file = tmp.path() / "tessellon.db";
  auto app_db = open_ok(tmp.path());
  ASSERT_TRUE(app_db);
  // This lock works inside the process and does not keep sqlite3_cli out. No transaction is left
  // open here, so the outside connection can read and can try to write.
  auto held = app_db->db.lock();
  Database& db = **held;
  for (int i = 0; i < 2; ++i) {
    auto insert = prepare_ok(db, "INSERT INTO audit_log (at, actor, command, tier, decision) VALUES (?1, 'me', 'ls', 'safe', 'allow')");
    // The rows get ids 1 and 2 with times 100 and 101, which the expected listing below relies on.
    insert.bind_int64(1, 100 + i);
    ASSERT_FALSE(insert.run());
  }
  const std::string rows = "SELECT id, at, decision FROM audit_log ORDER BY id;";
  const std::string before = sqlite3_cli(file, rows).output;
  ASSERT_EQ(before, "1|100|allow\n2|101|allow\n");

  // The DELETE without WHERE is a case of its own: SQLite normally empties a table without
  // visiting its rows, but gives up that shortcut when the table has a delete trigger.
  for (const char* sql : {"UPDATE audit_log SET decision = 'deny' WHERE id = 2", "DELETE FROM audit_log WHERE id = 1",
                          "DELETE FROM audit_log"}) {
    // Preparing succeeds, since the SQL itself is valid; the trigger refuses when the statement
    // runs.
    auto statement = prepare_ok(db, sql);
    EXPECT_EQ(statement.run(), "the audit log is append-only") << sql;
    // The same SQL through another connection shows that the rule lives in the file's triggers and
    // not in the C++ code.
    const CliResult outside = sqlite3_cli(file, std::string(sql) + ";");
    EXPECT_NE(outside.status, 0) << sql;
    EXPECT_NE(outside.output.find("the audit log is append-only"), std::string::npos) << sql << ": " << outside.output;
  }
  EXPECT_EQ(sqlite3_cli(file, rows).output, before);
}

TEST(AppDatabase, BoundSqlTextIsStoredAsText) {
  TempDir tmp;
  const fs::path file = tmp.path() / "tessellon.db";
  auto app_db = open_ok(tmp.path());
  ASSERT_TRUE(app_db);
  // Pasted into the SQL between quotes, this text would close the string and drop the table. As a
  // bound value it must come back character for character; the key holds a quote and a comment
  // sign for the same reason.
  const std::string hostile = "x'); DROP TABLE meta; --";
  {
    auto held = app_db->db.lock();
    auto insert = prepare_ok(**held, "INSERT INTO meta (key, value) VALUES (?1, ?2)");
    insert.bind_text(1, "studyRoot'--").bind_text(2, hostile);
    ASSERT_FALSE(insert.run());
  }
  EXPECT_EQ(sqlite3_cli(file, "SELECT key, typeof(value), value FROM meta;").output,
            "studyRoot'--|text|" + hostile + "\n");
}

TEST(AppDatabase, StatementRefusesTextThatWouldRunOnlyInPart) {
  TempDir tmp;
  auto app_db = open_ok(tmp.path());
  ASSERT_TRUE(app_db);
  auto held = app_db->db.lock();
  struct Case {
    const char* sql;
    bool accepted;
  };
  // SQLite compiles just the first statement of a text and hands back the rest. Blank space after
  // the semicolon is accepted, but a second statement is refused because it would be skipped
  // silently. Blank text holds no statement at all and is refused too.
  const Case cases[] = {
      {"SELECT count(*) FROM meta", true},
      {"SELECT count(*) FROM meta;  \n", true},
      {"SELECT 1; DROP TABLE meta", false},
      {"   ", false},
  };
  for (const auto& c : cases) {
    auto prepared = Statement::prepare(**held, c.sql);
    EXPECT_EQ(std::holds_alternative<Statement>(prepared), c.accepted) << c.sql;
  }
  // Shows that the refused text had no effect: `meta` can still be queried.
  auto still_there = prepare_ok(**held, "SELECT count(*) FROM meta");
  EXPECT_FALSE(still_there.run());
}

TEST(AppDatabase, ValuesRoundTripWithTheirTypes) {
  TempDir tmp;
  auto app_db = open_ok(tmp.path());
  ASSERT_TRUE(app_db);
  auto held = app_db->db.lock();
  Database& db = **held;
  // The column has no declared type, so SQLite converts nothing on the way in and typeof reports
  // what was bound. A TEMP table belongs to this connection, so the same one must be used
  // throughout.
  ASSERT_FALSE(db.exec("CREATE TEMP TABLE scratch (v);"));

  struct Case {
    const char* what;
    void (*bind)(Statement&);
    const char* type;
    void (*check)(const Statement&);
  };
  // The edges are where types get lost. An empty string_view has a null data pointer, which
  // SQLite's text binding would store as NULL, and text with a NUL inside survives only if its
  // length is passed along.
  const Case cases[] = {
      {"empty text stays text", [](Statement& s) { s.bind_text(1, std::string_view()); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.column_text(0), ""); }},
      {"text with a NUL inside", [](Statement& s) { s.bind_text(1, std::string_view("a\0b", 3)); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.column_text(0), std::string("a\0b", 3)); }},
      {"smallest int64", [](Statement& s) { s.bind_int64(1, std::numeric_limits<std::int64_t>::min()); }, "integer",
       [](const Statement& s) { EXPECT_EQ(s.column_int64(0), std::numeric_limits<std::int64_t>::min()); }},
      {"largest int64", [](Statement& s) { s.bind_int64(1, std::numeric_limits<std::int64_t>::max()); }, "integer",
       [](const Statement& s) { EXPECT_EQ(s.column_int64(0), std::numeric_limits<std::int64_t>::max()); }},
      {"double", [](Statement& s) { s.bind_double(1, -0.125); }, "real",
       [](const Statement& s) { EXPECT_EQ(s.column_double(0), -0.125); }},
      {"null", [](Statement& s) { s.bind_null(1); }, "null", [](const Statement& s) { EXPECT_TRUE(s.is_null(0)); }},
      {"empty blob stays a blob", [](Statement& s) { s.bind_blob(1, {}); }, "blob",
       [](const Statement& s) {
         // SQLite returns a null pointer for an empty blob just as for NULL, so the pointer alone
         // cannot tell them apart; the column's type can.
         EXPECT_FALSE(s.is_null(0));
         EXPECT_TRUE(s.column_blob(0).empty());
       }},
      {"blob with zero bytes", [](Statement& s) {
         // The array goes out of scope before the insert runs, so this case relies on bind_blob
         // keeping its own copy of the bytes.
         const std::uint8_t bytes[] = {0, 255, 0};
         s.bind_blob(1, bytes);
       },
       "blob", [](const Statement& s) { EXPECT_EQ(s.column_blob(0), (std::vector<std::uint8_t>{0, 255, 0})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves the new value as the single row, so the select below needs no condition.
    ASSERT_FALSE(db.exec("DELETE FROM scratch;"));
    auto insert = prepare_ok(db, "INSERT INTO scratch (v) VALUES (?1)");
    c.bind(insert);
    ASSERT_FALSE(insert.run());
    auto select = prepare_ok(db, "SELECT v, typeof(v) FROM scratch");
    ASSERT_EQ(std::get<Statement::Step>(select.step()), Statement::Step::Row);
    // Parameters are numbered from 1 and columns from 0, so column 1 is typeof(v) and column 0 is
    // the value that `check` reads.
    EXPECT_EQ(select.column_text(1), c.type);
    c.check(select);
  }
}

TEST(AppDatabase, FailuresComeBackAsTheLibraryText) {
  TempDir tmp;
  auto app_db = open_ok(tmp.path());
  ASSERT_TRUE(app_db);
  auto held = app_db->db.lock();
  Database& db = **held;

  // The workspace table holds at most one row, because a CHECK allows no id but 1. The first
  // insert shows that id 1 passes, so the failure of the second is due to its id of 2.
  auto first = prepare_ok(db, "INSERT INTO workspace (id, json, updated_at) VALUES (?1, '{}', 0)");
  first.bind_int64(1, 1);
  ASSERT_FALSE(first.run());
  auto second = prepare_ok(db, "INSERT INTO workspace (id, json, updated_at) VALUES (?1, '{}', 0)");
  second.bind_int64(1, 2);
  EXPECT_EQ(second.run(), "CHECK constraint failed: id = 1");

  // A failed binding is not lost: the statement does not run with the value missing.
  auto misbound = prepare_ok(db, "INSERT INTO meta (key, value) VALUES (?1, ?2)");
  // The statement has two parameters, so index 3 fails. The valid binding after it must not wipe
  // out that error, which run then returns.
  misbound.bind_text(1, "k").bind_text(3, "v").bind_text(2, "v");
  EXPECT_EQ(misbound.run(), "column index out of range");
  // Confirms that the refused statement inserted nothing, not even a row with one value missing.
  auto count = prepare_ok(db, "SELECT count(*) FROM meta");
  ASSERT_EQ(std::get<Statement::Step>(count.step()), Statement::Step::Row);
  EXPECT_EQ(count.column_int64(0), 0);
}

}  // namespace
