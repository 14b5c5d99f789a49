/*
 * Works out which programs a project's own configuration could start when git or yarn runs there,
 * and builds the environment that switches off those that can be. judge_git_settings works on text
 * alone: it splits a settings listing into overrides and at most one reason to ask.
 * guarded_environment turns one list of overrides into numbered variables, so the caller has to
 * join the fixed and the judged ones first. The two folder checks do touch the file system:
 * git_dir_outside resolves the path git printed, and yarn_path_setting reads files upwards from
 * the folder.
 */
#include "workspace/project_programs.hpp"

#include <fstream>
#include <iterator>

#include "workspace/confinement.hpp"

namespace workspace {

namespace {

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// rather than being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "section.sub.name" with the variable name `name` and section `section` (git compares the
// section and the name case-insensitively; the subsection as written).
struct Key {
  std::string section, sub, name;
};
// Cuts at the first and the last dot, because a subsection may hold dots itself:
// "diff.a.b.Command" gives section "diff", subsection "a.b" and name "command". With a single dot
// both positions are equal and the subsection stays empty.
Key split_key(std::string_view key) {
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (first == std::string_view::npos) return {lower(key), "", ""};
  Key k{lower(key.substr(0, first)), "", lower(key.substr(last + 1))};
  if (last > first) k.sub = std::string(key.substr(first + 1, last - first - 1));
  return k;
}

// Settings of the project that name a program which the environment cannot switch off.
bool names_unswitchable_program(const Key& k, std::string_view value) {
  // The same section holds different settings with and without a subsection (diff.external, but
  // diff.NAME.command), so each form has its own list.
  if (k.sub.empty()) {
    if (k.section == "core")
      return k.name == "sshcommand" || k.name == "gitproxy" || k.name == "askpass" ||
             k.name == "alternaterefscommand" || k.name == "worktree";
    if (k.section == "diff") return k.name == "external";
    if (k.section == "gpg") return k.name == "program";
    if (k.section == "credential") return k.name == "helper";
    if (k.section == "uploadpack") return k.name == "packobjectshook";
    if (k.section == "interactive") return k.name == "difffilter";
    return false;
  }
  if (k.section == "diff") return k.name == "command";
  if (k.section == "merge") return k.name == "driver";
  if (k.section == "gpg") return k.name == "program";
  if (k.section == "credential") return k.name == "helper";
  if (k.section == "remote") return k.name == "uploadpack" || k.name == "receivepack" || k.name == "vcs";
  // The one rule that needs the value: git runs a submodule's update setting as a command only
  // when it starts with "!", while values such as "rebase" pick a built-in method.
  if (k.section == "submodule") return k.name == "update" && starts_with(value, "!");
  return false;
}

}  // namespace

std::vector<GitSetting> fixed_git_overrides() {
  return {{"core.fsmonitor", "false"},    {"core.hooksPath", "/dev/null"}, {"commit.gpgSign", "false"},
          {"tag.gpgSign", "false"},       {"log.showSignature", "false"}, {"push.gpgSign", "false"}};
}

GitSettingsJudgement judge_git_settings(std::string_view listing) {
  GitSettingsJudgement judged;
  std::vector<std::string> filters, converters;
  // Entries: scope NUL key LF value NUL.
  std::size_t at = 0;
  // Each pass takes two NUL-ended fields. For "local", NUL, "core.bare", LF, "false", NUL, the
  // scope ends at 5, the entry covers 6 to 20 and the next pass starts at 22. A last entry without
  // its NUL runs to the end of the listing; a scope without one ends the loop.
  while (at < listing.size()) {
    const auto scope_end = listing.find('\0', at);
    if (scope_end == std::string_view::npos) break;
    const std::string_view scope = listing.substr(at, scope_end - at);
    const auto entry_end = listing.find('\0', scope_end + 1);
    const std::string_view entry =
        listing.substr(scope_end + 1, (entry_end == std::string_view::npos ? listing.size() : entry_end) - scope_end - 1);
    // Moves on before the scope test below, whose `continue` would otherwise read the same entry
    // forever.
    at = entry_end == std::string_view::npos ? listing.size() : entry_end + 1;
    if (scope != "local" && scope != "worktree") continue;
    const auto newline = entry.find('\n');
    const std::string_view key = entry.substr(0, newline);
    // A key written without "=" is listed without a line feed: the whole entry is then the key and
    // the value is empty.
    const std::string_view value = newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1);
    const Key k = split_key(key);
    if (k.section == "filter" && !k.sub.empty() && (k.name == "clean" || k.name == "smudge" || k.name == "process")) {
      filters.push_back(k.sub);
    } else if (k.section == "diff" && !k.sub.empty() && k.name == "textconv") {
      converters.push_back(k.sub);
    } else if (!judged.asks && names_unswitchable_program(k, value)) {
      // Only the first such key is reported, but the loop runs on, since filters and converters
      // further down still need their overrides.
      judged.asks = "This project's git settings name a program (`" + std::string(key) +
                    "`) that git may run for this line.";
    }
  }
  // An empty filter command is no filter: the file passes through as it is.
  for (const auto& name : filters)
    for (const char* part : {".clean", ".smudge", ".process"}) judged.overrides.push_back({"filter." + name + part, ""});
  // With `required` left on, git would treat the emptied filter as a failure. A driver that sets
  // both clean and smudge is in the list twice, which only repeats the same overrides.
  for (const auto& name : filters) judged.overrides.push_back({"filter." + name + ".required", "false"});
  // A text converter cannot be unset, only replaced: `cat` shows the file as it is.
  for (const auto& name : converters) judged.overrides.push_back({"diff." + name + ".textconv", "cat"});
  return judged;
}

std::optional<std::string> git_dir_outside(const std::filesystem::path& root, std::string_view git_dir) {
  std::string_view dir = git_dir;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.remove_suffix(1);
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  // Resolves links in the part of the path that exists, so a git folder reached through a link is
  // judged by its real place. An error here falls through to the reason to ask; `root` is compared
  // as given.
  const auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(std::string(dir)), ec);
  if (!ec && path_is_within(root, canonical)) return std::nullopt;
  return "Git keeps this project's history in " + std::string(dir) +
         ", outside the workspace folder, and this line would use it.";
}

std::vector<std::string> guarded_environment(const std::vector<std::string>& base, const std::vector<GitSetting>& settings) {
  std::vector<std::string> env;
  for (const auto& entry : base) {
    // An entry without "=" counts as a name in full, because substr accepts npos as its length.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // Inherited numbered settings have to go: they would stand beside the ones added below under
    // the same names, with a count that no longer fits.
    if (starts_with(name, "GIT_CONFIG_") || name == "GIT_CONFIG" || name == "GIT_EDITOR" ||
        name == "GIT_SEQUENCE_EDITOR" || name == "GIT_PAGER" || name == "GIT_EXTERNAL_DIFF" ||
        name == "GIT_CONFIG_PARAMETERS")
      continue;
    env.push_back(entry);
  }
  // git reads pairs 0 to count - 1, so the count must equal the number of pairs written: six
  // settings give 6 and the suffixes 0 to 5. They rank above the project's own configuration
  // files, which is why they can switch its settings off.
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(settings.size()));
  for (std::size_t i = 0; i < settings.size(); ++i) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + settings[i].first);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + settings[i].second);
  }
  // Nothing reads the terminal: an editor would only wait, and a pager is not wanted.
  env.push_back("GIT_EDITOR=:");
  // ":" is the shell's command that does nothing and succeeds, so git takes the text as it stands.
  env.push_back("GIT_SEQUENCE_EDITOR=:");
  env.push_back("GIT_PAGER=cat");
  return env;
}

std::optional<std::string> yarn_path_setting(const std::filesystem::path& root) {
  // Scans lines instead of parsing YAML: after leading blanks and one opening quote, a line that
  // begins with the key counts, while a commented line does not because its "#" stays in front. A
  // file that cannot be opened counts as naming nothing.
  auto names_program = [](const std::filesystem::path& file, std::string_view key) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      std::string_view view(line);
      while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
      if (!view.empty() && (view.front() == '"' || view.front() == '\'')) view.remove_prefix(1);
      if (starts_with(view, key)) return true;
    }
    return false;
  };
  // Yarn reads these files in the folder and every folder above it.
  for (std::filesystem::path dir = root;; dir = dir.parent_path()) {
    if (names_program(dir / ".yarnrc.yml", "yarnPath")) return "This project's `.yarnrc.yml` names a program (`yarnPath`) that yarn runs in its place.";
    if (names_program(dir / ".yarnrc", "yarn-path")) return "This project's `.yarnrc` names a program (`yarn-path`) that yarn runs in its place.";
    // The top folder is its own parent, which ends the climb. A relative `root` would end at the
    // empty path, so folders above the current one are reached only from an absolute path.
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace workspace
