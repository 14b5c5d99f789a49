/*
 * Lists, reads, creates and replaces files, holding folders by descriptor so that a name is looked
 * up in the folder already opened. open_folder gives the descriptor that read_document_at and
 * save_replacing take, and make_missing_folders can run before it. Reading ends in read_regular
 * and new files start in create_fresh. An empty optional means failure from the listing and
 * reading functions, but no error to report from make_missing_folders and save_replacing.
 */
#include "library/study_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace library::study_fs {

namespace {

std::int64_t ms_of(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  // Nanoseconds are cut, not rounded: 2 s and 999,999,999 ns give 2000 + 999 = 2999.
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string error_text(int error) { return std::strerror(error); }

bool write_all(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the loop goes on with the rest: of 10 bytes, a
  // write of 6 leaves 4 for the next turn. Empty input succeeds without a write.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Removes whatever stands at `name` (a planted link included) and makes a new regular file
// there; never opens through a link.
std::variant<platform::UniqueFd, int> create_fresh(int folder_fd, const std::string& name) {
  // A missing name is no error. A folder at the name cannot be unlinked this way, so its errno
  // goes back and nothing is created.
  if (::unlinkat(folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  // O_EXCL makes the open fail if something appears at the name after the unlink, instead of
  // writing into it.
  const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  return platform::UniqueFd(fd);
}

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  auto opened = platform::open_without_links(folder, O_RDONLY | O_DIRECTORY);
  if (!std::holds_alternative<platform::UniqueFd>(opened)) return std::nullopt;
  // fdopendir takes the descriptor over and closedir closes it, so the UniqueFd must let go first;
  // if fdopendir fails, the descriptor is still ours to close.
  const int fd = std::get<platform::UniqueFd>(opened).release();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<FolderEntry> out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry removed since readdir named it fails here and is skipped; the listing goes on.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FolderEntry item{name, EntryKind::Other, ms_of(st.st_mtim), static_cast<std::uint64_t>(st.st_size)};
    if (S_ISLNK(st.st_mode)) item.kind = EntryKind::Link;
    else if (S_ISDIR(st.st_mode)) item.kind = EntryKind::Folder;
    else if (S_ISREG(st.st_mode)) item.kind = EntryKind::File;
    out.push_back(std::move(item));
  }
  ::closedir(dir);
  return out;
}

std::optional<std::string> read_regular(int fd) {
  struct stat st {};
  // The check is on the open descriptor, so the file judged is the file read even if the name is
  // replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Opened without blocking so that a pipe could not stall the open; reads block as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  // Only a starting capacity: the loop reads until read returns 0, so a file that changes size
  // meanwhile does not break it.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_regular_file(const fs::path& absolute) {
  auto opened = platform::open_without_links(absolute, O_RDONLY | O_NONBLOCK);
  if (!std::holds_alternative<platform::UniqueFd>(opened)) return std::nullopt;
  return read_regular(std::get<platform::UniqueFd>(opened).get());
}

std::variant<platform::UniqueFd, int> open_folder(int root_fd, const fs::path& relative) {
  return platform::open_beneath(root_fd, relative, O_RDONLY | O_DIRECTORY);
}

std::optional<std::string> make_missing_folders(int root_fd, const fs::path& relative) {
  // A duplicate, so that the walk can replace `current` while root_fd stays open for the caller.
  platform::UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) return error_text(errno);
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "/") continue;
    // Going up could leave the root, so the walk stops here; folders made for earlier parts
    // remain.
    if (name == "..") return std::nullopt;
    // An existing name is accepted whatever it is; the open below decides whether it is a folder.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return error_text(errno);
    const int next = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return std::nullopt;  // a link or a file stands there
    current = platform::UniqueFd(next);
  }
  return std::nullopt;
}

std::optional<std::string> read_document_at(int folder_fd, const std::string& name) {
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::UniqueFd file(fd);
  return read_regular(file.get());
}

std::optional<std::string> save_replacing(int folder_fd, const std::string& name, std::string_view contents) {
  const std::string temporary = name + std::string(kSavingSuffix);
  auto created = create_fresh(folder_fd, temporary);
  if (auto* error = std::get_if<int>(&created)) return "Could not save: " + error_text(*error);
  {
    platform::UniqueFd file = std::move(std::get<platform::UniqueFd>(created));
    // Flushed before the move, so the name never points at a file whose bytes are not on disk.
    // A half-written temporary file is removed: on a full disk it would only take more room.
    if (!write_all(file.get(), contents) || ::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
      // Kept now, since unlinkat can change errno.
      const int error = errno;
      ::unlinkat(folder_fd, temporary.c_str(), 0);
      return "Could not save: " + error_text(error);
    }
  }
  // Both names are in one folder, so the rename replaces the old document in a single step.
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    return "Could not save: " + error_text(error);
  }
  // The folder's entry for the name is what makes the move last through a power loss.
  ::fsync(folder_fd);
  return std::nullopt;
}

bool folder_is_writable(const fs::path& folder, const std::string& probe_name) {
  auto opened = platform::open_without_links(folder, O_PATH | O_DIRECTORY);
  if (!std::holds_alternative<platform::UniqueFd>(opened)) return false;
  const int dir = std::get<platform::UniqueFd>(opened).get();
  auto created = create_fresh(dir, probe_name);
  if (!std::holds_alternative<platform::UniqueFd>(created)) return false;
  // Creating the file is not proof enough: a full disk can still refuse the bytes.
  const bool written = write_all(std::get<platform::UniqueFd>(created).get(), "ok");
  ::unlinkat(dir, probe_name.c_str(), 0);
  return written;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  // A path that cannot be examined matches nothing, not even itself.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace library::study_fs
