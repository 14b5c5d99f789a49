/*
 * Works out the program's folders from the environment, GLib and /proc, and writes files whole.
 * The atomic write builds on write_all: it fills a temporary sibling and renames it over the
 * target only once every byte has been accepted.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {

namespace fs = std::filesystem;

fs::path app_data_dir(const std::string& identifier) {
  // A variable set to an empty text counts as not set.
  if (const char* dir = std::getenv("TESSELLON_DATA_DIR"); dir != nullptr && *dir != '\0') {
    return fs::path(dir);
  }
  // A relative value is passed over, as the XDG rules ask for an absolute path.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / identifier;
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / ".local" / "share" / identifier;
}

fs::path download_dir() {
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return fs::path(dir);
  return fs::path(g_get_home_dir()) / "Downloads";
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

std::string write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One write may take only part: if 6 of 10 bytes go out, the next call starts at byte 6 with 4
    // left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string write_file_atomic(const fs::path& file, const std::string& contents) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return "Could not create the folder " + file.parent_path().string() + ": " + ec.message();
  fs::path tmp = file;
  // The process id keeps two running copies of the program from sharing a temporary file.
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "Could not write " + file.string() + ": " + std::strerror(errno);
  std::string err = write_all(fd, {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()});
  if (!err.empty()) {
    ::close(fd);
    fs::remove(tmp, ec);
    return "Could not write " + file.string() + ": " + err;
  }
  ::fsync(fd);
  ::close(fd);
  fs::rename(tmp, file, ec);
  if (ec) {
    // Copied first, because the removal below reuses ec.
    std::string err = ec.message();
    fs::remove(tmp, ec);
    return "Could not write " + file.string() + ": " + err;
  }
  return {};
}

}  // namespace platform
