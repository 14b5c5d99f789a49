#pragma once
// Opening files, folders and web addresses with the user's default programs.

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Each returns an error sentence, or "" when the program was started.
  virtual std::string open_url(const std::string& url) = 0;
  virtual std::string open_path(const std::filesystem::path& path) = 0;
  virtual std::string reveal(const std::filesystem::path& path) = 0;
};

// The opener in use: the desktop's, unless a test put its own in place.
Opener& opener();
void set_opener(std::unique_ptr<Opener> replacement);

}  // namespace platform
