/*
 * Replaces the program folder by the contents of a gzip tar archive held in memory. The archive is
 * first unpacked in full into a hidden sibling folder, and the installed program is not touched
 * until that has succeeded. Two renames then move the old folder aside and the new one into its
 * place. Errors travel up as sentences, with an empty text meaning success. The installer in use
 * is a shared object behind a mutex, made on first request.
 */
#include "platform/installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <span>
#include <system_error>

#include "platform/paths.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;
std::unique_ptr<Installer> g_installer;

// A relative path made only of plain names: nothing absolute, no "." or "..".
bool stays_inside(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  // Looks at whole path parts: "a..b/c" passes, while "a/../b" is refused although it would end up
  // inside.
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

std::string unpack(const std::string& archive_bytes, const fs::path& into) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  std::string problem;
  if (archive_read_open_memory(a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    // The text belongs to the archive object, so it is copied before the free.
    problem = std::string("The update archive could not be opened: ") + archive_error_string(a);
    archive_read_free(a);
    return problem;
  }
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  bool any = false;
  while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    while (name.starts_with("./")) name.erase(0, 2);
    // An entry for the root itself, such as "./", leaves nothing to create and does not count as
    // content.
    if (name.empty() || name == ".") continue;
    if (!stays_inside(name)) {
      problem = "The update archive holds an entry outside the program folder: " + name;
      break;
    }
    const fs::path target = into / fs::path(name).lexically_normal();
    const auto type = archive_entry_filetype(entry);
    std::error_code ec;
    if (type == AE_IFDIR) {
      fs::create_directories(target, ec);
      if (ec) problem = "The update could not create a folder: " + ec.message();
    } else if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
      fs::create_directories(target.parent_path(), ec);
      // Only the execute bits of the archive matter: 0700 becomes 0755 and 0640 becomes 0644,
      // before the process's umask applies.
      const int mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
      // O_EXCL makes a second entry of the same name an error instead of an overwrite. A failed
      // folder creation takes the same error path through -1.
      const int fd = ec ? -1 : ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd < 0) {
        problem = "The update could not write " + name + ".";
      } else {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = ARCHIVE_OK;
        while ((r = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
          // Blocks carry their own offset, because a sparse file skips its holes; writing them end
          // to end would shift the data.
          if (::lseek(fd, offset, SEEK_SET) < 0) {
            problem = "The update could not write " + name + ".";
            break;
          }
          auto err = write_all(fd, std::span(static_cast<const std::uint8_t*>(block), size));
          if (!err.empty()) {
            problem = "The update could not write " + name + ": " + err;
            break;
          }
        }
        if (problem.empty() && r != ARCHIVE_EOF)
          problem = std::string("The update archive is damaged: ") + archive_error_string(a);
        ::close(fd);
      }
    } else {
      problem = "The update archive holds an entry that is not a plain file or folder: " + name;
    }
    if (!problem.empty()) break;
    any = true;
  }
  // The loop also ends on a warning or an error, so anything but a clean end of archive counts as
  // damage.
  if (problem.empty() && status != ARCHIVE_EOF)
    problem = std::string("The update archive is damaged: ") + archive_error_string(a);
  if (problem.empty() && !any) problem = "The update archive is empty.";
  archive_read_free(a);
  return problem;
}

}  // namespace

std::string ArchiveInstaller::install(const fs::path& program_dir, const std::string& archive) {
  // "/opt/app/" has an empty last part, so its parent "/opt/app" is taken. Otherwise the sibling
  // folders below would be made inside the program folder.
  const fs::path dir = program_dir.lexically_normal().has_filename() ? program_dir.lexically_normal()
                                                                     : program_dir.lexically_normal().parent_path();
  const auto stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // Made in the same parent folder because a rename cannot cross file systems. For /opt/app and a
  // count of 42 the names are /opt/.app.update-42 and /opt/.app.old-42.
  const fs::path fresh = dir.parent_path() / ("." + dir.filename().string() + ".update-" + stamp);
  const fs::path old = dir.parent_path() / ("." + dir.filename().string() + ".old-" + stamp);
  std::error_code ec;
  fs::create_directory(fresh, ec);
  if (ec) return "The update could not be unpacked beside the program: " + ec.message();
  if (auto problem = unpack(archive, fresh); !problem.empty()) {
    fs::remove_all(fresh, ec);
    return problem;
  }
  // A folder cannot be renamed onto one that has contents, so the old one has to move away first.
  fs::rename(dir, old, ec);
  if (ec) {
    fs::remove_all(fresh, ec);
    return "The update could not replace the program folder: " + ec.message();
  }
  fs::rename(fresh, dir, ec);
  if (ec) {
    const std::string why = ec.message();
    // The rollback reports into its own code, which leaves the reason of the failed swap for the
    // message.
    std::error_code back;
    fs::rename(old, dir, back);
    fs::remove_all(fresh, back);
    return "The update could not replace the program folder: " + why;
  }
  // The running program keeps its open files; the old folder is no longer needed.
  fs::remove_all(old, ec);
  // Success even if parts of the old folder could not be deleted, as the new program is already in
  // place.
  return "";
}

Installer& installer() {
  std::lock_guard lock(g_mu);
  if (!g_installer) g_installer = std::make_unique<ArchiveInstaller>();
  return *g_installer;
}

void set_installer(std::unique_ptr<Installer> replacement) {
  // Destroys the previous installer, so no caller may still be using a reference to it. After a
  // null, the next installer() call makes the default again.
  std::lock_guard lock(g_mu);
  g_installer = std::move(replacement);
}

}  // namespace platform
