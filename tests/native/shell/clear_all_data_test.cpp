// Runs against a real Secret Service (registered through with-keyring.sh, like the keys
// suite): clearing all data deletes the saved API keys.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/temp_dir.hpp"
#include "ai/inference/keys.hpp"
#include "ai/inference/provider_settings.hpp"
#include "config/app_config.hpp"
#include "host/settings_store.hpp"
#include "shell/persist/workspace_mirror.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::persist;
using nlohmann::json;

// Each test gets its own folder.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("tessellon-clear") {}
};

// Returns the file's bytes unchanged, so a settings file can be compared exactly. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Takes the database lock itself and holds it until the count is read. SQL that does not compile
// makes std::get throw, and a step without a row throws with the SQL as its text, so a broken
// query cannot pass for a count of 0.
std::int64_t count_rows(AppDb& db, const char* sql) {
  auto held = db.db.lock();
  auto count = std::get<Statement>(Statement::prepare(**held, sql));
  if (std::get<Statement::Step>(count.step()) != Statement::Step::Row) throw std::runtime_error(sql);
  return count.column_int64(0);
}

TEST(ClearAllData, ClearsInOrderAndStopsAtTheFirstFailure) {
  // What the user had before the clear.
  const json user_settings = {{"visualPreferences", {{"enableSideBySideVisualPanel", true}}},
                              {"learningPresets", {{"style", "visual"}, {"depth", "deep"}}},
                              {"providerSettings", {{"mode", "cloud"}}},
                              {"onboardingCompletionState", "done"}};
  // What settings.json must hold after a successful clear. The first three keys differ from the
  // user's values, for instance the style goes from `visual` to `hands_on`, while
  // onboardingCompletionState keeps the user's value.
  const json defaults = {{"visualPreferences",
                          {{"enableInlineKeywordHighlighting", true},
                           {"enableInlineClickableImageBadges", true},
                           {"enableSideBySideVisualPanel", false}}},
                         {"learningPresets", {{"style", "hands_on"}, {"depth", "from_scratch"}}},
                         {"providerSettings", ai::inference::default_provider_settings()},
                         {"onboardingCompletionState", "done"}};
  // The three flags record how far the clear got. The order is database, folders, settings, then
  // keys, and a failure leaves the later steps undone: damaged settings still mean an empty
  // database and empty folders, but the keys remain.
  struct Case {
    const char* name;
    std::string settings_file;  // settings.json before the clear
    bool refuse_memory_delete;  // a trigger makes the database batch fail at memories
    std::string error;          // the reply's error; empty for success
    bool database_cleared, folders_cleared;
    bool keys_deleted;
  };
  const std::vector<Case> cases = {
      {"everything cleared", user_settings.dump(), false, "", true, true, true},
      {"a database failure touches nothing after it", user_settings.dump(), true, "memories stay", false, false, false},
      {"a damaged settings store keeps the keys", "[1]", false,
       "The store settings.json is damaged and was left as it is.", true, true, false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // The final 1 replaces the value set by the previous case, so every case works in its own
    // folder.
    ASSERT_EQ(::setenv("TESSELLON_DATA_DIR", tmp.path().c_str(), 1), 0);
    host::App app(config::AppContext{}, false);
    app.add_plugin(std::make_unique<host::SettingsStorePlugin>());
    auto db = std::get<std::shared_ptr<AppDb>>(open_app_database(tmp.path()));

    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the clear runs.
    std::ofstream(tmp.path() / "settings.json") << c.settings_file;
    // Besides the workspace, this save leaves the one row in `meta` that is counted after the
    // clear; a newly opened database has none.
    ASSERT_EQ(save_workspace(*db, R"({"courses":[{"id":"c","modules":[{"number":1}]}],"providerMode":"cloud"})"),
              std::nullopt);
    {
      // The lock is held in an inner scope so that it is released before the clear and the row
      // counts, which need the database themselves.
      auto held = db->db.lock();
      ASSERT_EQ((*held)->exec("INSERT INTO memories (id, kind, content, created_at) VALUES ('mem-1', 'memory', 'x', 1);"
                              "INSERT INTO audit_log (at, actor, command, tier, decision) VALUES (1, 'user', 'ls', "
                              "'auto', 'ran'), (2, 'ai', 'rm -r', 'never', 'refused');"),
                std::nullopt);
      if (c.refuse_memory_delete) {
        // RAISE(ABORT) makes the delete on `memories` fail with this text, which is then expected
        // unchanged as the reply's error.
        ASSERT_EQ((*held)->exec("CREATE TRIGGER keep BEFORE DELETE ON memories BEGIN SELECT RAISE(ABORT, "
                                "'memories stay'); END;"),
                  std::nullopt);
      }
    }
    for (const char* folder : {"visuals", "manuals"}) {
      // The page sits one folder deeper, so clearing has to remove whole trees and not just files
      // at the top.
      fs::create_directories(tmp.path() / folder / "manual-1");
      std::ofstream(tmp.path() / folder / "manual-1" / "page-1.png") << "png";
    }
    for (const char* provider : ai::inference::kKeyProviders)
      ASSERT_EQ(ai::inference::store_api_key(provider, std::string("key-") + provider), "");
    const std::string session = R"({"access_token":"at","refresh_token":"rt"})";
    ASSERT_EQ(ai::inference::save_account_session(session), "");

    commands::Args args;
    // The untyped pointer shares ownership with `db`, so the command and the checks after it use
    // the same open database.
    args.set("db", std::shared_ptr<void>(db));
    args.set("state", std::shared_ptr<void>(std::make_shared<workspace::McpState>()));
    const host::CommandResult reply = clear_all_data_command(app, args);

    EXPECT_EQ(reply.ok, c.error.empty());
    EXPECT_EQ(reply.error, c.error);
    // The reply carries no value on success or on failure; the outcome is in `ok` and `error`.
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(count_rows(*db, "SELECT count(*) FROM audit_log"), 2) << "the audit log outlives every clear";
    // memories is where the failing batch stops; meta comes last in it.
    EXPECT_EQ(count_rows(*db, "SELECT count(*) FROM memories"), c.database_cleared ? 0 : 1);
    EXPECT_EQ(count_rows(*db, "SELECT count(*) FROM meta"), c.database_cleared ? 0 : 1);
    // Expected in the failing case too: what the batch deleted before it reached `memories` is not
    // brought back.
    EXPECT_EQ(std::get<StoredWorkspace>(load_workspace(*db)), std::nullopt);
    for (const char* folder : {"visuals", "manuals"}) {
      // The folders themselves must survive; just their contents go.
      EXPECT_TRUE(fs::is_directory(tmp.path() / folder)) << folder;
      EXPECT_EQ(fs::is_empty(tmp.path() / folder), c.folders_cleared) << folder;
    }
    const std::string settings = read_file(tmp.path() / "settings.json");
    // After success the settings are compared as JSON, so layout does not matter. After a failure
    // the raw text must be the same, which also covers the damaged file that must not be
    // rewritten.
    if (c.error.empty()) {
      EXPECT_EQ(json::parse(settings), defaults) << "the three keys reset, the others kept";
    } else {
      EXPECT_EQ(settings, c.settings_file);
    }
    for (const char* provider : ai::inference::kKeyProviders) {
      EXPECT_EQ(ai::inference::get_api_key(provider).has_value(), !c.keys_deleted) << provider;
      // The keyring is outside the temporary folder, so keys left here would reach the next case.
      // Deleting a key that the clear already removed must also report success.
      ASSERT_EQ(ai::inference::delete_api_key(provider), "");
    }
    EXPECT_EQ(ai::inference::get_account_session(), session) << "the sign-in is never cleared";
    ASSERT_EQ(ai::inference::delete_account_session(), "");
  }
}

}  // namespace
