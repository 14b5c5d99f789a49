#pragma once
// Installing a downloaded release: a gzip tar archive of the whole program folder, unpacked
// beside that folder and swapped in by renames. A failure at any step leaves the installed
// program as it was.

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class Installer {
 public:
  virtual ~Installer() = default;
  // Replaces the folder's contents by the archive's; an error sentence, or "" on success.
  virtual std::string install(const std::filesystem::path& program_dir, const std::string& archive) = 0;
};

// Unpacks with libarchive; refuses entries that would land outside the folder (absolute
// paths, "..", links) and anything but plain files and folders.
class ArchiveInstaller final : public Installer {
 public:
  std::string install(const std::filesystem::path& program_dir, const std::string& archive) override;
};

// The installer in use: the archive installer, unless a test put its own in place.
Installer& installer();
void set_installer(std::unique_ptr<Installer> replacement);

}  // namespace platform
