#pragma once
// The desktop's modal dialogs: choosing where to save a file, choosing a file to open,
// choosing a folder, printing a page, and asking the user to allow something.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A page's request to print itself, as the print dialog sees it.
class PrintJob {
 public:
  virtual ~PrintJob() = default;
  // The window system's print dialog over the page's window; prints when the user confirms.
  virtual void run_dialog() = 0;
  // Prints to `file` as PDF without asking.
  virtual void print_to_pdf(const std::filesystem::path& file) = 0;
};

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
  // The print dialog for `job`, from the page titled `title`. UI thread only; printing
  // goes on after it returns.
  virtual void print(PrintJob& job, const std::string& title) = 0;
  // The question with the buttons "Allow" and "Don't allow"; true for "Allow". Closing it
  // answers "Don't allow", and dialogs that cannot ask refuse.
  virtual bool allow(const std::string& question) {
    (void)question;
    return false;
  }
};

// The dialogs in use: the window system's (host/gtk/dialogs.cpp), unless a test put its
// own in place. save_file and choose_folder are safe from any thread; the window system's dialogs must be
// called off the UI thread (they wait for the user's answer).
Dialogs& dialogs();
void set_dialogs(std::unique_ptr<Dialogs> replacement);

}  // namespace platform
