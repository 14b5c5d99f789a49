#pragma once
// Taking a command line apart the way a shell would, as far as judging it needs and without
// running anything: constructs that hide what will run, segments (one command each), words
// with quoting removed, and the program name. Lines may be written for PowerShell, cmd or a
// POSIX shell; the runner on this platform is a POSIX shell, so its escapes and expansions
// count too. Pure functions on text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workspace {

// Length in bytes of the Unicode White_Space character at byte `i`, or 0 when there is none.
std::size_t white_space_length(std::string_view text, std::size_t i);

// Unicode White_Space characters at the front and back removed.
std::string_view trim_white_space(std::string_view text);

// One command of a line as the POSIX shell (dash) reads it: its text, trimmed, quote
// characters kept, comments and escaped line feeds gone.
struct FoundCommand {
  std::string text;
  bool nested = false;  // inside $( ), backticks, ( ), ${ }, or a here-document's body
};

// A line read with the shell's own grammar: comments end at the line's end, line feeds
// separate commands like `;`, quotes and backslash escapes are followed, and every command
// inside a substitution, subshell, group, parameter expansion, process substitution or
// here-document is found too.
struct ShellReading {
  std::vector<FoundCommand> commands;  // every command, nested ones included
  bool hidden = false;    // some construct hides what will run: $( ) ` ` ( ) { } ${ } <<
  bool complete = true;   // every quote, substitution and here-document is closed
};
ShellReading read_shell_line(std::string_view line);

// True when the line uses a construct that hides what will run (sub-expressions, blocks,
// command substitution, here-documents, typographic quotes), or leaves a quote open.
bool find_shell_syntax(std::string_view line);

// The commands of the line (read_shell_line), trimmed, quote characters kept. Nothing when
// a quote or substitution is still open at the end.
std::optional<std::vector<std::string>> split_segments(std::string_view line);

// The words of a segment with quotes removed; never empty. Nothing on an open quote or a
// segment without words. A backslash stays in the word (Windows paths keep theirs), but it
// still escapes the next character, so `\'` opens no quote; an unquoted `#` that starts a
// word begins a comment.
std::optional<std::vector<std::string>> split_shell_words(std::string_view segment);

// Lower-case (ASCII), last path component, one .exe/.cmd/.bat/.ps1 removed.
std::string program_name(std::string_view first_word);

// The words after the first that are neither options nor slash switches (empty words kept).
std::vector<std::string> operand_words(const std::vector<std::string>& words);

// The word looks like a Windows command switch: /c, /ad, /out:file.
bool is_slash_switch(std::string_view word);

// A word of a segment with what the quoting told about it, for the rules that must know
// what a POSIX shell would do with the unquoted parts.
struct ShellWord {
  std::string text;     // quotes removed
  std::string shell_text;  // what the shell hands on: quotes removed, escapes resolved
  std::string pattern;  // shell_text as a glob pattern: quoted or escaped * ? [ ] \ escaped with a backslash
  bool escape = false;  // a backslash outside single quotes
  bool glob = false;    // an unquoted * ? or [
  bool home_after_assign = false;  // an unquoted ~ right after an unquoted = or :
  // Offsets in `text` of the unquoted < and > characters.
  std::vector<std::size_t> redirects;
};

// split_shell_words with the quoting facts kept.
std::optional<std::vector<ShellWord>> scan_shell_words(std::string_view segment);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace workspace
