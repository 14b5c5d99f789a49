#pragma once
// Where the words of one command run further commands: words the shell reads before the
// program (reserved words, assignments, redirections), launchers that run their arguments as
// a command (env, timeout, nice, xargs and the rest of one table, each with the options it
// takes), and texts handed to a shell as a script (sh -c, eval, watch, alias, trap). The classifier judges
// each of them, so a refused program stays refused however it is wrapped. Pure functions.

#include <cstddef>
#include <string>
#include <vector>

#include "workspace/command_line.hpp"

namespace workspace {

struct InnerCommands {
  // Indexes of the words that run as programs: the command's own program word (after any
  // reserved words, assignments and redirections in front of it) and every program a
  // launcher among them runs, in the order found.
  std::vector<std::size_t> programs;
  // Texts that a shell runs as scripts: the script of sh -c and its kin, eval's words,
  // watch's command, env -S, flock -c, alias values and trap actions.
  std::vector<std::string> scripts;
};

InnerCommands inner_commands(const std::vector<ShellWord>& words);

// A word the shell reads as a reserved word when it stands where a command starts
// (if, then, do, !, { and the rest).
bool is_reserved_word(std::string_view word);

}  // namespace workspace
