#include "shell/persist/database.hpp"

#include <sqlite3.h>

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

std::variant<std::shared_ptr<AppDb>, std::string> open_app_database(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return "Could not create the application-data folder " + data_dir.string() + ": " + ec.message();

  // An absolute path never starts with "file:", so URI names cannot reinterpret a folder
  // name that happens to look like one.
  const fs::path file = fs::absolute(data_dir, ec) / kDatabaseFileName;
  if (ec) return "Could not resolve the application-data folder " + data_dir.string() + ": " + ec.message();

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
  return std::shared_ptr<AppDb>(new AppDb{host::Guarded<Database>(std::move(db))});
}

}  // namespace shell::persist
