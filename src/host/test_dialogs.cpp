/*
 * Answers file dialogs and permission questions from a text script and appends each one, with its
 * answer, to a JSON log. The four path dialogs share answer(), while allow() does its own
 * matching; both hold the mutex while next_line() takes a script line and record() logs the
 * result. The place in the script is a count of lines used, so lines already used must stay in the
 * file while the program runs.
 */
#include "host/test_dialogs.hpp"

#include <cstdlib>
#include <fstream>
#include <vector>

namespace host::test_dialogs {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> script_lines(const fs::path& file) {
  std::vector<std::string> lines;
  if (file.empty()) return lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // With CRLF line ends the line would arrive as "allow\r" and fail the exact comparison in
    // allow().
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

ScriptedDialogs::ScriptedDialogs(fs::path answers, fs::path log) : answers_(std::move(answers)), log_(std::move(log)) {}

std::optional<fs::path> ScriptedDialogs::save_file(const std::string& default_name) {
  return answer("save", "proposed", default_name);
}

std::optional<fs::path> ScriptedDialogs::choose_folder(const std::string& title) {
  return answer("folder", "title", title);
}

std::optional<fs::path> ScriptedDialogs::open_file(const std::string& title) { return answer("open", "title", title); }

void ScriptedDialogs::print(platform::PrintJob& job, const std::string& title) {
  if (auto file = answer("print", "title", title)) job.print_to_pdf(*file);
}

std::string ScriptedDialogs::next_line() {
  const auto lines = script_lines(answers_);
  std::string line = used_ < lines.size() ? lines[used_] : std::string();
  // Counted even when the script has run out: after one dialog on an empty script used_ is 1, so
  // the line appended first, at index 0, is passed over and the second one answers the next
  // dialog.
  ++used_;
  return line;
}

void ScriptedDialogs::record(const std::string& kind, const std::string& label_key, const std::string& label,
                             const nlohmann::ordered_json& answer) {
  if (log_.empty()) return;
  nlohmann::ordered_json entry;
  entry["dialog"] = kind;
  entry[label_key] = label;
  entry["answer"] = answer;
  std::ofstream(log_, std::ios::app) << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

std::optional<fs::path> ScriptedDialogs::answer(const std::string& kind, const std::string& label_key,
                                                const std::string& label) {
  // Taking the line and logging it under one lock keeps the log in the script's order.
  std::lock_guard lock(mu_);
  const std::string line = next_line();
  std::optional<fs::path> chosen;
  const std::string prefix = kind + " ";
  // The line is already used up here, so one of another kind cancels this dialog and is not kept
  // for a later one.
  if (line.rfind(prefix, 0) == 0) {
    fs::path path = line.substr(prefix.size());
    if (path.is_absolute()) chosen = std::move(path);
  }
  record(kind, label_key, label, chosen ? nlohmann::ordered_json(chosen->string()) : nlohmann::ordered_json(nullptr));
  return chosen;
}

bool ScriptedDialogs::allow(const std::string& question) {
  std::lock_guard lock(mu_);
  const bool allowed = next_line() == "allow";
  record("allow", "question", question, allowed);
  return allowed;
}

std::unique_ptr<platform::Dialogs> scripted_from_environment(const fs::path& log) {
  const char* file = std::getenv("TESSELLON_TEST_DIALOG_ANSWERS");
  return std::make_unique<ScriptedDialogs>(file != nullptr ? fs::path(file) : fs::path(), log);
}

}  // namespace host::test_dialogs
