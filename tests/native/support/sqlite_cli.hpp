#pragma once
// Runs SQL through the real sqlite3 tool, so a database file is judged by a reader other
// than the program's own.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

struct CliResult {
  int status;
  std::string output;  // standard output and error together
};

// `options` go before the file name, e.g. "-nullvalue NULL".
inline CliResult sqlite3_cli(const std::filesystem::path& db, const std::string& sql, const std::string& options = "") {
  const std::filesystem::path script = db.parent_path() / "cli.sql";
  std::ofstream(script) << sql;
  const std::string command =
      "sqlite3 -bail -batch " + options + " '" + db.string() + "' < '" + script.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  const int status = ::pclose(pipe);
  std::filesystem::remove(script);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace test_support
