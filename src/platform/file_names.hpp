#pragma once
// Safe file names for files the program writes under a name that came from a page, and
// names that exist nowhere yet in a folder ("name", "name (2)", ...).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <cstdint>

namespace platform {

// The longest file name the file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// One code point: itself (UTF-8) when it is a letter or digit of any script, a space, "-",
// "." or "_"; otherwise "-".
std::string export_name_char(char32_t c);

// A safe file name from a proposed one: other characters become "-", runs of "." become
// one, spaces and dots are trimmed from both ends, at most 200 characters are kept, and a
// name that ends empty or names a reserved device becomes "tessellon-export.bin". A name
// longer than kMaxNameBytes is shortened at a character boundary, from the end of its
// stem; its extension stays whole.
std::string export_file_name(std::string_view proposed);

// `stem`, `suffix` and `extension` joined, the stem shortened at a character boundary so
// that the whole fits in kMaxNameBytes. The extension (with its dot) is kept whole while
// a stem of at least one character fits beside it; otherwise the joined name is cut from
// its end.
std::string fit_file_name(std::string_view stem, std::string_view suffix, std::string_view extension);

// The n-th candidate for a file named `safe_name` (already safe): the name itself for 1,
// else the stem, " (n)" and the extension, fitted to kMaxNameBytes.
std::string numbered_file_name(std::string_view safe_name, std::uint64_t n);

// A new, empty file in `folder` under the first candidate of `safe_name` that exists
// nowhere yet, created exclusively: whatever exists under a name (a file, a folder, even a
// dangling link) is skipped, and a file made meanwhile by someone else is never written
// over.
// On failure (other than "exists"), `fd` is -1, `error` the errno and `path` the candidate
// that failed.
struct FreeFile {
  int fd = -1;
  int error = 0;
  std::filesystem::path path;
};
FreeFile create_free_file(const std::filesystem::path& folder, std::string_view safe_name);

}  // namespace platform
