#pragma once
// The study folder: the root the learner chose, study documents as ".tesdoc" files below it
// (listed, read, created, saved, renamed, deleted), their earlier states in the version table,
// and the move of documents from the old database table into files. Every path the page
// sends is relative to the root and confined to it before a file is touched.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "library/outcome.hpp"

namespace library {

struct StudyFileInfo {
  std::string path;
  std::string name;
  std::int64_t words = 0;
  std::int64_t draftedWords = 0;
  std::int64_t updatedAt = 0;
  std::uint64_t bytes = 0;
};

struct StudyVersionInfo {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::int64_t words = 0;
};

nlohmann::ordered_json to_json(const StudyFileInfo& info);
nlohmann::ordered_json to_json(const StudyVersionInfo& info);

inline constexpr std::size_t kMaxStudyDocumentBytes = 8'000'000;
inline constexpr int kKeptVersions = 300;
inline constexpr const char* kNoStudyRoot = "Choose a folder for your documents first.";
inline constexpr const char* kNotStudyDocument = "Only .tesdoc study documents can be used here.";

using StudyClock = std::function<std::int64_t()>;

// The stored root when it still names a folder; nothing otherwise (a database error or a
// poisoned lock included).
std::optional<std::filesystem::path> load_study_root(host::AppDb& db);

// A safe file name from a document title.
std::string study_file_name(std::string_view title);

// `name` when nothing stands at folder/name (a dangling link counts as taken), else the first
// free "{stem} {n}.tesdoc".
std::string unique_study_file_name(const std::filesystem::path& folder, std::string_view name,
                                   const StudyClock& clock);

// `words` and `draftedWords` of a document's text: whole numbers that fit 64 bits, else 0.
std::pair<std::int64_t, std::int64_t> read_word_counts(std::string_view text);

// The commands' bodies.
Outcome<std::string> set_study_root(host::AppDb& db, std::string_view path);
Outcome<std::vector<StudyFileInfo>> list_study_files(host::AppDb& db);
Outcome<std::string> read_study_file(host::AppDb& db, std::string_view path);
Outcome<std::string> create_study_file(host::AppDb& db, std::string_view name, std::string_view contents,
                                       const StudyClock& clock);
// Before the file is replaced: a file marked read-only is not replaced (the save fails), and
// a file changed on disk since this program last read or wrote it keeps that content as a
// version first, with `changed_outside` set.
Outcome<std::int64_t> write_study_file(host::AppDb& db, std::string_view path, std::string_view contents,
                                       bool snapshot, const StudyClock& clock, bool* changed_outside = nullptr);
Outcome<std::string> rename_study_file(host::AppDb& db, std::string_view path, std::string_view name,
                                       const StudyClock& clock);
std::optional<std::string> delete_study_file(host::AppDb& db, std::string_view path);
Outcome<std::vector<StudyVersionInfo>> list_study_versions(host::AppDb& db, std::string_view id);
Outcome<std::string> read_study_version(host::AppDb& db, std::int64_t version_id);
Outcome<std::uint64_t> migrate_documents_to_folder(host::AppDb& db, const StudyClock& clock);

// Commands.
host::CommandResult get_study_root_command(host::App& app, const commands::Args& args);
host::CommandResult set_study_root_command(host::App& app, const commands::Args& args);
host::CommandResult list_study_files_command(host::App& app, const commands::Args& args);
host::CommandResult read_study_file_command(host::App& app, const commands::Args& args);
host::CommandResult create_study_file_command(host::App& app, const commands::Args& args);
host::CommandResult write_study_file_command(host::App& app, const commands::Args& args);
host::CommandResult rename_study_file_command(host::App& app, const commands::Args& args);
host::CommandResult delete_study_file_command(host::App& app, const commands::Args& args);
host::CommandResult list_study_versions_command(host::App& app, const commands::Args& args);
host::CommandResult read_study_version_command(host::App& app, const commands::Args& args);
host::CommandResult migrate_documents_to_folder_command(host::App& app, const commands::Args& args);

}  // namespace library
