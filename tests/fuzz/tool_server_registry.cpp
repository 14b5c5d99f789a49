// The stored tool-server registry: rows of any stored values (texts, numbers or blobs in any
// column, as a damaged or hand-edited database file may hold) are read back by
// load_mcp_servers without failing, one record per row, in name order, each id found by
// find_mcp_server. The input is the four columns separated by NUL bytes; a column that starts
// with "#" is stored as a number, one that starts with "%" as a blob, any other as text.

#include <cstdlib>
#include <filesystem>
#include <span>

#include "fuzz_support.hpp"
#include "shell/persist/database.hpp"
#include "workspace/mcp.hpp"

namespace {

host::AppDb& database() {
  static auto* db = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "tessellon-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    auto opened = shell::persist::open_app_database(folder);
    fuzz::check(std::holds_alternative<std::shared_ptr<host::AppDb>>(opened), "the database opens");
    return new std::shared_ptr<host::AppDb>(std::get<std::shared_ptr<host::AppDb>>(opened));
  }();
  return **db;
}

void bind(host::Statement& statement, int index, std::string_view value) {
  if (value.starts_with('#')) {
    statement.bind_int64(index, std::strtoll(std::string(value.substr(1)).c_str(), nullptr, 10));
  } else if (value.starts_with('%')) {
    statement.bind_blob(index, std::span(reinterpret_cast<const std::uint8_t*>(value.data()) + 1, value.size() - 1));
  } else {
    statement.bind_text(index, value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view columns[4];
  for (auto& column : columns) {
    const auto end = input.find('\0');
    column = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  auto& db = database();
  bool stored = false;
  {
    auto held = db.db.lock();
    fuzz::check(held.has_value(), "the database lock is free");
    fuzz::check(!(*held)->exec("DELETE FROM mcp_servers").has_value(), "the table empties");
    auto prepared = host::Statement::prepare(**held,
                                             "INSERT INTO mcp_servers (id, name, command, enabled, added_at)\n"
                                             "VALUES (?1, ?2, ?3, ?4, 0)");
    auto& statement = std::get<host::Statement>(prepared);
    for (int i = 0; i < 4; ++i) bind(statement, i + 1, columns[i]);
    stored = !statement.run().has_value();
  }
  auto rows = workspace::load_mcp_servers(db);
  const auto* list = std::get_if<std::vector<workspace::McpServerRow>>(&rows);
  fuzz::check(list != nullptr, "stored rows read back without failing");
  fuzz::check(list->size() == (stored ? 1u : 0u), "one record per stored row");
  if (stored) {
    auto found = workspace::find_mcp_server(db, (*list)[0].id);
    fuzz::check(std::holds_alternative<workspace::McpServerRow>(found), "a listed id is found", (*list)[0].id);
  }
  return 0;
}
