#pragma once
// Downloads a page starts. Only a file the program's own page made itself (a blob: or
// data: link) is saved, into the user's download folder under a safe name that replaces
// no file ("name", "name (2)", ...); every other download is refused.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace host::downloads {

// Whether the download of `source_uri`, started from the page at `page_uri`, may go ahead.
// `own_origin` is the origin of the program's pages ("tessellon://localhost").
bool accepted(std::string_view source_uri, std::string_view page_uri, std::string_view own_origin);

// Creates the file the download will fill: `folder` (created when missing) / the safe form
// of `suggested_name`, numbered when that name is taken. The path, or an error sentence.
std::variant<std::filesystem::path, std::string> reserve(const std::filesystem::path& folder,
                                                         std::string_view suggested_name);

}  // namespace host::downloads
