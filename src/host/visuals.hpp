#pragma once
// The clock of every stored time, and the folder and table of generated pictures.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "host/database.hpp"

namespace host {

// Milliseconds since 1970-01-01 00:00:00 UTC, truncated; 0 while the clock reads earlier.
std::int64_t now_ms();
// The same reading of a given time.
std::int64_t ms_since_epoch(std::chrono::system_clock::time_point time);

// Where the store reads the time; tests pass a fixed one.
using Clock = std::function<std::int64_t()>;

// <data_dir>/visuals as an absolute path, created with its parents when missing; or an
// error sentence ending with the file system's text.
std::variant<std::filesystem::path, std::string> visuals_dir(const std::filesystem::path& data_dir);

struct SavedVisual {
  std::string path;  // full path as UTF-8; bytes that are not UTF-8 read as U+FFFD
};

// Writes the bytes to visuals/tes-<number>.<extension>, leading dots of the extension
// removed. The number is the clock's reading, or the next one not yet used in the folder,
// so two pictures saved in the same millisecond get two files. An extension holding "/"
// is refused, since the name must stay inside the folder.
std::variant<SavedVisual, std::string> save_visual_file(const std::filesystem::path& data_dir,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view extension, const Clock& clock = now_ms);

// Records a picture that save_visual_file wrote: the row id is "tes-<number>" taken from the
// file's name, so a row and its file always carry the same number. Returns nothing, the
// poisoned-lock text, or SQLite's text; a path not named by save_visual_file is refused.
std::optional<std::string> record_visual(AppDb& db, std::string_view path, std::string_view kind,
                                         const Clock& clock = now_ms);

}  // namespace host
