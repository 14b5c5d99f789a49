#pragma once
// A data folder with the real database, a project folder, the Developer-Mode state and a way
// to call command bodies as the dispatcher does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "host/app.hpp"
#include "shell/persist/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "workspace/devmode.hpp"

namespace devmode_test {

namespace fs = std::filesystem;
using Body = host::CommandResult (*)(host::App&, const commands::Args&);

inline host::App& test_app() {
  static host::App app(config::AppContext{}, false);
  return app;
}

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Workspace {
  test_support::TempDir data{"tessellon-devmode-data"};
  test_support::TempDir project_dir{"tessellon-devmode-project"};
  fs::path project = fs::canonical(project_dir.path());
  std::shared_ptr<host::AppDb> db;
  std::shared_ptr<workspace::DevMode> dev = std::make_shared<workspace::DevMode>();

  Workspace() {
    auto opened = shell::persist::open_app_database(data.path());
    db = std::get<std::shared_ptr<host::AppDb>>(opened);
  }

  // Calls a body with the states and the given arguments.
  host::CommandResult call(Body body, const std::vector<std::pair<std::string, commands::Args::Value>>& values = {}) {
    commands::Args args;
    args.set("state", std::shared_ptr<void>(dev));
    args.set("dev", std::shared_ptr<void>(dev));
    args.set("db", std::shared_ptr<void>(db));
    for (const auto& [name, value] : values) args.set(name, value);
    return body(test_app(), args);
  }

  // A body that must succeed; its reply as plain JSON.
  nlohmann::json ok(Body body, const std::vector<std::pair<std::string, commands::Args::Value>>& values = {}) {
    auto result = call(body, values);
    EXPECT_TRUE(result.ok) << result.error;
    return nlohmann::json::parse(result.value.dump());
  }

  std::string error(Body body, const std::vector<std::pair<std::string, commands::Args::Value>>& values = {}) {
    auto result = call(body, values);
    EXPECT_FALSE(result.ok) << result.value.dump();
    return result.error;
  }

  // Opens the project and turns Developer Mode on.
  void arm() {
    ok(workspace::open_workspace_command, {{"root", project.string()}});
    ok(workspace::dev_mode_arm_command, {{"armed", true}, {"root", std::monostate{}}});
  }

  // The real sqlite3 tool's answer to SQL on the database file (NULL printed as NULL).
  std::string sql(const std::string& query) {
    auto result = test_support::sqlite3_cli(data.path() / "tessellon.db", query, "-nullvalue NULL");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  // The newest audit row as actor|command|tier|decision|detail|root.
  std::string last_row() {
    return sql("SELECT actor, command, tier, decision, detail, root FROM audit_log ORDER BY id DESC LIMIT 1;");
  }
  int rows() { return std::stoi(sql("SELECT count(*) FROM audit_log;")); }
};

}  // namespace devmode_test
