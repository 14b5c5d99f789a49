#pragma once
// The study folder's file operations on this platform: links are symbolic links and are
// never followed at our own names, only regular files are read (a named pipe would stall the
// command thread), and a document is replaced through a flushed temporary file so a crash or
// power loss leaves either the old or the new document.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/confined_open.hpp"

namespace library::study_fs {

namespace fs = std::filesystem;

// The extension of every study document, and of the temporary file a save writes first.
inline constexpr std::string_view kDocumentExtension = ".tesdoc";
inline constexpr std::string_view kSavingSuffix = ".saving";

enum class EntryKind { Link, Folder, File, Other };

// One entry of a folder listing, as the listing reports it (links not followed).
struct FolderEntry {
  std::string name;  // the name's bytes
  EntryKind kind = EntryKind::Other;
  std::int64_t updated_ms = 0;  // last-write time; 0 before the epoch
  std::uint64_t bytes = 0;
};

// The folder's entries; nothing when it cannot be opened. Entries that cannot be read are
// left out.
std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder);

// The whole content of the file open at `fd`, only when it is a regular file.
std::optional<std::string> read_regular(int fd);

// The whole content of a regular file at an absolute path reached with no link on the way.
std::optional<std::string> read_regular_file(const fs::path& absolute);

// The folder `relative` below the open root, opened with no link on the way; the error is
// errno.
std::variant<platform::UniqueFd, int> open_folder(int root_fd, const fs::path& relative);

// Creates the folders of `relative` below the open root that are missing. Stops quietly at a
// link or something that is not a folder (the confinement that follows refuses it); the
// error is the system's text for a folder that could not be made.
std::optional<std::string> make_missing_folders(int root_fd, const fs::path& relative);

// The regular file `name` in the open folder, with no link followed at the name; nothing when
// it is missing, a link, not a regular file or unreadable.
std::optional<std::string> read_document_at(int folder_fd, const std::string& name);

// Replaces `name` in the open folder by `contents`: written to "<name>.saving" (made new,
// whatever stood there removed first), flushed, moved over the name (a link there is
// replaced, never followed) and the folder flushed. The error is "Could not save: {}".
std::optional<std::string> save_replacing(int folder_fd, const std::string& name, std::string_view contents);

// Writes "ok" to a probe file made new in the folder and removes it again; false when the
// folder cannot be written to.
bool folder_is_writable(const fs::path& folder, const std::string& probe_name);

// Whether both paths name the same file (device and inode), links followed.
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace library::study_fs
