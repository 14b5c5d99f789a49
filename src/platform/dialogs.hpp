#pragma once
// The desktop's modal file dialogs: choosing where to save a file, choosing a file to open
// and choosing a folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The save-file dialog, proposing `default_name` as it is given; an existing file is
  // replaced only after the user confirmed it. Nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> save_file(const std::string& default_name) = 0;
  // The folder chooser under `title`. Nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> choose_folder(const std::string& title) = 0;
  // The open-file dialog under `title` (a page's file input). Nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> open_file(const std::string& title) = 0;
};

// The dialogs in use: the window system's (host/gtk/dialogs.cpp), unless a test put its
// own in place. Either call is safe from any thread; the window system's dialogs must be
// called off the UI thread (they wait for the user's answer).
Dialogs& dialogs();
void set_dialogs(std::unique_ptr<Dialogs> replacement);

}  // namespace platform
