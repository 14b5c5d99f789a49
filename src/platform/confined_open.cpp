/*
 * Opens paths relative to a folder descriptor while refusing links and climbs out of that folder.
 * An absolute path is handled as a path beneath "/", so both public functions meet in
 * open_beneath. That one asks the kernel to check the whole path in a single openat2 call and
 * walks it folder by folder only when the call itself is unavailable.
 */
#include "platform/confined_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

int openat2_call(int dir, const char* path, int flags, int mode, unsigned long long resolve) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  // The kernel refuses a mode without O_CREAT or O_TMPFILE.
  how.mode = (flags & O_CREAT) != 0 ? static_cast<unsigned long long>(mode) : 0;
  how.resolve = resolve;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// openat2 is missing on old kernels and may be filtered by a sandbox.
bool openat2_refused(int error) { return error == ENOSYS || error == EPERM || error == E2BIG; }

std::variant<UniqueFd, int> open_by_components(int dir, const std::vector<std::string>& parts, int flags, int mode) {
  // A duplicate, because current closes what it holds and dir belongs to the caller.
  UniqueFd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!current) return errno;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // O_NOFOLLOW does not stop "..", so it is turned away by hand, even where it would stay
    // inside, as in "a/../b".
    if (parts[i] == "..") return EXDEV;
    // Folders on the way are opened with O_PATH, which needs no read permission on them; the
    // caller's flags apply to the last part alone.
    const int step_flags = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = ::openat(current.get(), parts[i].c_str(), step_flags, mode);
    if (fd < 0) {
      // O_PATH|O_NOFOLLOW on a link opens the link itself and O_DIRECTORY then fails with
      // ENOTDIR; tell the caller that a link stood there.
      return errno == ENOTDIR && !last ? ELOOP : errno;
    }
    // The assignment closes the previous folder, so the walk holds one descriptor of its own
    // between steps.
    current = UniqueFd(fd);
  }
  if (parts.empty()) {
    const int fd = ::openat(dir, ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    return UniqueFd(fd);
  }
  return current;
}

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    // A trailing slash yields an empty last part: "a/b/" becomes "a" and "b".
    if (text.empty() || text == "." || text == "/") continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

std::variant<UniqueFd, int> open_without_links(const std::filesystem::path& absolute, int flags, int mode) {
  UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return errno;
  return open_beneath(top.get(), absolute.relative_path(), flags, mode);
}

std::variant<UniqueFd, int> open_beneath(int dir, const std::filesystem::path& relative, int flags, int mode) {
  const std::vector<std::string> parts = components(relative);
  // Starting from "." keeps the path relative and never empty: no parts give ".", while "a" and
  // "b" give "./a/b".
  std::string joined(".");
  for (const auto& part : parts) joined.append("/").append(part);
  const int fd = openat2_call(dir, joined.c_str(), flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  if (fd >= 0) return UniqueFd(fd);
  // A refusal because of a link or a climb out is final; the walk is tried only for errors that
  // can mean openat2 itself was not usable.
  if (!openat2_refused(errno)) return errno;
  return open_by_components(dir, parts, flags, mode);
}

}  // namespace platform
