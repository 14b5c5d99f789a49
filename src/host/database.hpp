#pragma once
// One SQLite connection behind one lock (AppDb), and the small wrappers every command uses to
// run statements on it. The schema and opening the application's file belong to the shell.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/command_thread.hpp"
#include "host/guarded.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace host {

// One open connection. Opened without SQLite's own mutex: the AppDb lock is the only
// serialisation, so a Database must only be used by the holder of that lock.
class Database {
 public:
  // Opens the file read-write, creating it when missing, with URI names allowed, extended
  // result codes and a 5,000 ms busy timeout. The error is SQLite's text.
  static std::variant<Database, std::string> open(const std::filesystem::path& file);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs fixed SQL, one statement after another. Never pass outside input here: values go
  // through Statement's binders. Returns SQLite's error text on failure.
  std::optional<std::string> exec(const char* sql);

  // Rows changed by the last INSERT, UPDATE or DELETE, and the last inserted rowid.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;

  // SQLite's text for the last failure on this connection.
  std::string error_text() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement. Binders take SQLite's 1-based positions (?1 is 1); a binding
// failure is kept and reported by the next step, so a chain of binders needs one check.
// Every error text is SQLite's own message; a command puts its own sentence before it.
// A statement uses the connection until it is destroyed, so it must not outlive the lock.
class Statement {
 public:
  enum class Step { Row, Done };

  static std::variant<Statement, std::string> prepare(Database& db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Values are copied, so temporaries may be bound. An empty text or blob binds an empty
  // value, never NULL.
  Statement& bind_text(int index, std::string_view text);
  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind_double(int index, double value);
  Statement& bind_null(int index);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // One step: a row ready to read, or the end. The error is SQLite's text.
  std::variant<Step, std::string> step();
  // Steps to the end, ignoring rows.
  std::optional<std::string> run();

  // Readers of the current row; positions are 0-based as in SQLite.
  bool is_null(int column) const;
  bool is_blob(int column) const;
  bool is_text(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;  // NULL reads as ""
  std::vector<std::uint8_t> column_blob(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement& check_bind(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<std::string> bind_error_;
};

// The shared state of every command that names the argument `db`.
struct AppDb {
  host::Guarded<Database> db;
  // Workspace saves (and the loads queued behind them) run here, one at a time in the order
  // the command thread posted them, so a large save never holds up the other commands.
  // Any other body that uses the database drains it first and so sees every earlier save.
  CommandThread writes;
  // Set once the file has passed SQLite's quick check in this run (the first load of the
  // learning workspace runs it); a file that failed is checked again at every load.
  std::atomic<bool> checked{false};
};

}  // namespace host
