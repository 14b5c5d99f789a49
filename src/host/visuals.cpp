/*
 * Stores a picture in two separate steps: its bytes go into a numbered file, then a database row
 * is recorded under the id read back from that file's name. The path returned by the first step is
 * what the second expects. A failed insert leaves the file in place. Numbers already handed out
 * are shared by all saves in the process and guarded by a mutex. Failures come back as sentences.
 */
#include "host/visuals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/paths.hpp"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tes-";

// Numbers handed out per folder in this run. The file is created exclusively, which keeps
// apart two saves with the same extension; this memory also keeps apart "tes-N.png" and
// "tes-N.jpg", which would otherwise share the row id "tes-N".
std::mutex g_issued_mu;
// The key is the folder's path and the value is the last number used there.
std::map<std::string, std::int64_t> g_issued;

std::string lossy_utf8(const std::string& bytes) {
  // The way through UTF-16 and back replaces malformed bytes and leaves valid UTF-8 as it was.
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// "tes-<digits>" from a name "tes-<digits>.<anything>", or nothing.
std::optional<std::string> id_from_path(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  // The first dot after the prefix ends the number. "/a/visuals/tes-17.png" gives the name
  // "tes-17.png", a dot at 6, the digits "17" and the id "tes-17".
  const auto dot = name.find('.', kPrefix.size());
  // A dot straight after the prefix, as in "tes-.png", means no digits. It has to be refused here,
  // because all_of below is true for an empty range.
  if (dot == std::string_view::npos || dot == kPrefix.size()) return std::nullopt;
  std::string_view digits = name.substr(kPrefix.size(), dot - kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(name.substr(0, dot));
}


}  // namespace

std::int64_t ms_since_epoch(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  // Tested before the conversion, which truncates toward zero.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();  // truncates
}

std::int64_t now_ms() { return ms_since_epoch(std::chrono::system_clock::now()); }

std::variant<fs::path, std::string> visuals_dir(const fs::path& data_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(data_dir, ec) / "visuals";
  if (ec) return "Could not resolve the application-data folder " + data_dir.string() + ": " + ec.message();
  // A folder that already exists is not an error, so this can run before each save.
  fs::create_directories(dir, ec);
  if (ec) return "Could not create the pictures folder " + dir.string() + ": " + ec.message();
  return dir;
}

std::variant<SavedVisual, std::string> save_visual_file(const fs::path& data_dir, std::span<const std::uint8_t> bytes,
                                                        std::string_view extension, const Clock& clock) {
  // For "..png" the first other character is at 2, leaving "png". With dots alone or no text the
  // search gives npos, which min cuts to the full size, leaving an empty extension.
  extension.remove_prefix(std::min(extension.find_first_not_of('.'), extension.size()));
  // The explicit length 2 keeps the NUL in the set. A NUL in the extension would cut the file name
  // short when it is passed to open as a C string.
  if (extension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return "The picture extension \"" + std::string(extension) + "\" is not a plain file extension.";
  }
  auto folder = visuals_dir(data_dir);
  if (auto* error = std::get_if<std::string>(&folder)) return *error;
  const fs::path& dir = std::get<fs::path>(folder);

  const std::int64_t now = clock();
  fs::path file;
  int fd = -1;
  {
    std::lock_guard lock(g_issued_mu);
    auto issued = g_issued.find(dir.string());
    // With a last number of 1000, a clock at 1000 or one set back to 990 both give 1001; a clock
    // at 1500 gives 1500.
    std::int64_t number = issued == g_issued.end() ? now : std::max(now, issued->second + 1);
    // Bounded so a folder full of future-dated names cannot spin forever.
    for (int attempt = 0; attempt < 100000; ++attempt, ++number) {
      file = dir / (std::string(kPrefix) + std::to_string(number) + "." + std::string(extension));
      // O_EXCL makes the test for an existing file and its creation one step, so another process
      // cannot take the name in between.
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        g_issued[dir.string()] = number;
        break;
      }
      // Only a taken name is worth trying the next number; another error, such as a missing
      // permission, ends the save.
      if (errno != EEXIST) return "Could not write the picture " + file.string() + ": " + std::strerror(errno);
    }
  }
  if (fd < 0) return "Could not find a free picture name in " + dir.string() + ".";

  // Written after the lock is released: the name is already reserved by the created file, so other
  // saves need not wait for the disk.
  std::string error = platform::write_all(fd, bytes);
  // Closing can report a write error that came late. An earlier error from the writing is kept, as
  // it came first.
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) {
    // A half-written picture is of no use to anyone; drop it.
    ::unlink(file.c_str());
    return "Could not write the picture " + file.string() + ": " + error;
  }
  return SavedVisual{lossy_utf8(file.string())};
}

std::optional<std::string> record_visual(AppDb& db, std::string_view path, std::string_view kind, const Clock& clock) {
  auto id = id_from_path(path);
  if (!id) return "The picture " + std::string(path) + " was not saved by the pictures store.";
  // The lock is held until return. The statement is declared after it and so is destroyed before
  // it, while the connection is still held.
  auto held = db.db.lock();
  if (!held) return std::string(kPoisonedLock);
  const std::int64_t created_at = clock();
  auto prepared = Statement::prepare(**held,
                                     "INSERT OR REPLACE INTO visuals (id, course_id, module_number, path, kind, created_at)\n"
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  auto& insert = std::get<Statement>(prepared);
  // The course and module columns are left null. Recording the same file again replaces its row,
  // including the kind and the time.
  insert.bind_text(1, *id).bind_null(2).bind_null(3).bind_text(4, path).bind_text(5, kind).bind_int64(6, created_at);
  return insert.run();
}

}  // namespace host
