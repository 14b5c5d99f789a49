#pragma once
// Programs a project's own files can make a harmless-looking line run: git's repository
// settings (a file-system monitor, hooks, clean and smudge filters, text converters, an
// external diff, merge drivers, an editor, a signing program) and yarn's `yarnPath`. A line
// that runs without asking runs with what can be switched off switched off through the
// environment, and asks first when the project names a program that cannot be.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workspace {

using GitSetting = std::pair<std::string, std::string>;  // key, value

struct GitSettingsJudgement {
  std::vector<GitSetting> overrides;  // besides the fixed ones
  std::optional<std::string> asks;    // the reason the line asks first
};

// Settings every unasked run carries: no file-system monitor, no hooks, no signing.
std::vector<GitSetting> fixed_git_overrides();

// Judges the output of `git config --list --null --show-scope` run in the project: only the
// project's own settings (scopes "local" and "worktree", with what they include) count; the
// learner's own (global, system) are theirs to keep.
GitSettingsJudgement judge_git_settings(std::string_view listing);

// The reason a git line asks first when git keeps the project's history outside the folder
// (`git_dir` as `git rev-parse --absolute-git-dir` printed it), otherwise nothing.
std::optional<std::string> git_dir_outside(const std::filesystem::path& root, std::string_view git_dir);

// This program's environment `base` (NAME=value entries) with git's configuration passed as
// GIT_CONFIG_COUNT/KEY/VALUE (replacing any the program had), and editors and pager that do
// nothing.
std::vector<std::string> guarded_environment(const std::vector<std::string>& base, const std::vector<GitSetting>& settings);

// The reason a yarn line asks first when `.yarnrc.yml` (`yarnPath`) or `.yarnrc` (`yarn-path`)
// in the folder or a folder above it names a program for yarn to run.
std::optional<std::string> yarn_path_setting(const std::filesystem::path& root);

}  // namespace workspace
