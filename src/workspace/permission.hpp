#pragma once
// The permission model of Developer Mode: the four tiers, the verdict records and their JSON
// form, the command-line classifier with its per-program rule table, the verdict for a file
// save, and the path tests other workspace code shares (credential files, the program's own
// data, confinement to the workspace folder). Everything here is a pure function of text: it
// never runs anything and never touches the file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"

namespace workspace {

struct ShellWord;

// Ordered: a larger value is a stricter tier.
enum class Tier : std::uint8_t { Auto = 0, RunAndShow = 1, AskFirst = 2, Never = 3 };

// "auto", "run-and-show", "ask-first", "never".
const char* tier_name(Tier tier);

// The exact, case-sensitive names; anything else is refused with the text the argument
// readers use for a name outside the list.
std::variant<Tier, std::string> tier_from_str(std::string_view name);

// The `tier` argument of record_decision, as the argument readers left it.
std::variant<Tier, std::string> read_tier_argument(const commands::Args& args);

struct CommandEffects {
  std::vector<std::string> writes;
  std::vector<std::string> deletes;
  std::vector<std::string> outsideWorkspace;
  bool network = false;
  bool foreignCode = false;
  bool irreversible = false;
};

struct SegmentVerdict {
  std::string command;
  std::string program;
  Tier tier = Tier::AskFirst;
  std::string reason;
  bool trustable = false;
  std::string trustKey;
  std::string explanation;
  CommandEffects effects;
  std::string summary;
  // Not part of the JSON form: the key a rule about this segment names ("Never in this
  // project" stores it): K of the segment, kept whether or not it is a trust candidate.
  // Empty for a segment that could not be parsed.
  std::string ruleKey;
};

struct LineVerdict {
  Tier tier = Tier::AskFirst;
  std::string reason;
  std::vector<SegmentVerdict> segments;
};

// The parts of a workspace folder's stored policy the classifier reads.
struct WorkspacePolicy {
  std::vector<std::string> allow;  // trust keys always allowed here
  std::vector<std::string> deny;   // trust keys refused here
  bool auto_apply = false;         // reversible changes run without asking
};

nlohmann::ordered_json to_json(const CommandEffects& effects);
nlohmann::ordered_json to_json(const SegmentVerdict& segment);
nlohmann::ordered_json to_json(const LineVerdict& verdict);

// The reply body of every command that returns a verdict. Never fails.
std::string line_verdict_to_json(LineVerdict verdict);

// The fixed ask-first verdict for a line that cannot be judged.
LineVerdict unparsed_line_verdict(std::string_view line, std::string_view reason);

// The per-program rule: the starting tier, the reason and whether the program runs code
// that cannot be inspected. `words` are the segment's words, the first included.
struct ProgramRule {
  Tier tier;
  std::string reason;
  bool foreign_code = false;
  bool known = true;  // false: no rule names the program (the not-on-the-allowlist row)
};
ProgramRule program_rule(std::string_view program, const std::vector<std::string>& words);

// Some word, with its leading dashes removed, is "verb" and the word after it, with quotes
// stripped from both ends, is "runas" (both ASCII case-insensitive).
bool find_verb_runas(const std::vector<std::string>& words);

LineVerdict classify_command_line(std::string_view line, std::string_view root, const WorkspacePolicy& policy);

// What a line would need with only `allow` in force: no refusals, reversible changes
// applying without asking.
LineVerdict classify_for_approval(std::string_view line, std::string_view root, const std::vector<std::string>& allow);

// The verdict for saving one file at `path` (as given) in the workspace.
std::pair<Tier, std::string> classify_file_write(std::string_view root, std::string_view path);

// Credential files by name: the fixed table, .env files, and private keys, certificates
// and key stores by their names and extensions (id_dsa, server.key, deploy.pem, x.p12).
bool is_credential_path(std::string_view word);
bool is_own_data_path(std::string_view word);
bool looks_like_path(std::string_view word);

// A word the shell expands by pathname (an unquoted * ? or [ ]) whose pattern can match
// `..` in some component (.?, .*, [.][.], .[!a]), or whose fixed part already lies
// outside `root`. The pattern is judged, not expanded: nothing here reads the folder.
bool pattern_may_leave(std::string_view root, const ShellWord& word);

// The normalised path when `word` names something inside `root`, otherwise nothing.
// Lexical only; both / and \ separate components of the word, and components are compared
// case-sensitively, as this platform's file system does.
std::optional<std::string> resolve_workspace_path(std::string_view root, std::string_view word);

// The trust key of a tool call: "mcp:", the server's id, ":" and the tool name.
std::string tool_call_key(std::string_view server_id, std::string_view tool);
// Exactly "mcp:mcp-", 16 lower-case hex digits, ":" and a non-empty rest. Such a text is an
// approval of one tool, taken whole and byte for byte; any other is read as a command line.
bool is_tool_call_key(std::string_view text);

// An environment variable name that usually holds a secret (GITHUB_TOKEN, AWS_SECRET_ACCESS_KEY).
bool is_secret_name(std::string_view name);

}  // namespace workspace
