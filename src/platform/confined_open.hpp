#pragma once
// Opening files inside a folder so that no symbolic link met on the way is followed: what a
// path check approved is what gets opened, even when the tree changes in between.

#include <filesystem>
#include <utility>
#include <variant>

namespace platform {

// An open descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens an absolute path with no link allowed on the way (the last component included).
// The error is errno: ELOOP when a link stands anywhere on the path.
std::variant<UniqueFd, int> open_without_links(const std::filesystem::path& absolute, int flags, int mode = 0);

// Opens `relative` beneath the folder `dir` (openat2 with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS,
// or one component at a time with O_NOFOLLOW where openat2 is refused). An empty path opens
// `dir` itself again. The error is errno: ELOOP or EXDEV when a link or a climb out stands on
// the way.
std::variant<UniqueFd, int> open_beneath(int dir, const std::filesystem::path& relative, int flags, int mode = 0);

}  // namespace platform
