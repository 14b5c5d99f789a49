#pragma once
// Judging a line's paths by where they lead on the real file system, just before it runs. The
// classifier reads the text alone; here every word that names something in the folder is
// followed through its links as a program opening it would follow them, words the shell would
// expand by pathname are expanded against the real folder, and folders a recursive program
// would walk are walked. A word that leads out of the folder asks first; one that leads to a
// credential, the program's own data or a file holding a private key is refused.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/permission.hpp"

namespace workspace {

// Entries a recursive program's folders are walked for before the line asks first instead.
inline constexpr std::size_t kWalkEntries = 20000;

struct PathFinding {
  Tier tier = Tier::AskFirst;  // ask-first or never
  std::string word;            // the word as the line has it (quotes removed)
  std::string reason;
};

// One word of a line with its quoting undone: `pattern` is the text as a glob pattern (quoted
// * ? [ ] \ escaped), `glob` tells whether an unquoted * ? or [ makes the shell expand it.
struct LineWord {
  std::string text;
  std::string pattern;
  bool glob = false;
};

// Every word a program might take as a path: the shell words of the line, the values after
// `=` in them, and the words of any quoted text that is itself a script (sh -c '…').
std::vector<LineWord> path_candidates(std::string_view line);

// `path` (absolute) with every link on the way followed as opening it would follow them; the
// parts past what exists are kept as written. Nothing for a loop of links.
std::optional<std::filesystem::path> where_it_leads(const std::filesystem::path& path);

// The strictest finding for `line` run in `root` (canonical), or nothing when every word stays
// inside and leads to nothing refused.
std::optional<PathFinding> judge_real_paths(const std::filesystem::path& root, std::string_view line);

// Raises the verdict to `tier` with `reason`: the whole line and the segment that holds `word`
// (or runs `program`; the first segment otherwise). A raised segment is no longer trustable:
// approving it for later would not change what the folder holds.
void raise_verdict(LineVerdict& verdict, Tier tier, const std::string& reason, std::string_view word,
                   std::string_view program = {});

}  // namespace workspace
