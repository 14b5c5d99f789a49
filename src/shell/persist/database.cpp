#include "shell/persist/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <vector>
#include <system_error>
#include <utility>

namespace shell::persist {

namespace fs = std::filesystem;

namespace {

// WAL first so a new file is created in that mode; every statement is idempotent, so an
// existing file passes through unchanged.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspace (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS courses (
  id TEXT PRIMARY KEY,
  topic TEXT NOT NULL,
  plan_json TEXT,
  expanded INTEGER NOT NULL DEFAULT 1,
  sort_index INTEGER NOT NULL DEFAULT 0,
  preset_style TEXT NOT NULL DEFAULT 'hands_on',
  preset_depth TEXT NOT NULL DEFAULT 'from_scratch'
);
CREATE TABLE IF NOT EXISTS modules (
  course_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  title TEXT NOT NULL,
  status TEXT,
  messages_json TEXT NOT NULL DEFAULT '[]',
  quiz_json TEXT,
  PRIMARY KEY (course_id, number)
);
CREATE TABLE IF NOT EXISTS quiz_results (
  course_id TEXT NOT NULL,
  module_number INTEGER NOT NULL,
  passed INTEGER NOT NULL,
  passed_at INTEGER,
  PRIMARY KEY (course_id, module_number)
);
CREATE TABLE IF NOT EXISTS visuals (
  id TEXT PRIMARY KEY,
  course_id TEXT,
  module_number INTEGER,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS manuals (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  filename TEXT NOT NULL,
  page_count INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS manual_pages (
  manual_id TEXT NOT NULL,
  page_number INTEGER NOT NULL,
  image_path TEXT NOT NULL,
  extracted_text TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (manual_id, page_number)
);
CREATE TABLE IF NOT EXISTS memories (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  content TEXT NOT NULL,
  topic TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL DEFAULT 0,
  use_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS embeddings (
  model TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  dims INTEGER NOT NULL,
  vector BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (model, content_hash)
);
CREATE TABLE IF NOT EXISTS workspace_recents (
  root TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  first_opened INTEGER NOT NULL,
  last_opened INTEGER NOT NULL,
  open_count INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS workspace_policy (
  root TEXT PRIMARY KEY,
  allow_json TEXT NOT NULL DEFAULT '[]',
  deny_json TEXT NOT NULL DEFAULT '[]',
  auto_apply INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  actor TEXT NOT NULL,
  command TEXT NOT NULL,
  tier TEXT NOT NULL,
  decision TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  root TEXT
);
CREATE TABLE IF NOT EXISTS mcp_servers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  command TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  added_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS study_documents (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  body_json TEXT NOT NULL,
  words INTEGER NOT NULL DEFAULT 0,
  drafted_words INTEGER NOT NULL DEFAULT 0,
  comments_json TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS study_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id TEXT NOT NULL,
  body_json TEXT NOT NULL,
  words INTEGER NOT NULL DEFAULT 0,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS study_versions_by_document ON study_versions (document_id, at DESC);
CREATE TRIGGER IF NOT EXISTS audit_log_is_append_only_update BEFORE UPDATE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'the audit log is append-only');
END;
CREATE TRIGGER IF NOT EXISTS audit_log_is_append_only_delete BEFORE DELETE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'the audit log is append-only');
END;
)sql";

// Columns added after the first release. On a file that already has the column the
// statement fails with "duplicate column name", which is the normal case.
constexpr const char* kMigrations[] = {
    "ALTER TABLE study_documents ADD COLUMN comments_json TEXT NOT NULL DEFAULT '[]'",
    "ALTER TABLE courses ADD COLUMN preset_style TEXT NOT NULL DEFAULT 'hands_on'",
    "ALTER TABLE courses ADD COLUMN preset_depth TEXT NOT NULL DEFAULT 'from_scratch'",
};

bool is_duplicate_column(const std::string& error) { return error.rfind("duplicate column name", 0) == 0; }

}  // namespace

// ---- the application database ----

namespace {

// Opens or creates the file and brings it to the current schema.
std::variant<Database, std::string> open_with_schema(const fs::path& file) {
  auto opened = Database::open(file);
  if (auto* error = std::get_if<std::string>(&opened)) {
    return "Could not open the database " + file.string() + ": " + *error;
  }
  Database db = std::move(std::get<Database>(opened));

  // A failure here drops db, which closes the connection.
  if (auto error = db.exec(kSchema)) return "Could not prepare the database " + file.string() + ": " + *error;
  for (const char* migration : kMigrations) {
    auto error = db.exec(migration);
    if (error && !is_duplicate_column(*error)) {
      return "Could not update the database " + file.string() + ": " + *error;
    }
  }
  return db;
}

// "tessellon-damaged-20261218-045512.db" for the UTC time `at`, with " 2", " 3" … after the
// time when a file of that name is already there: an earlier set-aside is never replaced.
fs::path free_damaged_name(const fs::path& dir, std::time_t at) {
  std::tm utc{};
  gmtime_r(&at, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int n = 1;; ++n) {
    const std::string stem = std::string("tessellon-damaged-") + stamp + (n > 1 ? " " + std::to_string(n) : "");
    const fs::path candidate = dir / (stem + ".db");
    std::error_code ec;
    // The journal files travel with it, so none of them may be taken either.
    if (!fs::exists(candidate, ec) && !fs::exists(fs::path(candidate.string() + "-wal"), ec) &&
        !fs::exists(fs::path(candidate.string() + "-shm"), ec))
      return candidate;
  }
}

std::vector<std::string> column_names(Database& db, const std::string& schema, const std::string& table) {
  std::vector<std::string> names;
  auto prepared = Statement::prepare(db, "SELECT name FROM pragma_table_info(?1, ?2)");
  if (!std::holds_alternative<Statement>(prepared)) return names;
  auto& select = std::get<Statement>(prepared);
  select.bind_text(1, table).bind_text(2, schema);
  for (;;) {
    auto step = select.step();
    if (!std::holds_alternative<Statement::Step>(step) || std::get<Statement::Step>(step) == Statement::Step::Done)
      return names;
    names.push_back(select.column_text(0));
  }
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Copies every row that still reads from the set-aside file into the new one, table by
// table, by column name (older files have migrated columns in another order): memories,
// study versions, the audit log, the study root and the rest stay with the learner. The
// workspace record and its mirror are left out: the page saves its own copy next. A table
// that cannot be read is skipped and stays only in the set-aside file.
void salvage_tables(Database& db, const fs::path& aside) {
  {
    auto attach = Statement::prepare(db, "ATTACH DATABASE ?1 AS damaged");
    if (!std::holds_alternative<Statement>(attach)) return;
    auto& statement = std::get<Statement>(attach);
    // Characters that mean something in a URI are escaped; read-only, so nothing is written there.
    std::string uri = "file:";
    for (char c : aside.string()) {
      if (c == '%') uri += "%25";
      else if (c == '?') uri += "%3f";
      else if (c == '#') uri += "%23";
      else uri += c;
    }
    statement.bind_text(1, uri + "?mode=ro");
    if (statement.run()) return;
  }
  std::vector<std::string> tables;
  {
    auto listed = Statement::prepare(db, "SELECT name FROM main.sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    if (std::holds_alternative<Statement>(listed)) {
      auto& select = std::get<Statement>(listed);
      while (true) {
        auto step = select.step();
        if (!std::holds_alternative<Statement::Step>(step) || std::get<Statement::Step>(step) == Statement::Step::Done)
          break;
        tables.push_back(select.column_text(0));
      }
    }
  }
  for (const auto& table : tables) {
    if (table == "workspace" || table == "courses" || table == "modules" || table == "quiz_results") continue;
    const auto old_columns = column_names(db, "damaged", table);
    std::string columns;
    for (const auto& name : column_names(db, "main", table)) {
      if (std::find(old_columns.begin(), old_columns.end(), name) == old_columns.end()) continue;
      columns += (columns.empty() ? "" : ", ") + quoted(name);
    }
    if (columns.empty()) continue;
    const std::string sql = "INSERT OR IGNORE INTO main." + quoted(table) + " (" + columns + ") SELECT " + columns +
                            " FROM damaged." + quoted(table);
    db.exec(sql.c_str());  // a table that fails to read stays behind, in the set-aside file only
  }
  db.exec("DETACH DATABASE damaged");
}

}  // namespace

std::variant<std::shared_ptr<AppDb>, std::string> open_app_database(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return "Could not create the application-data folder " + data_dir.string() + ": " + ec.message();

  // An absolute path never starts with "file:", so URI names cannot reinterpret a folder
  // name that happens to look like one.
  const fs::path file = fs::absolute(data_dir, ec) / kDatabaseFileName;
  if (ec) return "Could not resolve the application-data folder " + data_dir.string() + ": " + ec.message();

  auto opened = open_with_schema(file);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  return std::shared_ptr<AppDb>(new AppDb{host::Guarded<Database>(std::move(std::get<Database>(opened)))});
}

std::variant<fs::path, std::string> set_aside_database(const fs::path& data_dir, Database& db, std::time_t at) {
  std::error_code ec;
  const fs::path dir = fs::absolute(data_dir, ec);
  if (ec) return "Could not resolve the application-data folder " + data_dir.string() + ": " + ec.message();
  const fs::path file = dir / kDatabaseFileName;
  const fs::path aside = free_damaged_name(dir, at);

  // The connection lets go of the file (and its journal) before the file moves; an
  // in-memory database holds its place meanwhile. Closing must not fold the write-ahead log
  // into the damaged file: the file is kept exactly as it was, its log beside it.
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto placeholder = Database::open(":memory:");
  if (auto* error = std::get_if<std::string>(&placeholder)) return "Could not set the library aside: " + *error;
  db = std::move(std::get<Database>(placeholder));

  auto reopen_old = [&](const std::string& why) -> std::string {
    if (auto old = Database::open(file); std::holds_alternative<Database>(old)) db = std::move(std::get<Database>(old));
    return "Could not set the library aside: " + why;
  };
  fs::rename(file, aside, ec);
  if (ec) return reopen_old(ec.message());
  // The write-ahead log may hold the latest committed pages: it stays with its database.
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path journal(file.string() + suffix);
    if (fs::exists(journal, ec)) fs::rename(journal, fs::path(aside.string() + suffix), ec);
    if (ec) {
      std::error_code back;
      fs::rename(aside, file, back);
      return reopen_old(ec.message());
    }
  }

  auto fresh = open_with_schema(file);
  if (auto* error = std::get_if<std::string>(&fresh)) return *error;
  db = std::move(std::get<Database>(fresh));
  salvage_tables(db, aside);
  return aside;
}

}  // namespace shell::persist
