#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "config/app_config.hpp"
#include "shell/commands/dispatcher.hpp"
#include "shell/persist/workspace_mirror.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::persist;

// Each test gets its own folder.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("tessellon-mirror") {}
};

// Runs SQL through the real sqlite3 tool: the rows are judged by a reader other than ours.
// Output is one line per row, columns joined by "|", NULL written as NULL.
std::string sqlite3_cli(const fs::path& dir, const std::string& sql) {
  auto result = test_support::sqlite3_cli(dir / "tessellon.db", sql, "-nullvalue NULL");
  if (result.status != 0) ADD_FAILURE() << "sqlite3 failed: " << result.output;
  return result.output;
}

std::shared_ptr<AppDb> open_db(const fs::path& dir) {
  auto opened = open_app_database(dir);
  if (auto* error = std::get_if<std::string>(&opened)) throw std::runtime_error(*error);
  return std::get<std::shared_ptr<AppDb>>(opened);
}

Clock fixed(std::int64_t ms) {
  return [ms] { return ms; };
}

// A text as an SQL literal.
std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string courses(const fs::path& dir) {
  return sqlite3_cli(dir, "SELECT * FROM courses ORDER BY sort_index;");
}
std::string modules(const fs::path& dir) {
  return sqlite3_cli(dir, "SELECT * FROM modules ORDER BY course_id, number;");
}
std::string quiz_results(const fs::path& dir) {
  return sqlite3_cli(dir, "SELECT * FROM quiz_results ORDER BY course_id, module_number;");
}

TEST(WorkspaceMirror, RowsFollowTheWorkspaceText) {
  struct Case {
    const char* name;
    std::string workspace;
    std::string courses, modules, quiz_results;
    bool readable = true;  // what the page can read back; a text that is not JSON it cannot
  };
  // One database for all cases, in order: each save must replace the mirror of the last.
  const std::vector<Case> cases = {
      {"course fields, canonical plan and messages",
       R"({"courses":[{"id":"c1","topic":"Rust","expanded":false,
            "plan":{"title":"P","modules":[]},"presetStyle":"visual","presetDepth":"deep",
            "modules":[{"number":1,"title":"Intro","messages":[{"role":"user","content":"hi"}]},
                       {"number":-2,"title":7}]},
           {"id":"c2","expanded":"yes","plan":null}]})",
       "c1|Rust|{\"modules\":[],\"title\":\"P\"}|0|0|visual|deep\n"
       "c2||NULL|1|1|hands_on|from_scratch\n",
       "c1|-2||NULL|[]|NULL\n"
       "c1|1|Intro|NULL|[{\"content\":\"hi\",\"role\":\"user\"}]|NULL\n",
       ""},
      {"text that is not JSON empties the mirror", "not json", "", "", "", false},
      {"courses without a usable id are skipped but keep their place",
       R"({"courses":[{"topic":"no id"},{"id":"","topic":"empty id"},{"id":"c3","topic":"third"},{"id":4}]})",
       "c3|third|NULL|1|2|hands_on|from_scratch\n", "", ""},
      {"the snake-case preset key counts only when the camel-case key is absent",
       R"({"courses":[{"id":"a","presetStyle":5,"preset_style":"conceptual","presetDepth":null,"preset_depth":"deep"},
                      {"id":"b","preset_style":"conceptual","preset_depth":"deep"},
                      {"id":"c","presetStyle":"visual","preset_style":"conceptual","preset_depth":7}]})",
       "a||NULL|1|0|hands_on|from_scratch\n"
       "b||NULL|1|1|conceptual|deep\n"
       "c||NULL|1|2|visual|from_scratch\n",
       "", ""},
      {"only plain integers that fit 64 bits are module numbers",
       R"({"courses":[{"id":"f","modules":[{"number":2.0,"title":"two point oh"}]},
                      {"id":"g","modules":[{"number":-9223372036854775808,"title":"min"}]},
                      {"id":"h","modules":[{"number":9223372036854775807,"title":"max"}]},
                      {"id":"i","modules":[{"number":9223372036854775808,"title":"2^63"}]},
                      {"id":"j","modules":[{"number":3e0,"title":"exponent"}]},
                      {"id":"k","modules":[{"number":"5","title":"text"}]}]})",
       "f||NULL|1|0|hands_on|from_scratch\n"
       "g||NULL|1|1|hands_on|from_scratch\n"
       "h||NULL|1|2|hands_on|from_scratch\n"
       "i||NULL|1|3|hands_on|from_scratch\n"
       "j||NULL|1|4|hands_on|from_scratch\n"
       "k||NULL|1|5|hands_on|from_scratch\n",
       "f|0|two point oh|NULL|[]|NULL\n"
       "g|-9223372036854775808|min|NULL|[]|NULL\n"
       "h|9223372036854775807|max|NULL|[]|NULL\n"
       "i|0|2^63|NULL|[]|NULL\n"
       "j|0|exponent|NULL|[]|NULL\n"
       "k|0|text|NULL|[]|NULL\n",
       ""},
      {"a passed plan module without a lesson gets a row and a quiz result",
       R"({"courses":[{"id":"p","plan":{"modules":[
            {"moduleId":3,"title":"Planned","status":"passed","checkpointQuiz":{"q":["b","a"],"a":1}}]}}]})",
       "p||{\"modules\":[{\"checkpointQuiz\":{\"a\":1,\"q\":[\"b\",\"a\"]},\"moduleId\":3,\"status\":\"passed\","
       "\"title\":\"Planned\"}]}|1|0|hands_on|from_scratch\n",
       "p|3|Planned|passed|[]|{\"a\":1,\"q\":[\"b\",\"a\"]}\n", "p|3|1|1700000000123\n"},
      {"plan modules update written rows and keep a quiz the plan does not repeat",
       R"({"courses":[{"id":"u",
            "modules":[{"number":1,"title":"Written","messages":[]}],
            "plan":{"modules":[
              {"module_id":1,"title":"ignored","status":"unlocked","checkpoint_quiz":{"n":1}},
              {"moduleId":1,"module_id":9,"status":"passed"},
              {"moduleId":2,"status":5,"checkpointQuiz":null,"checkpoint_quiz":{"n":2}}]}}]})",
       "u||{\"modules\":[{\"checkpoint_quiz\":{\"n\":1},\"module_id\":1,\"status\":\"unlocked\",\"title\":\"ignored\"},"
       "{\"moduleId\":1,\"module_id\":9,\"status\":\"passed\"},"
       "{\"checkpointQuiz\":null,\"checkpoint_quiz\":{\"n\":2},\"moduleId\":2,\"status\":5}]}|1|0|hands_on|from_scratch\n",
       "u|1|Written|passed|[]|{\"n\":1}\n"
       "u|2||locked|[]|NULL\n",
       "u|1|1|1700000000123\n"},
      {"a save without the quiz no longer carries the last one",
       R"({"courses":[{"id":"u","modules":[{"number":1,"title":"Written"}],
            "plan":{"modules":[{"moduleId":1,"status":"unlocked"}]}}]})",
       "u||{\"modules\":[{\"moduleId\":1,\"status\":\"unlocked\"}]}|1|0|hands_on|from_scratch\n",
       "u|1|Written|unlocked|[]|NULL\n", ""},
      {"a plan nested beyond reason is treated as no JSON, not a crash",
       R"({"courses":[{"id":"deep","plan":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}]}", "", "",
       "", false},
  };

  TempDir tmp;
  auto db = open_db(tmp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(save_workspace(*db, c.workspace, fixed(1700000000123)), std::nullopt);
    EXPECT_EQ(courses(tmp.path()), c.courses);
    EXPECT_EQ(modules(tmp.path()), c.modules);
    EXPECT_EQ(quiz_results(tmp.path()), c.quiz_results);
    EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT json = " + sql_text(c.workspace) + " FROM workspace;"), "1\n")
        << "the text is stored as sent";
    auto loaded = load_workspace(*db);
    if (c.readable) {
      ASSERT_TRUE(std::holds_alternative<StoredWorkspace>(loaded));
      EXPECT_EQ(std::get<StoredWorkspace>(loaded), c.workspace);
    } else {
      // Never taken for an empty library.
      EXPECT_EQ(std::get<std::string>(loaded), "Your library could not be read: the stored record is not valid JSON.");
    }
  }
}

// The mirror tables, every column, in key order: what a full rebuild is compared by.
std::string mirror_dump(const fs::path& dir) {
  return sqlite3_cli(dir,
                     "SELECT 'course', * FROM courses ORDER BY id;"
                     "SELECT 'module', * FROM modules ORDER BY course_id, number;"
                     "SELECT 'quiz', * FROM quiz_results ORDER BY course_id, module_number;");
}

// The rows a first save (a full rebuild) of `text` leaves in a new database.
std::string full_mirror_of(const std::string& text, std::int64_t now) {
  TempDir fresh;
  auto db = open_db(fresh.path());
  save_workspace(*db, text, fixed(now));
  return mirror_dump(fresh.path());
}

// A course with `n` written modules and a plan; `passed` modules of the plan are passed.
std::string course_json(const std::string& id, const std::string& topic, int n, int passed, const std::string& lesson) {
  nlohmann::json modules = nlohmann::json::array(), plan = nlohmann::json::array();
  for (int i = 1; i <= n; ++i) {
    modules.push_back({{"number", i}, {"title", topic + " " + std::to_string(i)},
                       {"messages", {{{"role", "assistant"}, {"content", lesson}}}}});
    plan.push_back({{"moduleId", i}, {"status", i <= passed ? "passed" : "active"}, {"checkpointQuiz", {{"q", i}}}});
  }
  return nlohmann::json{{"id", id}, {"topic", topic}, {"modules", modules}, {"plan", {{"modules", plan}}}}.dump();
}

std::string workspace_of(const std::vector<std::string>& courses, const char* extra = "") {
  std::string text = "{" + std::string(extra) + "\"courses\":[";
  for (std::size_t i = 0; i < courses.size(); ++i) text += (i ? "," : "") + courses[i];
  return text + "]}";
}

// A save is one transaction: when any statement fails, the record and every mirror table
// stay as the last successful save left them, and nothing after the failure runs.
TEST(WorkspaceMirror, AFailingSaveLeavesRecordAndMirrorAsTheyWere) {
  struct Case {
    const char* name;
    std::string workspace;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a course id twice",
       R"({"courses":[{"id":"a","modules":[{"number":1}]},{"id":"b"},{"id":"a","modules":[{"number":2}]},{"id":"c"}],
           "providerMode":"cloud"})",
       "UNIQUE constraint failed: courses.id"},
      {"a written module number twice",
       R"({"courses":[{"id":"a","modules":[{"number":1},{"number":2},{"number":1},{"number":3}]},{"id":"b"}]})",
       "UNIQUE constraint failed: modules.course_id, modules.number"},
  };
  const std::string before = R"({"courses":[{"id":"old","modules":[{"number":4}],"plan":{"modules":[{"moduleId":4,"status":"passed"}]}}]})";
  for (const auto& c : cases) {
    // Both with the mirror's memory of the last save (changes only) and without (a new run).
    for (bool fresh_run : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fresh_run ? ", first save of a run" : ""));
      TempDir tmp;
      {
        auto db = open_db(tmp.path());
        ASSERT_EQ(save_workspace(*db, before, fixed(1)), std::nullopt);
      }
      auto db = open_db(tmp.path());
      if (!fresh_run) ASSERT_EQ(save_workspace(*db, before, fixed(1)), std::nullopt);
      const std::string mirror = mirror_dump(tmp.path());

      EXPECT_EQ(save_workspace(*db, c.workspace, fixed(2)), c.error);
      EXPECT_EQ(mirror_dump(tmp.path()), mirror);
      EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT count(*) FROM meta;"), "0\n") << "nothing after the failure ran";
      EXPECT_EQ(std::get<StoredWorkspace>(load_workspace(*db)), before);
      EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT updated_at FROM workspace;"), "1\n");
      // The next good save is whole.
      const std::string after = R"({"courses":[{"id":"new"}]})";
      EXPECT_EQ(save_workspace(*db, after, fixed(3)), std::nullopt);
      EXPECT_EQ(mirror_dump(tmp.path()), full_mirror_of(after, 3));
    }
  }
}

// A database that has no room left (SQLite's SQLITE_FULL, here from a page limit on the
// connection) fails the save anywhere in it, the record or any mirror row: the file then
// holds the last successful save whole, record and mirror, and passes SQLite's check; with
// room again the same save goes through. Any rollback SQLite made by itself must not let
// later statements of the save run outside the transaction.
TEST(WorkspaceMirror, ASaveOnAFullDatabaseLeavesTheLastOneWhole) {
  const auto first = workspace_of({course_json("a", "Tides", 3, 1, std::string(3000, 't')),
                                   course_json("b", "Rust", 2, 0, std::string(3000, 'r'))});
  // Grows by steps, so the limit is met at every place of a save in turn.
  for (int extra = 1; extra <= 12; ++extra) {
    SCOPED_TRACE("room for " + std::to_string(extra) + " more pages");
    TempDir tmp;
    auto db = open_db(tmp.path());
    ASSERT_EQ(save_workspace(*db, first, fixed(1)), std::nullopt);
    const std::string mirror = mirror_dump(tmp.path());
    std::vector<std::string> courses = {course_json("a", "Tides", 3, 2, std::string(3000, 'T')),
                                        course_json("b", "Rust", 2, 1, std::string(3000, 'R'))};
    for (int i = 0; i < 6; ++i) courses.push_back(course_json("n" + std::to_string(i), "New", 2, 1, std::string(6000, 'n')));
    const auto bigger = workspace_of(courses);
    {
      auto held = db->db.lock();
      ASSERT_TRUE(held);
      const std::string limit = "PRAGMA max_page_count = " +
                                std::to_string(std::stoll(sqlite3_cli(tmp.path(), "PRAGMA page_count;")) + extra);
      ASSERT_EQ((*held)->exec(limit.c_str()), std::nullopt);
    }
    const auto failed = save_workspace(*db, bigger, fixed(2));
    ASSERT_TRUE(failed.has_value()) << "the limit left room for the whole save";
    EXPECT_NE(failed->find("full"), std::string::npos) << *failed;
    EXPECT_EQ(sqlite3_cli(tmp.path(), "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(std::get<StoredWorkspace>(load_workspace(*db)), first);
    EXPECT_EQ(mirror_dump(tmp.path()), mirror);
    {
      auto held = db->db.lock();
      ASSERT_EQ((*held)->exec("PRAGMA max_page_count = 1073741823"), std::nullopt);
    }
    EXPECT_EQ(save_workspace(*db, bigger, fixed(3)), std::nullopt);
    EXPECT_EQ(mirror_dump(tmp.path()), full_mirror_of(bigger, 3));
  }
}

TEST(WorkspaceMirror, SavesOfChangesLeaveTheTablesAsAFullRebuild) {
  const auto a = course_json("a", "Tides", 3, 1, "The moon pulls.");
  const auto b = course_json("b", "Rust", 2, 0, "Ownership.");
  const auto c = course_json("c", "Bread", 1, 1, "Knead.");
  struct Step {
    const char* name;
    std::string text;
    std::optional<std::string> error;
    std::string rewritten;  // the courses whose rows were written again, in order
  };
  const std::vector<Step> steps = {
      {"the first save writes everything", workspace_of({a, b}), std::nullopt, "a\nb\n"},
      {"nothing changed: only passed_at moves", workspace_of({a, b}), std::nullopt, ""},
      {"a course added", workspace_of({a, b, c}, R"("providerMode":"cloud",)"), std::nullopt, "c\n"},
      {"a course renamed", workspace_of({a, course_json("b", "Rust, again", 2, 0, "Ownership.")}), std::nullopt, "b\n"},
      {"a module rewritten and one passed", workspace_of({course_json("a", "Tides", 3, 2, "The sun too."), b, c}),
       std::nullopt, "a\nb\nc\n"},
      {"courses reordered and one deleted", workspace_of({c, a}), std::nullopt, "c\na\n"},
      // A failed save changes nothing at all, the log of writes included.
      {"a failing statement", workspace_of({c, R"({"id":"a","modules":[{"number":1},{"number":1}]})"}),
       "UNIQUE constraint failed: modules.course_id, modules.number", ""},
      {"after a failure everything again", workspace_of({c, a}), std::nullopt, "c\na\n"},
      {"text that is not JSON", "not json", std::nullopt, ""},
      {"after an empty mirror", workspace_of({b}), std::nullopt, "b\n"},
  };

  TempDir tmp;
  auto db = open_db(tmp.path());
  // Every insert of a course row is logged, to see which courses a save wrote.
  sqlite3_cli(tmp.path(),
              "CREATE TABLE course_writes (id TEXT);"
              "CREATE TRIGGER log_course_writes AFTER INSERT ON courses BEGIN INSERT INTO course_writes VALUES (new.id); END;");
  std::int64_t now = 1000;
  std::string previous;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    sqlite3_cli(tmp.path(), "DELETE FROM course_writes;");
    EXPECT_EQ(save_workspace(*db, step.text, fixed(++now)), step.error);
    EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT id FROM course_writes ORDER BY rowid;"), step.rewritten);
    if (!step.error) {
      EXPECT_EQ(mirror_dump(tmp.path()), full_mirror_of(step.text, now));
    }
    if (!step.error) previous = step.text;
    EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT json = " + sql_text(previous) + " FROM workspace;"), "1\n");
  }

  // clear_app_db makes the next save a full one.
  ASSERT_EQ(clear_app_db(tmp.path(), *db), std::nullopt);
  sqlite3_cli(tmp.path(), "INSERT INTO courses (id, topic) VALUES ('stray', 'left by another writer');");
  const auto text = workspace_of({b});
  EXPECT_EQ(save_workspace(*db, text, fixed(++now)), std::nullopt);
  EXPECT_EQ(mirror_dump(tmp.path()), full_mirror_of(text, now));
}

// The program's own commands on one database, called through the real dispatcher as the
// command thread calls them. Each call returns at once; its reply is awaited separately.
// The data folder is `dir` for the program too, so a clear empties only its folders.
struct Commands {
  explicit Commands(const fs::path& dir)
      : data_dir_set(::setenv("TESSELLON_DATA_DIR", dir.c_str(), 1) == 0), db(open_db(dir)) {
    app.manage<AppDb>(db);
    app.manage<workspace::McpState>(std::make_shared<workspace::McpState>());
  }

  std::future<host::CommandResult> call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<host::CommandResult>>();
    auto future = answer->get_future();
    const bool handled = handler.handle(app, host::Call{"main", cmd, std::move(args)}, [this, cmd, answer](const host::CommandResult& r) {
      {
        std::lock_guard lock(mu);
        answered.push_back(cmd);
      }
      answer->set_value(r);
    });
    if (!handled) ADD_FAILURE() << cmd << " is not a command";
    return future;
  }
  host::CommandResult run(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return call(cmd, std::move(args)).get();
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(mu);
    return answered;
  }

  bool data_dir_set;
  std::shared_ptr<AppDb> db;
  host::App app{config::AppContext{}, false};
  shell::commands::InvokeHandler handler;
  std::mutex mu;
  std::vector<std::string> answered;  // command names in the order their replies came
};

// A child process saves large workspaces through the command, each text naming its number,
// and tells the parent whenever a save is answered, until it is killed. An answered save is
// on disk: the file holds that save or a later one, whole, mirror included.
TEST(WorkspaceMirror, AKilledSaveLeavesTheLastAnsweredOne) {
  std::vector<std::string> big_courses;
  for (int i = 0; i < 40; ++i)
    big_courses.push_back(course_json("c" + std::to_string(i), "Course", 8, 4, std::string(18000, 'x')));
  const std::vector<std::string> first = big_courses;
  big_courses.resize(20);
  big_courses.push_back(course_json("new", "Newer", 8, 8, std::string(18000, 'y')));
  const std::vector<std::string> second = big_courses;
  auto save_text = [&](int i) { return workspace_of(i % 2 ? second : first, ("\"save\":" + std::to_string(i) + ",").c_str()); };

  TempDir tmp;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    Commands commands(tmp.path());
    for (int i = 0;; ++i) {
      if (!commands.run("save_workspace", {{"json", save_text(i)}}).ok) ::_exit(2);
      if (::write(pipe_fds[1], "s", 1) != 1) ::_exit(1);
    }
  }
  ::close(pipe_fds[1]);
  // Killed once its third save was answered, while a later one may be under way.
  char byte;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << status;

  auto db = open_db(tmp.path());
  EXPECT_EQ(sqlite3_cli(tmp.path(), "PRAGMA integrity_check;"), "ok\n");
  const auto stored = std::get<StoredWorkspace>(load_workspace(*db));
  ASSERT_TRUE(stored.has_value());
  const auto number = nlohmann::json::parse(*stored).value("save", -1);
  EXPECT_GE(number, 2) << "an answered save was lost";
  EXPECT_EQ(*stored, save_text(number)) << "the stored text is no save whole";
  // Every passed module carries the clock of the save that stored it.
  const auto saved_at = std::stoll(sqlite3_cli(tmp.path(), "SELECT max(passed_at) FROM quiz_results;"));
  EXPECT_EQ(mirror_dump(tmp.path()), full_mirror_of(*stored, saved_at));
}

TEST(WorkspaceMirror, CommandsRoundTripTheTextAndProviderMode) {
  TempDir tmp;
  Commands commands(tmp.path());
  auto load = [&] { return commands.run("load_workspace"); };
  auto save = [&](const std::string& text) { return commands.run("save_workspace", {{"json", text}}); };

  auto first = load();
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.value.is_null()) << "a new database has no workspace";

  struct Case {
    std::string text;
    std::string provider_mode;  // the meta row after the save
  };
  const std::vector<Case> cases = {
      {"{ \"version\": 6, \"providerMode\": \"cloud\", \"title\": \"K\xC3\xB6ln \xF0\x9F\x93\x9A\" }\n", "provider_mode|cloud\n"},
      {R"({"providerMode":5})", "provider_mode|cloud\n"},
      {R"({"providerMode":"local","courses":"none"})", "provider_mode|local\n"},
      {"", "provider_mode|local\n"},
  };
  for (const auto& c : cases) {
    auto saved = save(c.text);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(saved.value.is_null());
    auto loaded = load();
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value, nlohmann::json(c.text));
    EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT * FROM meta;"), c.provider_mode) << c.text;
  }

  // A value another writer left that is not text cannot be read: an error, never nothing.
  sqlite3_cli(tmp.path(), "UPDATE workspace SET json = x'7b7d';");
  auto blob = load();
  ASSERT_FALSE(blob.ok);
  EXPECT_EQ(blob.error, "Your library could not be read: the stored record is not text.");
}

// Saves wait for the database on its writer thread, not on the command thread: while the
// database is held elsewhere every call is taken at once and none is answered. Once it is
// free, saves and loads are answered in call order, each load seeing the saves before it,
// and a failing save answers its own error. Another body using the database runs after the
// saves called before it.
TEST(WorkspaceMirror, SavesAndLoadsKeepTheirOrderOffTheCommandThread) {
  TempDir tmp;
  Commands commands(tmp.path());
  const std::string a = workspace_of({course_json("a", "Tides", 2, 1, "The moon pulls.")});
  const std::string b = workspace_of({course_json("b", "Rust", 1, 0, "Ownership.")});
  const std::string failing = workspace_of({R"({"id":"x","modules":[{"number":1},{"number":1}]})"});

  std::vector<std::future<host::CommandResult>> replies;
  std::future<host::CommandResult> cleared;
  {
    auto held = commands.db->db.lock();
    ASSERT_TRUE(held);
    replies.push_back(commands.call("save_workspace", {{"json", a}}));
    replies.push_back(commands.call("load_workspace"));
    replies.push_back(commands.call("save_workspace", {{"json", failing}}));
    replies.push_back(commands.call("save_workspace", {{"json", b}}));
    replies.push_back(commands.call("load_workspace"));
    replies.push_back(commands.call("save_workspace", {{"json", a}}));
    // A body of the command thread that uses the database: it waits for the saves above.
    std::promise<host::CommandResult> clear_reply;
    cleared = clear_reply.get_future();
    std::thread([&commands, answer = std::move(clear_reply)]() mutable {
      answer.set_value(commands.run("clear_all_data"));
    }).detach();
    EXPECT_TRUE(commands.answers().empty()) << "a call was answered while the database was held";
  }
  const std::vector<std::string> expected = {"save_workspace", "load_workspace", "save_workspace", "save_workspace",
                                             "load_workspace", "save_workspace"};
  std::vector<host::CommandResult> results;
  for (auto& reply : replies) results.push_back(reply.get());
  EXPECT_TRUE(results[0].ok && results[3].ok && results[5].ok);
  EXPECT_EQ(results[1].value, nlohmann::json(a));
  EXPECT_FALSE(results[2].ok);
  EXPECT_EQ(results[2].error, "UNIQUE constraint failed: modules.course_id, modules.number");
  EXPECT_EQ(results[4].value, nlohmann::json(b));
  // clear_all_data has no settings store here: it fails after emptying the tables.
  EXPECT_FALSE(cleared.get().ok);
  auto order = commands.answers();
  ASSERT_EQ(order.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.end() - 1), expected);
  EXPECT_EQ(order.back(), "clear_all_data");
  EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT count(*) FROM workspace; SELECT count(*) FROM courses;"), "0\n0\n")
      << "the clear ran before the save called ahead of it";
}

TEST(WorkspaceMirror, PoisonedLockIsTheOnlyError) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  try {
    auto held = db->db.lock();
    throw std::runtime_error("a holder fails inside");
  } catch (const std::runtime_error&) {
  }
  auto loaded = load_workspace(*db);
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_EQ(std::get<std::string>(loaded), host::kPoisonedLock);
  EXPECT_EQ(save_workspace(*db, "{}"), host::kPoisonedLock);
  EXPECT_EQ(clear_app_db(tmp.path(), *db), host::kPoisonedLock);
  EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT count(*) FROM workspace;"), "0\n");
}

// Every table with one row, and files in both folders.
void fill_everything(const fs::path& dir) {
  sqlite3_cli(dir, R"sql(
INSERT INTO meta VALUES ('studyRoot', '/s');
INSERT INTO workspace VALUES (1, '{}', 1);
INSERT INTO courses (id, topic) VALUES ('c', 't');
INSERT INTO modules (course_id, number, title) VALUES ('c', 1, 't');
INSERT INTO quiz_results VALUES ('c', 1, 1, 1);
INSERT INTO visuals VALUES ('tes-1', NULL, NULL, '/p', 'comfy', 1);
INSERT INTO manuals VALUES ('manual-1', 't', 'f.pdf', 1, 1);
INSERT INTO manual_pages VALUES ('manual-1', 1, '/i', 'x');
INSERT INTO embeddings VALUES ('m', 'h', 1, x'00', 1);
INSERT INTO memories (id, kind, content, created_at) VALUES ('mem-1', 'memory', 'x', 1);
INSERT INTO workspace_recents (root, name, first_opened, last_opened) VALUES ('/r', 'r', 1, 1);
INSERT INTO workspace_policy (root) VALUES ('/r');
INSERT INTO mcp_servers (id, name, command, added_at) VALUES ('s', 'n', 'npx x', 1);
INSERT INTO study_documents (id, title, body_json, created_at, updated_at) VALUES ('d', 't', '{}', 1, 1);
INSERT INTO study_versions (document_id, body_json, at) VALUES ('d', '{}', 1);
INSERT INTO audit_log (at, actor, command, tier, decision) VALUES (1, 'user', 'ls', 'auto', 'ran'), (2, 'ai', 'rm', 'never', 'refused');
)sql");
  for (const char* folder : {"visuals", "manuals"}) {
    fs::create_directories(dir / folder / "manual-1");
    std::ofstream(dir / folder / "tes-1.png") << "png";
    std::ofstream(dir / folder / "manual-1" / "page-1.png") << "png";
  }
}

constexpr const char* kRowCounts =
    "SELECT (SELECT count(*) FROM meta), (SELECT count(*) FROM workspace), (SELECT count(*) FROM courses),"
    " (SELECT count(*) FROM modules), (SELECT count(*) FROM quiz_results), (SELECT count(*) FROM visuals),"
    " (SELECT count(*) FROM manuals), (SELECT count(*) FROM manual_pages), (SELECT count(*) FROM embeddings),"
    " (SELECT count(*) FROM memories), (SELECT count(*) FROM workspace_recents),"
    " (SELECT count(*) FROM workspace_policy), (SELECT count(*) FROM mcp_servers),"
    " (SELECT count(*) FROM study_documents), (SELECT count(*) FROM study_versions),"
    " (SELECT count(*) FROM audit_log);";

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ClearAppDb, EmptiesEveryTableButTheAuditLogAndBothFolders) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  fill_everything(tmp.path());
  ASSERT_EQ(sqlite3_cli(tmp.path(), kRowCounts), "1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|2\n");

  EXPECT_EQ(clear_app_db(tmp.path(), *db), std::nullopt);
  EXPECT_EQ(sqlite3_cli(tmp.path(), kRowCounts), "0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|2\n");
  for (const char* folder : {"visuals", "manuals"}) {
    EXPECT_TRUE(fs::is_directory(tmp.path() / folder)) << folder;
    EXPECT_EQ(entries_in(tmp.path() / folder), 0u) << folder;
  }
  auto loaded = load_workspace(*db);
  EXPECT_EQ(std::get<StoredWorkspace>(loaded), std::nullopt);

  // Missing folders are made, not reported.
  fs::remove_all(tmp.path() / "visuals");
  fs::remove_all(tmp.path() / "manuals");
  EXPECT_EQ(clear_app_db(tmp.path(), *db), std::nullopt);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "visuals"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "manuals"));
}

TEST(ClearAppDb, FailingDeleteStopsTheBatchAndLeavesTheFolders) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  fill_everything(tmp.path());
  sqlite3_cli(tmp.path(), "CREATE TRIGGER keep_memories BEFORE DELETE ON memories BEGIN SELECT RAISE(ABORT, 'memories stay'); END;");

  EXPECT_EQ(clear_app_db(tmp.path(), *db), "memories stay");
  // Tables before memories in the batch are empty; memories and everything after it stay.
  EXPECT_EQ(sqlite3_cli(tmp.path(), kRowCounts), "1|0|0|0|0|0|0|0|0|1|1|1|1|1|1|2\n");
  EXPECT_EQ(entries_in(tmp.path() / "visuals"), 2u);
  EXPECT_EQ(entries_in(tmp.path() / "manuals"), 2u);
}

}  // namespace

namespace {

// Overwrites `count` pages from page number `first` (1-based) of the closed database file.
void damage_pages(const fs::path& dir, std::int64_t first, std::int64_t count) {
  const auto page_size = std::stoll(sqlite3_cli(dir, "PRAGMA page_size;"));
  std::fstream file(dir / "tessellon.db", std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((first - 1) * page_size);
  const std::string junk(page_size * count, '\x5a');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A library with a large record (many pages), a memory and an audit row beside it, closed
// so that every page is in the main file.
std::string make_library(const fs::path& dir) {
  const auto text = workspace_of({course_json("a", "Tides", 6, 2, std::string(9000, 't')),
                                  course_json("b", "Rust", 6, 0, std::string(9000, 'r'))});
  auto db = open_db(dir);
  EXPECT_EQ(save_workspace(*db, text, fixed(1)), std::nullopt);
  sqlite3_cli(dir,
              "INSERT INTO memories (id, kind, content, created_at) VALUES ('mem-1', 'memory', 'Likes maps.', 5);"
              "INSERT INTO audit_log (at, actor, command, tier, decision) VALUES (7, 'user', 'ls', 'auto', 'ran');"
              "INSERT INTO meta (key, value) VALUES ('studyRoot', '/home/ada/Study');");
  return text;
}

}  // namespace

// Damage anywhere the record or the file's structure lives is an error at load, never an
// empty library: the page must not take it for a first start and save over it.
TEST(WorkspaceMirror, ADamagedLibraryIsNeverReadAsAnEmptyOne) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"the pages of the stored record",
       [](const fs::path& dir) {
         const auto root = std::stoll(sqlite3_cli(dir, "SELECT rootpage FROM sqlite_schema WHERE name = 'workspace';"));
         damage_pages(dir, root, 1);
       }},
      {"pages in the middle of the file",
       [](const fs::path& dir) {
         const auto pages = std::stoll(sqlite3_cli(dir, "PRAGMA page_count;"));
         damage_pages(dir, pages / 2, 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    make_library(tmp.path());
    c.damage(tmp.path());
    const std::string damaged = file_bytes(tmp.path() / "tessellon.db");

    auto db = open_db(tmp.path());
    auto loaded = load_workspace(*db);
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << "a damaged library read as a record or as nothing";
    EXPECT_TRUE(std::get<std::string>(loaded).starts_with("Your library could not be read: ")) << std::get<std::string>(loaded);
    // Asked again (another window, a reload): still an error.
    EXPECT_TRUE(std::holds_alternative<std::string>(load_workspace(*db)));
    EXPECT_EQ(file_bytes(tmp.path() / "tessellon.db"), damaged) << "loading wrote to the damaged file";
  }
}

// Keeping on from the page's copy: the damaged file moves aside, byte for byte, under a name
// with the time; a new library takes its place with every row that still reads (memories,
// the audit log, the study root), and saves go there. A healthy library is never moved.
TEST(WorkspaceMirror, ADamagedLibraryIsSetAsideWholeBeforeAnythingIsWritten) {
  TempDir tmp;
  make_library(tmp.path());
  const auto root = std::stoll(sqlite3_cli(tmp.path(), "SELECT rootpage FROM sqlite_schema WHERE name = 'workspace';"));
  damage_pages(tmp.path(), root, 1);
  const std::string damaged = file_bytes(tmp.path() / "tessellon.db");
  // A set-aside file of that very second is already there: it is not replaced.
  const fs::path earlier = tmp.path() / "tessellon-damaged-20231114-221320.db";
  { std::ofstream(earlier) << "earlier"; }

  auto db = open_db(tmp.path());
  ASSERT_TRUE(std::holds_alternative<std::string>(load_workspace(*db)));
  auto moved = set_aside_damaged_library(tmp.path(), *db, fixed(1700000000123));
  ASSERT_TRUE(std::holds_alternative<std::optional<fs::path>>(moved)) << std::get<std::string>(moved);
  const auto aside = std::get<std::optional<fs::path>>(moved);
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(aside->filename(), "tessellon-damaged-20231114-221320 2.db");
  EXPECT_EQ(file_bytes(*aside), damaged);
  EXPECT_EQ(file_bytes(earlier), "earlier");

  EXPECT_EQ(sqlite3_cli(tmp.path(), "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT id, content FROM memories;"), "mem-1|Likes maps.\n");
  EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT actor, command FROM audit_log;"), "user|ls\n");
  EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT value FROM meta WHERE key = 'studyRoot';"), "/home/ada/Study\n");
  EXPECT_EQ(sqlite3_cli(tmp.path(), "SELECT count(*) FROM workspace;"), "0\n");
  auto empty = load_workspace(*db);
  ASSERT_TRUE(std::holds_alternative<StoredWorkspace>(empty));
  EXPECT_FALSE(std::get<StoredWorkspace>(empty).has_value());

  const std::string copy = workspace_of({course_json("c", "Kept", 1, 1, "From the window.")});
  ASSERT_EQ(save_workspace(*db, copy, fixed(2)), std::nullopt);
  EXPECT_EQ(std::get<StoredWorkspace>(load_workspace(*db)), copy);
  EXPECT_EQ(mirror_dump(tmp.path()), full_mirror_of(copy, 2));
  EXPECT_EQ(file_bytes(*aside), damaged) << "the set-aside file was written to";

  // Now healthy: asked again, nothing moves.
  auto again = set_aside_damaged_library(tmp.path(), *db, fixed(1700000009999));
  ASSERT_TRUE(std::holds_alternative<std::optional<fs::path>>(again));
  EXPECT_FALSE(std::get<std::optional<fs::path>>(again).has_value());
  EXPECT_EQ(std::get<StoredWorkspace>(load_workspace(*db)), copy);
}
