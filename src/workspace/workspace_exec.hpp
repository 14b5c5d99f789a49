#pragma once
// Acting in the open workspace folder while Developer Mode is on: running one command line
// in a shell and saving one file, each behind the tier switch and recorded in the audit log;
// and reading one file's text.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "host/database.hpp"
#include "workspace/devmode.hpp"
#include "workspace/permission.hpp"

namespace workspace {

// The note after a stream that was cut.
inline constexpr const char* kTruncationNote =
    "\n\xE2\x80\xA6 output truncated; it was longer than this window shows \xE2\x80\xA6";

// The runner's limits; the program uses the defaults, tests shorter ones.
struct RunLimits {
  std::size_t kept_bytes = 100000;  // per stream
  std::chrono::milliseconds time_limit{120000};
  std::chrono::milliseconds poll_pause{25};
};

enum class TierAction { Act, NeedsApproval, Refused };
// What a tier calls for: `confirmed` is the user's approval of this exact request.
TierAction tier_switch(Tier tier, bool confirmed, bool auto_apply);

// Reads a pipe to its end (or until `deadline`), keeping at most `kept_bytes` and discarding
// the rest so the writer never blocks. Invalid UTF-8 becomes U+FFFD; the truncation note
// follows when more was written than kept.
std::string read_pipe_capped(int fd, std::size_t kept_bytes, std::chrono::steady_clock::time_point deadline);

struct ShellRun {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int> exit_code;  // nothing after a time-out
  bool timed_out = false;
};
// Runs `line` with /bin/sh in `folder`. When the shell ends, or the time limit passes, its
// whole process group is killed, so nothing it started outlives the run. The error is
// "Could not start the command: …" or the system's text when polling fails.
// `environment` (NAME=value entries) replaces this program's own when given.
std::variant<ShellRun, std::string> run_shell_line(const std::string& line, const std::filesystem::path& folder,
                                                   const RunLimits& limits,
                                                   const std::optional<std::vector<std::string>>& environment = {});

// What the real folder says about a line the classifier judged: its paths by where they lead,
// and the programs the project's git and yarn settings name. Raises `verdict` where they call
// for it and gives the environment for a run that is not asked about (git's repository
// programs switched off).
std::vector<std::string> guard_line(const std::filesystem::path& root, const std::string& line, LineVerdict& verdict);

// The bodies of run_command and write_workspace_file with the states at hand. With an
// `asking_window` (the page's calls), `confirmed` counts only when this program asked that
// window about this exact request shortly before (see approvals.hpp), and every "needs
// approval" reply leaves such a question open; without one (the program's own callers) the
// flag is taken as given. `folder`, when given, is the folder the save is meant for: a save
// for any other folder than the open one is refused.
host::CommandResult run_command(DevMode& dev, host::AppDb& db, const std::string& command, bool confirmed,
                                const RunLimits& limits = {},
                                const std::optional<std::string>& asking_window = std::nullopt);
host::CommandResult write_workspace_file(DevMode& dev, host::AppDb& db, const std::string& path,
                                         const std::string& content, bool confirmed,
                                         const std::optional<std::string>& folder = std::nullopt,
                                         const std::optional<std::string>& asking_window = std::nullopt);
// Reads one file's text; `limit` is the cut (2,000,000 in the program).
host::CommandResult read_workspace_file(DevMode& dev, host::AppDb& db, const std::string& path,
                                        std::uint64_t limit = 2000000);

host::CommandResult run_command_command(host::App& app, const commands::Args& args);
host::CommandResult write_workspace_file_command(host::App& app, const commands::Args& args);
host::CommandResult read_workspace_file_command(host::App& app, const commands::Args& args);

}  // namespace workspace
