#pragma once
// Finding and choosing a workspace folder: listing the open folder's entries, walking the
// machine's folders to pick one, and the list of recently opened projects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"

namespace workspace {

// Records (or refreshes) a folder just opened; the error is the database's text.
std::optional<std::string> record_recent_workspace(host::AppDb& db, const std::filesystem::path& folder);

host::CommandResult list_workspace_dir_command(host::App& app, const commands::Args& args);
host::CommandResult browse_folders_command(host::App& app, const commands::Args& args);
host::CommandResult list_recent_projects_command(host::App& app, const commands::Args& args);
host::CommandResult forget_recent_project_command(host::App& app, const commands::Args& args);

}  // namespace workspace
