#pragma once
// The application database: the schema of tessellon.db and opening it. The connection, its
// statements and the AppDb lock live one floor down (host/database.hpp).

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "host/database.hpp"

namespace shell::persist {

using host::AppDb;
using host::Database;
using host::Statement;

// The file name of the database inside the application-data folder.
inline constexpr const char* kDatabaseFileName = "tessellon.db";

// Creates the folder and its parents, opens or creates tessellon.db in it and brings the
// file to the current schema. Returns the shared state, or an error sentence that ends
// with the file system's or SQLite's text.
std::variant<std::shared_ptr<AppDb>, std::string> open_app_database(const std::filesystem::path& data_dir);

// Moves tessellon.db of `data_dir` (with its -wal and -shm files) aside to
// "tessellon-damaged-<UTC time of at>.db", never over an existing file, and puts a new, empty
// database with the schema in its place on the same connection `db`. Returns the path the
// old file now has, or a sentence ending with the file system's or SQLite's text; when the
// move fails, `db` is the old file again.
std::variant<std::filesystem::path, std::string> set_aside_database(const std::filesystem::path& data_dir,
                                                                    Database& db, std::time_t at);

}  // namespace shell::persist
