#pragma once
// Confining a path the page or the user names to a folder (the workspace folder, or the study
// folder): lexically first, then after the file system has resolved links, and finally by
// opening the approved target relative to the folder without following any link, so a tree
// that changes between the check and the open cannot lead outside.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "platform/confined_open.hpp"

namespace workspace {

namespace fs = std::filesystem;

// A path as UTF-8 text; bytes that are not UTF-8 read as U+FFFD.
std::string lossy_text(const fs::path& path);

// True when `candidate` is `root` or lies under it, compared component by component and
// case-sensitively, as this platform's file systems name files.
bool path_is_within(const fs::path& root, const fs::path& candidate);

// The canonical path of an existing file or folder inside `root`, or the refusal sentence.
std::variant<fs::path, std::string> resolve_in_workspace(const fs::path& root, std::string_view path);

// The canonical folder a file would be saved into, joined with its final name (a link at the
// final name is not followed here), or the refusal sentence.
std::variant<fs::path, std::string> resolve_new_in_workspace(const fs::path& root, std::string_view path);

// The root opened with no link on the way; a failure reads "The workspace folder is no longer
// readable.".
std::variant<platform::UniqueFd, std::string> open_root(const fs::path& root);

// An existing file or folder inside `root` (the canonical path of the open folder), opened with
// `flags` after the checks of resolve_in_workspace. `relative` is the target's path below the
// root.
struct ConfinedFile {
  platform::UniqueFd fd;
  fs::path target;
  fs::path relative;
};
std::variant<ConfinedFile, std::string> open_in_workspace(const fs::path& root, std::string_view path, int flags);

// The file at `path` opened for writing after the checks of resolve_new_in_workspace: created
// when missing, never through a link and only when it is an ordinary file. Not yet truncated.
std::variant<ConfinedFile, std::string> open_new_in_workspace(const fs::path& root, std::string_view path);

}  // namespace workspace
