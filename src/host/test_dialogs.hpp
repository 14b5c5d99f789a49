#pragma once
// File dialogs answered from a script, for end-to-end tests in automation mode.
//
// TESSELLON_TEST_DIALOG_ANSWERS=<file> names the script: one answer per line, used in
// order, one line per dialog the program opens:
//   save <absolute path>     the save-file dialog chose this file
//   folder <absolute path>   the folder chooser chose this folder
//   open <absolute path>     the open-file dialog (a page's file input) chose this file
//   print <absolute path>    the print dialog printed to this PDF file
//   allow                    a question was answered "Allow"
//   cancel                   the dialog was cancelled (a question: "Don't allow")
// Blank lines are skipped. The script is read again at every dialog, so a test may append
// answers while the program runs. A dialog whose line is missing, of the other kind or not
// an absolute path is answered as cancelled.
//
// Every dialog is also recorded, one JSON object a line, in the log file given to the
// constructor: {"dialog":"save","proposed":<name>,"answer":<path or null>} or
// {"dialog":"folder","title":<title>,"answer":<path or null>} or
// {"dialog":"open","title":<title>,"answer":<path or null>} or
// {"dialog":"print","title":<page title>,"answer":<path or null>} or
// {"dialog":"allow","question":<question>,"answer":<true or false>}.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dialogs.hpp"

namespace host::test_dialogs {

class ScriptedDialogs : public platform::Dialogs {
 public:
  ScriptedDialogs(std::filesystem::path answers, std::filesystem::path log);
  std::optional<std::filesystem::path> save_file(const std::string& default_name) override;
  std::optional<std::filesystem::path> choose_folder(const std::string& title) override;
  std::optional<std::filesystem::path> open_file(const std::string& title) override;
  void print(platform::PrintJob& job, const std::string& title) override;
  bool allow(const std::string& question) override;

 private:
  std::optional<std::filesystem::path> answer(const std::string& kind, const std::string& label_key,
                                              const std::string& label);
  // The next line of the script (empty when there is none), counted as used.
  std::string next_line();
  void record(const std::string& kind, const std::string& label_key, const std::string& label,
              const nlohmann::ordered_json& answer);
  std::filesystem::path answers_;
  std::filesystem::path log_;
  std::mutex mu_;
  std::size_t used_ = 0;
};

// The scripted dialogs reading TESSELLON_TEST_DIALOG_ANSWERS (every dialog cancelled when
// it is not set), recording into `log`.
std::unique_ptr<platform::Dialogs> scripted_from_environment(const std::filesystem::path& log);

}  // namespace host::test_dialogs
