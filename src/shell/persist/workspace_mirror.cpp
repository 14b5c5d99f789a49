#include "shell/persist/workspace_mirror.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>
#include <system_error>

#include "ai/inference/keys.hpp"
#include "ai/inference/provider_settings.hpp"
#include "host/settings_store.hpp"
#include "library/manuals.hpp"
#include "shell/lib/app.hpp"

namespace shell::persist {

namespace fs = std::filesystem;
using json = nlohmann::json;  // objects as sorted maps: re-written JSON comes out canonical

namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kNoSettingsStore = "The settings store is not available.";
constexpr const char* kLibraryUnreadable = "Your library could not be read: ";

// The JSON writer recurses once per nesting level while the parser does not, so a text
// nested deeper than this is treated as one that does not parse: a hostile page cannot
// overflow the command thread's stack. Real workspaces nest a few dozen levels at most.
constexpr int kMaxNesting = 512;

bool nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

json parse_or_null(std::string_view text) {
  if (nested_too_deep(text)) return nullptr;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  return doc.is_discarded() ? json(nullptr) : doc;
}

// The member `key` of an object, or null when the value is no object or lacks the key.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// `first`, or `second` only when `first` is absent (present with any value, null included,
// it wins).
const json* member_or(const json& value, const char* first, const char* second) {
  const json* found = member(value, first);
  return found != nullptr ? found : member(value, second);
}

std::string text_or(const json* value, const char* fallback) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// A number written without fraction or exponent that fits a signed 64-bit integer; all
// else (3.0, 2^63, text) is 0. The parser keeps non-negative integers unsigned.
std::int64_t integer_or_zero(const json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Compact JSON, or nothing when absent or null.
std::optional<std::string> compact_unless_null(const json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return compact(*value);
}

void bind_optional_text(Statement& statement, int index, const std::optional<std::string>& text) {
  if (text) statement.bind_text(index, *text);
  else statement.bind_null(index);
}

// Prepares, binds and runs one statement of a save. The statement is gone when this
// returns, so it never outlives the caller's lock.
template <class Bind>
std::optional<std::string> run(Database& db, std::string_view sql, Bind&& bind) {
  auto prepared = Statement::prepare(db, sql);
  if (auto* failed = std::get_if<std::string>(&prepared)) return *failed;
  auto& statement = std::get<Statement>(prepared);
  bind(statement);
  return statement.run();
}

std::optional<std::string> run(Database& db, std::string_view sql) {
  return run(db, sql, [](Statement&) {});
}

// Rows of `modules` for the course and number; nothing when the query fails.
std::optional<std::int64_t> count_modules(Database& db, const std::string& course_id, std::int64_t number) {
  auto prepared = Statement::prepare(db, "SELECT COUNT(*) FROM modules WHERE course_id = ?1 AND number = ?2");
  if (std::holds_alternative<std::string>(prepared)) return std::nullopt;
  auto& count = std::get<Statement>(prepared);
  count.bind_text(1, course_id).bind_int64(2, number);
  auto step = count.step();
  if (!std::holds_alternative<Statement::Step>(step) || std::get<Statement::Step>(step) != Statement::Step::Row)
    return std::nullopt;
  return count.column_int64(0);
}

std::optional<std::string> mirror_course(Database& db, const json& course, const std::string& id,
                                         std::int64_t sort_index, std::int64_t now) {
  const json* plan = member(course, "plan");
  const json* expanded = member(course, "expanded");
  if (auto error = run(db,
                       "INSERT INTO courses (id, topic, plan_json, expanded, sort_index, preset_style, preset_depth)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       [&](Statement& s) {
                         s.bind_text(1, id).bind_text(2, text_or(member(course, "topic"), ""));
                         bind_optional_text(s, 3, compact_unless_null(plan));
                         s.bind_int64(4, expanded != nullptr && expanded->is_boolean() ? expanded->get<bool>() : 1)
                             .bind_int64(5, sort_index)
                             .bind_text(6, text_or(member_or(course, "presetStyle", "preset_style"), "hands_on"))
                             .bind_text(7, text_or(member_or(course, "presetDepth", "preset_depth"), "from_scratch"));
                       }))
    return error;

  // Written modules: plain inserts, so a repeated number fails the save.
  if (const json* modules = member(course, "modules"); modules != nullptr && modules->is_array()) {
    for (const json& module : *modules) {
      const json* messages = member(module, "messages");
      if (auto error = run(db,
                           "INSERT INTO modules (course_id, number, title, status, messages_json, quiz_json)\n"
                           "VALUES (?1, ?2, ?3, NULL, ?4, NULL)",
                           [&](Statement& s) {
                             s.bind_text(1, id)
                                 .bind_int64(2, integer_or_zero(member(module, "number")))
                                 .bind_text(3, text_or(member(module, "title"), ""))
                                 .bind_text(4, messages != nullptr ? compact(*messages) : std::string("[]"));
                           }))
        return error;
    }
  }

  // Plan modules: status and quiz onto the written row, or a row of their own.
  const json* plan_modules = plan != nullptr ? member(*plan, "modules") : nullptr;
  if (plan_modules == nullptr || !plan_modules->is_array()) return std::nullopt;
  for (const json& module : *plan_modules) {
    const std::int64_t number = integer_or_zero(member_or(module, "moduleId", "module_id"));
    const std::string status = text_or(member(module, "status"), "locked");
    const std::optional<std::string> quiz = compact_unless_null(member_or(module, "checkpointQuiz", "checkpoint_quiz"));

    if (auto error = run(db,
                         "UPDATE modules SET status = ?3, quiz_json = COALESCE(?4, quiz_json)\n"
                         "WHERE course_id = ?1 AND number = ?2",
                         [&](Statement& s) {
                           s.bind_text(1, id).bind_int64(2, number).bind_text(3, status);
                           bind_optional_text(s, 4, quiz);
                         }))
      return error;

    // A failed count inserts: the insert then reports whatever is wrong.
    const auto existing = count_modules(db, id, number);
    if (!existing || *existing == 0) {
      if (auto error = run(db,
                           "INSERT INTO modules (course_id, number, title, status, messages_json, quiz_json)\n"
                           "VALUES (?1, ?2, ?3, ?4, '[]', ?5)",
                           [&](Statement& s) {
                             s.bind_text(1, id)
                                 .bind_int64(2, number)
                                 .bind_text(3, text_or(member(module, "title"), ""))
                                 .bind_text(4, status);
                             bind_optional_text(s, 5, quiz);
                           }))
        return error;
    }

    if (status == "passed") {
      if (auto error = run(db,
                           "INSERT OR REPLACE INTO quiz_results (course_id, module_number, passed, passed_at)\n"
                           "VALUES (?1, ?2, 1, ?3)",
                           [&](Statement& s) { s.bind_text(1, id).bind_int64(2, number).bind_int64(3, now); }))
        return error;
    }
  }
  return std::nullopt;
}

// ---- the mirror of one save ----
//
// The mirror remembers, for this connection only (a temporary table), a digest of each
// course as it was last mirrored, so a save rewrites only the courses that changed. The
// table exists only while it matches the mirror tables: the first save of a run, the first
// after clear_all_data and the first after a failed save rebuild everything.

constexpr const char* kForgetMirrored = "DROP TABLE IF EXISTS temp.mirrored_courses";

struct MirroredCourse {
  const json* course;
  std::string id;
  std::int64_t sort_index;
  std::string digest;
};

// Two independent 64-bit hashes of the course's position and canonical text: a collision
// would leave one course's rows stale until the next start, so one hash is not enough.
std::string course_digest(const json& course, std::int64_t sort_index) {
  const std::string text = std::to_string(sort_index) + ':' + compact(course);
  std::uint64_t fnv = 14695981039346656037ull;
  for (unsigned char c : text) fnv = (fnv ^ c) * 1099511628211ull;
  const std::uint64_t standard = std::hash<std::string>{}(text);
  char digest[33];
  std::snprintf(digest, sizeof digest, "%016llx%016llx", static_cast<unsigned long long>(fnv),
                static_cast<unsigned long long>(standard));
  return digest;
}

// The courses with a usable id, in order; each keeps its place in the list as sort index.
std::vector<MirroredCourse> courses_of(const json& doc) {
  std::vector<MirroredCourse> found;
  const json* courses = member(doc, "courses");
  if (courses == nullptr || !courses->is_array()) return found;
  for (std::size_t i = 0; i < courses->size(); ++i) {
    const json& course = (*courses)[i];
    const json* id = member(course, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    const auto sort_index = static_cast<std::int64_t>(i);
    found.push_back({&course, id->get<std::string>(), sort_index, course_digest(course, sort_index)});
  }
  return found;
}

std::optional<std::string> remember(Database& db, const MirroredCourse& c) {
  return run(db, "INSERT OR REPLACE INTO temp.mirrored_courses (id, digest) VALUES (?1, ?2)",
             [&](Statement& s) { s.bind_text(1, c.id).bind_text(2, c.digest); });
}

std::optional<std::string> delete_course_rows(Database& db, const std::string& id) {
  for (const char* sql : {"DELETE FROM courses WHERE id = ?1", "DELETE FROM modules WHERE course_id = ?1",
                          "DELETE FROM quiz_results WHERE course_id = ?1"}) {
    if (auto error = run(db, sql, [&](Statement& s) { s.bind_text(1, id); })) return error;
  }
  return std::nullopt;
}

// Empties the mirror tables and writes every course again, in order; stops at the first
// failing statement.
std::optional<std::string> mirror_everything(Database& db, const std::vector<MirroredCourse>& courses,
                                             std::int64_t now) {
  for (const char* sql : {"DELETE FROM courses", "DELETE FROM modules", "DELETE FROM quiz_results", kForgetMirrored,
                          "CREATE TEMP TABLE mirrored_courses (id TEXT PRIMARY KEY, digest TEXT NOT NULL)"}) {
    if (auto error = run(db, sql)) return error;
  }
  for (const auto& c : courses) {
    if (auto error = mirror_course(db, *c.course, c.id, c.sort_index, now)) return error;
    if (auto error = remember(db, c)) return error;
  }
  return std::nullopt;
}

// The digests remembered from the last save, or nothing when the mirror must be rebuilt.
std::optional<std::map<std::string, std::string>> remembered(Database& db) {
  auto prepared = Statement::prepare(db, "SELECT id, digest FROM temp.mirrored_courses");
  if (std::holds_alternative<std::string>(prepared)) return std::nullopt;  // no such table
  auto& select = std::get<Statement>(prepared);
  std::map<std::string, std::string> digests;
  for (;;) {
    auto step = select.step();
    if (std::holds_alternative<std::string>(step)) return std::nullopt;
    if (std::get<Statement::Step>(step) == Statement::Step::Done) return digests;
    digests.emplace(select.column_text(0), select.column_text(1));
  }
}

// Rewrites the courses whose digest changed and deletes those no longer listed, leaving
// the tables as mirror_everything would; passed_at of every passed module becomes `now`.
std::optional<std::string> mirror_changes(Database& db, const std::vector<MirroredCourse>& courses,
                                          std::map<std::string, std::string> digests, std::int64_t now) {
  for (const auto& c : courses) {
    auto known = digests.find(c.id);
    const bool same = known != digests.end() && known->second == c.digest;
    if (known != digests.end()) digests.erase(known);
    if (same) continue;
    if (auto error = delete_course_rows(db, c.id)) return error;
    if (auto error = mirror_course(db, *c.course, c.id, c.sort_index, now)) return error;
    if (auto error = remember(db, c)) return error;
  }
  for (const auto& [gone, digest] : digests) {
    if (auto error = delete_course_rows(db, gone)) return error;
    if (auto error = run(db, "DELETE FROM temp.mirrored_courses WHERE id = ?1",
                         [&](Statement& s) { s.bind_text(1, gone); }))
      return error;
  }
  return run(db, "UPDATE quiz_results SET passed_at = ?1", [&](Statement& s) { s.bind_int64(1, now); });
}

// The mirror of the parsed text, then its provider mode. Changes alone when the last save's
// digests are known and no id repeats; a failing statement there makes it rebuild
// everything instead, so a failure ends the save where a full rebuild would.
std::optional<std::string> mirror_workspace(Database& db, const json& doc, std::int64_t now) {
  const auto courses = courses_of(doc);
  auto digests = remembered(db);
  std::set<std::string_view> ids;
  for (const auto& c : courses) {
    if (!ids.insert(c.id).second) digests.reset();
  }

  std::optional<std::string> error;
  if (digests) {
    if (auto failed = db.exec("SAVEPOINT save_changes")) return failed;
    error = mirror_changes(db, courses, std::move(*digests), now);
    // A full disk or an I/O error can make SQLite roll the whole transaction back by
    // itself: nothing may run after that, or it would run outside the save's transaction.
    if (error && sqlite3_get_autocommit(db.handle()) != 0) return error;
    if (error) db.exec("ROLLBACK TO save_changes");
    db.exec("RELEASE save_changes");
  }
  if (!digests || error) error = mirror_everything(db, courses, now);
  if (error) return error;

  if (const json* mode = member(doc, "providerMode"); mode != nullptr && mode->is_string()) {
    return run(db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('provider_mode', ?1)",
               [&](Statement& s) { s.bind_text(1, mode->get_ref<const std::string&>()); });
  }
  return std::nullopt;
}

// Deletes the folder with everything in it and makes it again, empty; errors are ignored
// because a half-cleared folder must not stop the settings and keys from being cleared.
void empty_folder(const std::variant<fs::path, std::string>& resolved) {
  const auto* dir = std::get_if<fs::path>(&resolved);
  if (dir == nullptr) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
  fs::create_directories(*dir, ec);
}

// SQLite's first complaint about the file, or nothing when it checks out.
std::optional<std::string> quick_check(Database& conn) {
  auto prepared = Statement::prepare(conn, "PRAGMA quick_check(1)");
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  auto& check = std::get<Statement>(prepared);
  auto step = check.step();
  if (auto* error = std::get_if<std::string>(&step)) return *error;
  if (std::get<Statement::Step>(step) != Statement::Step::Row) return std::string("the check gave no answer");
  std::string verdict = check.column_text(0);
  if (verdict == "ok") return std::nullopt;
  return std::string("the file is damaged");
}

host::CommandResult done(const std::optional<std::string>& error) {
  return error ? host::CommandResult::failure(*error) : host::CommandResult::success();
}

}  // namespace

namespace {

// The stored text, or why it cannot be read. A damaged file must never read as an empty
// one: any failure to read the row is a reason, and until the file has passed SQLite's
// quick check once in this run, a failed check is one too.
std::variant<StoredWorkspace, std::string> read_stored(AppDb& db, Database& conn) {
  StoredWorkspace stored;
  {
    auto prepared = Statement::prepare(conn, "SELECT json, typeof(json) FROM workspace WHERE id = 1");
    if (auto* error = std::get_if<std::string>(&prepared)) return *error;
    auto& select = std::get<Statement>(prepared);
    auto step = select.step();
    if (auto* error = std::get_if<std::string>(&step)) return *error;
    if (std::get<Statement::Step>(step) == Statement::Step::Row) {
      if (select.column_text(1) != "text") return std::string("the stored record is not text");
      stored = select.column_text(0);
    }
  }
  if (!db.checked.load()) {
    if (auto problem = quick_check(conn)) return *problem;
    db.checked.store(true);
  }
  // The page never stores anything but a JSON record (an empty text is nothing stored).
  if (stored && !stored->empty() && (nested_too_deep(*stored) || !json::accept(*stored)))
    return std::string("the stored record is not valid JSON");
  return stored;
}

}  // namespace

std::variant<StoredWorkspace, std::string> load_workspace(AppDb& db) {
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  auto read = read_stored(db, **held);
  if (auto* why = std::get_if<std::string>(&read)) return std::string(kLibraryUnreadable) + *why + ".";
  return read;
}

std::variant<std::optional<fs::path>, std::string> set_aside_damaged_library(const fs::path& data_dir, AppDb& db,
                                                                             const Clock& clock) {
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  // Only a file that still fails to read is moved: a page's word alone never moves a library.
  if (std::holds_alternative<StoredWorkspace>(read_stored(db, **held))) return std::optional<fs::path>();
  auto moved = set_aside_database(data_dir, **held, static_cast<std::time_t>(clock() / 1000));
  if (auto* error = std::get_if<std::string>(&moved)) return *error;
  db.checked.store(false);
  return std::optional<fs::path>(std::get<fs::path>(moved));
}

std::optional<std::string> save_workspace(AppDb& db, std::string_view text, const Clock& clock) {
  auto held = db.db.lock();
  if (!held) return std::string(host::kPoisonedLock);
  Database& conn = **held;
  const std::int64_t now = clock();

  // One transaction for the record and its mirror: a crash or any failing statement leaves
  // both as the last successful save left them.
  if (auto error = conn.exec("BEGIN IMMEDIATE")) return error;
  auto result = run(conn,
                    "INSERT INTO workspace (id, json, updated_at) VALUES (1, ?1, ?2)\n"
                    "ON CONFLICT(id) DO UPDATE SET json = excluded.json, updated_at = excluded.updated_at",
                    [&](Statement& s) { s.bind_text(1, text).bind_int64(2, now); });
  if (!result) result = mirror_workspace(conn, parse_or_null(text), now);
  if (!result) result = conn.exec("COMMIT");
  if (result) {
    // SQLite may already have rolled back by itself (a full disk, an I/O error); a
    // ROLLBACK then has nothing to undo and must not be sent.
    if (sqlite3_get_autocommit(conn.handle()) == 0) conn.exec("ROLLBACK");
    // The rollback put the mirror's memory back with the tables; forgetting it anyway
    // costs one full rebuild and holds even if the rollback itself failed.
    conn.exec(kForgetMirrored);
  }
  return result;
}

std::optional<std::string> clear_app_db(const fs::path& data_dir, AppDb& db) {
  {
    auto held = db.db.lock();
    if (!held) return std::string(host::kPoisonedLock);
    // audit_log is left out: its triggers refuse deletes, and it must outlive a clear.
    // The mirror's memory goes first: even a clear that stops midway makes the next save
    // rebuild the mirror.
    if (auto error = (*held)->exec(R"sql(
DROP TABLE IF EXISTS temp.mirrored_courses;
DELETE FROM workspace;
DELETE FROM courses;
DELETE FROM modules;
DELETE FROM quiz_results;
DELETE FROM visuals;
DELETE FROM manuals;
DELETE FROM manual_pages;
DELETE FROM embeddings;
DELETE FROM memories;
-- Added after an audit found these three surviving a clear: they hold the path of every
-- project ever opened, the command decisions made in each and the command lines of
-- configured tool servers, the most identifying rows in the file.
DELETE FROM workspace_recents;
DELETE FROM workspace_policy;
DELETE FROM mcp_servers;
DELETE FROM study_documents;
DELETE FROM study_versions;
DELETE FROM meta;
)sql"))
      return error;
  }
  empty_folder(visuals_dir(data_dir));
  if (auto manuals = library::manuals_folder(data_dir); std::holds_alternative<fs::path>(manuals))
    empty_folder(std::get<fs::path>(manuals));
  return std::nullopt;
}

std::optional<std::string> clear_all_data(host::App& app, AppDb& db, workspace::McpState& tool_servers) {
  workspace::stop_all_mcp_servers(tool_servers);
  if (auto error = clear_app_db(app.data_dir(), db)) return error;

  auto* plugin = app.plugin_of<host::SettingsStorePlugin>();
  if (plugin == nullptr) return std::string(kNoSettingsStore);
  std::string error;
  auto store = plugin->load(app, kSettingsFile, error);
  if (!store) return error.empty() ? std::string(kNoSettingsStore) : error;
  // Removed first so the set-up writer puts back its defaults, in its order.
  store->remove("visualPreferences");
  store->remove("learningPresets");
  store->remove(ai::inference::kProviderSettingsKey);
  shell::write_missing_settings_defaults(*store);
  if (auto saved = store->save(); !saved.empty()) return saved;

  ai::inference::delete_all_api_keys();
  return std::nullopt;
}

namespace {

// Runs `work` on the database's writer thread, after every save posted before it, and
// answers with its result; a library exception is answered as the command's failure.
// Already there (a call that waited on the writer for its text), it runs at once, in that place.
void on_writer(AppDb& db, const char* command, std::function<host::CommandResult()> work, host::Reply reply) {
  auto job = [command, work = std::move(work), reply = std::move(reply)] {
    try {
      reply(work());
    } catch (const std::exception& e) {
      reply(host::CommandResult::failure(std::string("The command ") + command + " failed: " + e.what()));
    }
  };
  if (db.writes.on_this_thread()) job();
  else db.writes.post(std::move(job));
}

}  // namespace

void save_workspace_command(host::App&, const commands::Args& args, host::Reply reply) {
  auto db = args.state<AppDb>("db");
  on_writer(*db, "save_workspace", [db, text = args.text("json")] { return done(save_workspace(*db, text)); },
            std::move(reply));
}

void load_workspace_command(host::App&, const commands::Args& args, host::Reply reply) {
  auto db = args.state<AppDb>("db");
  on_writer(
      *db, "load_workspace",
      [db] {
        auto loaded = load_workspace(*db);
        if (auto* error = std::get_if<std::string>(&loaded)) return host::CommandResult::failure(*error);
        auto& text = std::get<StoredWorkspace>(loaded);
        return host::CommandResult::success(text ? json(std::move(*text)) : json(nullptr));
      },
      std::move(reply));
}

void set_aside_damaged_library_command(host::App& app, const commands::Args& args, host::Reply reply) {
  auto db = args.state<AppDb>("db");
  on_writer(
      *db, "set_aside_damaged_library",
      [db, data_dir = app.data_dir()] {
        auto moved = set_aside_damaged_library(data_dir, *db);
        if (auto* error = std::get_if<std::string>(&moved)) return host::CommandResult::failure(*error);
        auto& path = std::get<std::optional<fs::path>>(moved);
        return host::CommandResult::success(path ? json(path->string()) : json(nullptr));
      },
      std::move(reply));
}

host::CommandResult clear_all_data_command(host::App& app, const commands::Args& args) {
  return done(clear_all_data(app, *args.state<AppDb>("db"), *args.state<workspace::McpState>("state")));
}

}  // namespace shell::persist
