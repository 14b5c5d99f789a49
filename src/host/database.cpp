/*
 * Wraps an SQLite connection and its prepared statements in move-only owners that release their
 * handles on destruction. A caller opens a Database, prepares a Statement on it, chains binders,
 * then steps and reads columns while a row is current. Failures travel as text in the return value
 * instead of exceptions, and a binding failure waits in the statement until step reports it.
 */
#include "host/database.hpp"

#include <sqlite3.h>

#include <utility>

namespace host {

namespace fs = std::filesystem;

// ---- Database ----

std::variant<Database, std::string> Database::open(const fs::path& file) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, so it must still be closed. The
    // message belongs to that handle and is therefore copied first.
    std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // The program's SQLite turns foreign keys on by default; no table declares one, so this
  // only keeps behaviour the same if one ever does.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  return Database(db);
}

// The source is left with a null handle, which sqlite3_close_v2 accepts as a no-op, so only one
// object closes the connection.
Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// close_v2 defers the close until statements still alive are finalised.
Database::~Database() { sqlite3_close_v2(db_); }

std::optional<std::string> Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  // The message is SQLite's own allocation: it is copied here, then released with sqlite3_free,
  // which also accepts null.
  std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return error;
}

// A SELECT leaves this count and the rowid as they were, so read them straight after the write
// they belong to.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Database::error_text() const { return sqlite3_errmsg(db_); }

// ---- Statement ----

std::variant<Statement, std::string> Statement::prepare(Database& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // Compiles only the first statement and leaves tail pointing just past it, which the check for
  // further text below relies on.
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
    return db.error_text();
  }
  // Takes ownership before the checks below, so each early return finalises the compiled
  // statement.
  Statement prepared(db.handle(), stmt);
  // Only whitespace or a comment gives no statement; refuse it rather than step a null.
  if (stmt == nullptr) return std::string("the statement is empty");
  // A second statement would silently never run.
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    // After "SELECT 1; " only a space is left and the text passes; "SELECT 1; SELECT 2" is refused
    // at the second S. A comment after the semicolon is refused too.
    if (*p != ';' && *p != ' ' && *p != '\n' && *p != '\t' && *p != '\r') {
      return std::string("the statement text holds more than one statement");
    }
  }
  return prepared;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalised before its pointer is replaced, or it would leak and
    // keep its connection from closing.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::check_bind(int rc) {
  // Keeps the first failure of a chain, copied at once because later calls on the connection
  // replace SQLite's message.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Statement& Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Statement& Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));  // empty, not NULL
  return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

std::variant<Statement::Step, std::string> Statement::step() {
  // Returned before SQLite is touched, so a statement with a failed binding never runs with that
  // parameter left NULL. The error is not cleared, so stepping again gives it again.
  if (bind_error_) return *bind_error_;
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return Step::Row;
    case SQLITE_DONE:
      return Step::Done;
    default:
      return std::string(sqlite3_errmsg(db_));
  }
}

std::optional<std::string> Statement::run() {
  for (;;) {
    auto result = step();
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    // Rows are passed over until Done because a statement that yields rows, such as one with
    // RETURNING, has not completed at its first row.
    if (std::get<Step>(result) == Step::Done) return std::nullopt;
  }
}

// Ask for the type before reading the column in another form: after a conversion SQLite leaves the
// reported type undefined.
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
bool Statement::is_blob(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_BLOB; }
bool Statement::is_text(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_TEXT; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // Text first, then its length: the documented order that avoids a conversion in between.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // The length comes from the byte count, not a terminator, so text with embedded zero bytes comes
  // back whole.
  return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for an empty blob as well as for NULL, so both read as an empty
  // vector; is_null tells them apart.
  return data != nullptr ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

}  // namespace host
