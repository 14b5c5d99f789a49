/*
 * Writes exported content to disk and reads files dropped on the window, each body returning
 * either its value or a Failure that the wrappers at the end turn into a command result. A dialog
 * closed without a choice is a success holding false or null, not a failure. Paths picked in the
 * save dialog are used as they come, while names supplied by the caller for the other writes pass
 * through export_file_name before they are joined to a folder. Dropped files are read only when
 * the host confirms that the path was dropped.
 */
#include "shell/export/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/drops.hpp"
#include "platform/dialogs.hpp"
#include "platform/open.hpp"
#include "platform/paths.hpp"

namespace shell::exporting {

namespace fs = std::filesystem;
using commands::DroppedFile;
using commands::PacketFile;

namespace {


// A path as text for the page: bytes that are not UTF-8 read as U+FFFD.
std::string display(const fs::path& path) {
  const std::string& bytes = path.native();
  // The trip through UTF-16 does the replacing, so the result is for showing only and may no
  // longer name the file; file operations keep using the original path.
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// U8_NEXT moves i past one character and sets c negative for a malformed or cut-off sequence.
// Empty text passes.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Reads errno at the time of the call, so it belongs directly after the call that failed.
std::string append_errno(std::string sentence) { return sentence + ": " + std::strerror(errno); }


enum class Links { Follow, Refuse };

// Creates or replaces the file at `path` with `bytes`. Files whose names came from the
// page are written with Links::Refuse, so a link planted under that name cannot send the
// bytes elsewhere.
std::optional<Failure> write_replacing(const fs::path& path, std::span<const std::uint8_t> bytes, Links links) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  // With O_NOFOLLOW, a link as the last part of the path makes open fail with ELOOP, which is
  // reported like any other write failure.
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return Failure{append_errno("Could not write " + display(path))};
  std::string error = platform::write_all(fd, bytes);
  // close stands first in the condition so that it runs even after a failed write. Its own error,
  // which can be a delayed write error, counts only when the write reported none.
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) return Failure{"Could not write " + display(path) + ": " + error};
  return std::nullopt;
}

// Views the text without copying it, so the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The file is already written by now, so a failure to show it is dropped and does not turn the
// export into an error.
void reveal_in_explorer(const fs::path& path) { (void)platform::opener().reveal(path); }

// ---- bodies ----

std::variant<bool, Failure> save_exported_file(const std::string& default_name, std::string_view contents) {
  auto chosen = platform::dialogs().save_file(default_name);
  if (!chosen) return false;
  if (auto failure = write_replacing(*chosen, as_bytes(contents), Links::Follow)) return *failure;
  return true;
}

std::variant<std::optional<std::string>, Failure> save_exported_bytes(const std::string& default_name,
                                                                      std::span<const std::uint8_t> contents) {
  auto chosen = platform::dialogs().save_file(default_name);
  // The empty optional means that nothing was chosen; optional_text turns it into null.
  if (!chosen) return std::optional<std::string>();
  if (auto failure = write_replacing(*chosen, contents, Links::Follow)) return *failure;
  return std::optional<std::string>(display(*chosen));
}

std::variant<std::optional<std::string>, Failure> save_export_packet(std::string_view folder_name,
                                                                     const std::vector<PacketFile>& files) {
  auto chosen = platform::dialogs().choose_folder(kPacketDialogTitle);
  if (!chosen) return std::optional<std::string>();
  const fs::path folder = *chosen / export_file_name(folder_name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The path may already exist as something other than a folder, so its type is checked as well.
  // The last !ec keeps an error from is_directory itself from being replaced by not_a_directory.
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Failure{"Could not create the folder " + display(folder) + ": " + ec.message()};
  // Files are written in order and the first failure ends the export, leaving the earlier ones in
  // place. Entries whose names come out equal share one file, which keeps the last one's bytes.
  for (const auto& file : files) {
    if (auto failure = write_replacing(folder / export_file_name(file.name), file.contents, Links::Refuse)) {
      return *failure;
    }
  }
  (void)platform::opener().open_path(folder);
  return std::optional<std::string>(display(folder));
}

std::variant<std::string, Failure> share_exported_bytes_in(const fs::path& temp_root, std::string_view default_name,
                                                           std::span<const std::uint8_t> contents) {
  std::error_code ec;
  fs::create_directories(temp_root, ec);
  if (ec) return Failure{"Could not create the folder " + display(temp_root) + ": " + ec.message()};
  // The temporary folder is shared with every other user: the export folder must be ours
  // and a real folder, or someone else could read the files or redirect the writes.
  const fs::path folder = temp_root / kShareFolderName;
  // A folder left by an earlier export is reused, so EEXIST is no error here; the checks below
  // decide whether it is acceptable. Mode 0700 applies only when mkdir creates it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failure{append_errno("Could not create the folder " + display(folder))};
  }
  struct stat st {};
  // lstat looks at the entry itself: a link to a folder fails S_ISDIR here, where stat would have
  // followed it and passed.
  if (::lstat(folder.c_str(), &st) != 0) return Failure{append_errno("Could not use the folder " + display(folder))};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Failure{"Could not use the folder " + display(folder) + ": it is not a folder of this user"};
  }
  const fs::path path = folder / export_file_name(default_name);
  if (auto failure = write_replacing(path, contents, Links::Refuse)) return *failure;
  reveal_in_explorer(path);
  return display(path);
}

std::variant<std::string, Failure> share_exported_bytes(std::string_view default_name,
                                                        std::span<const std::uint8_t> contents) {
  std::error_code ec;
  fs::path temp_root = fs::temp_directory_path(ec);
  // temp_directory_path reports an error when, for example, TMPDIR names something that is not a
  // folder.
  if (ec) temp_root = "/tmp";
  return share_exported_bytes_in(temp_root, default_name, contents);
}

std::variant<std::string, Failure> save_beside_original(const std::string& original_path, std::string_view name,
                                                        std::span<const std::uint8_t> contents) {
  // Dropped paths are absolute; a relative one would name a folder by the working folder.
  std::string_view original = original_path;
  while (original.size() > 1 && original.back() == '/') original.remove_suffix(1);
  // Trailing slashes are gone by now, so "/home/a/pics/" gives the parent "/home/a" and not
  // "/home/a/pics". A path made only of slashes has shrunk to "/" and is refused, as it has no
  // folder beside it.
  if (original.empty() || original.front() != '/' || original == "/") return Failure{kFolderGone};
  const fs::path folder = fs::path(original).parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Failure{kFolderGone};

  // The returned path may differ from the requested name, so the messages, the clean-up and the
  // reply all use file.path.
  auto file = platform::create_free_file(folder, export_file_name(name));
  if (file.fd < 0) {
    // append_errno reads the global errno, so the error saved in the result is put back first.
    errno = file.error;
    return Failure{append_errno("Could not write " + display(file.path))};
  }
  const fs::path& candidate = file.path;
  std::string error = platform::write_all(file.fd, contents);
  if (::close(file.fd) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) {
    ::unlink(candidate.c_str());  // ours, made a moment ago: no half copy stays behind
    return Failure{"Could not write " + display(candidate) + ": " + error};
  }
  reveal_in_explorer(candidate);
  return display(candidate);
}

std::variant<DroppedFile, Failure> read_dropped_file(const std::string& path) {
  // This comes before any file access, so a path that was not dropped learns nothing about whether
  // the file exists.
  if (!host::was_dropped(path)) return Failure{kNotDropped};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failure{append_errno("Could not read " + display(path))};
  if (!S_ISREG(st.st_mode)) return Failure{kNotAFile};
  // Refuses a large file before it is opened; the count after the read loop covers one that grows
  // later.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxDroppedBytes) return Failure{kTooLarge};

  // Non-blocking, so a pipe or device swapped in after the check cannot block the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Failure{append_errno("Could not read " + display(path))};
  // Checks the object that was really opened, since the path may have changed hands since stat,
  // and refreshes st_size for sizing the buffer.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure{kNotAFile};
  }
  // Read one byte past the limit, so a file that grew meanwhile is still refused.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(
      std::min<std::uintmax_t>(static_cast<std::uintmax_t>(st.st_size), kMaxDroppedBytes) + 1));
  std::size_t got = 0;
  while (true) {
    // A 10-byte file gets an 11-byte buffer: one read can fill 10, and the next returns 0 without
    // growing it. A full buffer means the file grew, so it doubles, up to the limit plus one; full
    // at that size, the file is too large and reading stops.
    if (got == bytes.size()) {
      if (bytes.size() > kMaxDroppedBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxDroppedBytes + 1));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      std::string error = append_errno("Could not read " + display(path));
      ::close(fd);
      return Failure{error};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxDroppedBytes) return Failure{kTooLarge};
  bytes.resize(got);

  std::string name = fs::path(path).filename().native();
  // A name that is not valid UTF-8 is replaced whole, unlike in display, which swaps only the bad
  // bytes.
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) name = "file";
  return DroppedFile{std::move(name), std::move(bytes)};
}

// ---- command wrappers ----

namespace {

// T is deduced from the body's variant, and to_json runs only on success. The failure's message is
// passed on unchanged.
template <class T, class ToJson>
host::CommandResult reply(std::variant<T, Failure> outcome, ToJson to_json) {
  if (auto* failure = std::get_if<Failure>(&outcome)) return host::CommandResult::failure(std::move(failure->message));
  return host::CommandResult::success(to_json(std::get<T>(outcome)));
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Gives reply a named converter for bodies that always have a path on success.
nlohmann::json text_value(const std::string& text) { return text; }

}  // namespace

// The page gets true once the file is written and false when the dialog gave no path.
host::CommandResult save_exported_file_command(host::App&, const commands::Args& args) {
  return reply(save_exported_file(args.text("defaultName"), args.text("contents")),
               [](bool written) { return nlohmann::json(written); });
}

host::CommandResult save_exported_bytes_command(host::App&, const commands::Args& args) {
  return reply(save_exported_bytes(args.text("defaultName"), args.bytes("contents")), optional_text);
}

host::CommandResult save_export_packet_command(host::App&, const commands::Args& args) {
  return reply(save_export_packet(args.text("folderName"), args.files("files")), optional_text);
}

host::CommandResult share_exported_bytes_command(host::App&, const commands::Args& args) {
  return reply(share_exported_bytes(args.text("defaultName"), args.bytes("contents")), text_value);
}

// The reply is the path really written, which the page cannot work out from the name it sent.
host::CommandResult save_beside_original_command(host::App&, const commands::Args& args) {
  return reply(save_beside_original(args.text("originalPath"), args.text("name"), args.bytes("contents")), text_value);
}

host::CommandResult read_dropped_file_command(host::App&, const commands::Args& args) {
  return reply(read_dropped_file(args.text("path")),
               [](const DroppedFile& file) { return commands::to_json(file); });
}

}  // namespace shell::exporting
