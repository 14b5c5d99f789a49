/*
 * Decides by origin whether a page's download may proceed, and claims a file name on disk for it.
 */
#include "host/downloads.hpp"

#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/file_names.hpp"

namespace host::downloads {

namespace {

bool starts_with_origin(std::string_view uri, std::string_view origin) {
  return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

}  // namespace

bool accepted(std::string_view source_uri, std::string_view page_uri, std::string_view own_origin) {
  if (!starts_with_origin(page_uri, own_origin)) return false;
  // A data: link carries its content and names no origin, so the page check above decides alone.
  if (source_uri.starts_with("data:")) return true;
  // A blob URL carries the origin of the page that made it.
  return source_uri.starts_with("blob:") && starts_with_origin(source_uri.substr(5), own_origin);
}

std::variant<std::filesystem::path, std::string> reserve(const std::filesystem::path& folder,
                                                         std::string_view suggested_name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "Could not create the folder " + folder.string() + ": " + ec.message();
  auto file = platform::create_free_file(folder, platform::export_file_name(suggested_name));
  if (file.fd < 0) return "Could not write " + file.path.string() + ": " + std::strerror(file.error);
  ::close(file.fd);
  // Only the descriptor is closed; the created file stays and holds the name.
  return file.path;
}

}  // namespace host::downloads
