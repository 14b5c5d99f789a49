#pragma once
// The page's learning workspace as stored text, its mirror into the courses, modules and
// quiz_results tables (read by the course-text search), and clearing all of the program's
// data.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/app.hpp"
#include "commands/args.hpp"
#include "shell/persist/database.hpp"
#include "host/visuals.hpp"
#include "workspace/mcp.hpp"

namespace shell::persist {

// The clock and the pictures folder live with the database, one floor down.
using host::Clock;
using host::now_ms;
using host::visuals_dir;

// The stored workspace text, or nothing.
using StoredWorkspace = std::optional<std::string>;

// The text of the single workspace row, or nothing when there is no row (or its text is
// empty). A row that cannot be read (a damaged file, a value that is not text, a text that
// is not JSON) and, at the first load of a run, a file that fails SQLite's quick check
// answer "Your library could not be read: <why>." rather than nothing, so a damaged library
// is never taken for an empty one; the poisoned-lock text is the other error.
std::variant<StoredWorkspace, std::string> load_workspace(AppDb& db);

// When the library still cannot be read, moves the database file aside under a name with
// the time (set_aside_database) and continues on a new, empty one. Answers the path the
// damaged file now has, nothing when the library reads after all (nothing is moved), or an
// error sentence.
std::variant<std::optional<std::filesystem::path>, std::string> set_aside_damaged_library(
    const std::filesystem::path& data_dir, AppDb& db, const Clock& clock = now_ms);

// Stores the text as received, then mirrors it (a text that is not JSON leaves the mirror
// empty), in one transaction: a crash or the first failing statement (a full disk, an I/O
// error, a constraint) leaves the record and the mirror as the last successful save left
// them, and the save answers SQLite's text. Only courses changed since this run's last
// successful save are rewritten; the tables end as a full rebuild leaves them, and the
// first save of a run, after a failure or after clear_app_db rebuilds everything.
// Returns nothing, SQLite's text, or the poisoned-lock text.
std::optional<std::string> save_workspace(AppDb& db, std::string_view json, const Clock& clock = now_ms);

// The database and folder part of clearing: empties every table but audit_log (its
// triggers refuse deletes) and stops at the first failing delete with SQLite's text. Then,
// with the lock released, deletes and recreates the visuals and manuals folders of
// `data_dir`, ignoring every folder error.
std::optional<std::string> clear_app_db(const std::filesystem::path& data_dir, AppDb& db);

// Every running tool server stopped (their rows go with the database), clear_app_db on the
// app's data folder, then the three seeded settings keys back to their
// defaults (store saved), then every saved API key deleted; the account sign-in stays.
// Stops at the first failure: a database error leaves folders, settings and keys alone, a
// settings-store error leaves the keys.
std::optional<std::string> clear_all_data(host::App& app, AppDb& db, workspace::McpState& tool_servers);

// Command wrappers: read the named arguments and call the bodies above. Saves and loads
// run on the database's writer thread in the order they were called and answer from there,
// a save once its transaction is committed; the command thread goes on meanwhile.
void save_workspace_command(host::App& app, const commands::Args& args, host::Reply reply);
void load_workspace_command(host::App& app, const commands::Args& args, host::Reply reply);
void set_aside_damaged_library_command(host::App& app, const commands::Args& args, host::Reply reply);
host::CommandResult clear_all_data_command(host::App& app, const commands::Args& args);

}  // namespace shell::persist
