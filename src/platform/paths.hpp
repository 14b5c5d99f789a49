#pragma once
// Where the program keeps its files.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// The application-data folder: TESSELLON_DATA_DIR when set, else
// $XDG_DATA_HOME (default ~/.local/share) / <identifier>. Not created here.
std::filesystem::path app_data_dir(const std::string& identifier);

// The user's download folder: the desktop's own (XDG_DOWNLOAD_DIR), else ~/Downloads.
// Not created here.
std::filesystem::path download_dir();

// The folder of the running executable (documents and extras lie beside it).
std::filesystem::path executable_dir();

// Writes every byte to the descriptor, retrying interrupted writes; the error text or "".
std::string write_all(int fd, std::span<const std::uint8_t> bytes);

// Writes a file through a temporary sibling and a rename, so a crash never leaves half a file.
// Returns an error sentence, or an empty text on success.
std::string write_file_atomic(const std::filesystem::path& file, const std::string& contents);

}  // namespace platform
