/*
 * Looks for key markers in text, and applies the same search to the start of a file, read into
 * memory through a descriptor that must prove to be a regular file.
 */
#include "workspace/key_content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace workspace {

bool holds_private_key(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  for (auto at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
    // The label runs to the next five dashes on the same line.
    const std::size_t label_at = at + kBegin.size();
    const auto close = text.find("-----", label_at);
    if (close == std::string_view::npos) break;
    const std::string_view label = text.substr(label_at, close - label_at);
    // A rejected label does not end the search: the loop resumes one byte past this marker, so a
    // real block further on is still found. The length limit keeps distant dashes from closing a
    // label.
    if (label.find('\n') != std::string_view::npos || label.size() > 64) continue;
    if (label.find("PRIVATE KEY") != std::string_view::npos) return true;
  }
  return text.find("PuTTY-User-Key-File-") != std::string_view::npos;
}

bool file_holds_private_key(const std::filesystem::path& file) {
  // Non-blocking: a FIFO would otherwise wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string text;
  char buffer[65536];
  while (text.size() < kKeyScanBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here, and whatever was read before is still searched.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return holds_private_key(text);
}

}  // namespace workspace
