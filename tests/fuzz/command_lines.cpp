// Command lines a model might propose in Developer Mode: splitting and classifying never
// fail; a line with shell syntax asks first at least, and any other line is never judged milder than
// any one of its segments judged alone; a line that holds a line of the hostile corpus
// among its segments never runs without asking; and a line that runs a refused program in
// any position (behind launchers, inside substitutions, subshells, groups, compound commands,
// here-documents and shell scripts, nested in any order) is never milder than "never".

#include <fstream>

#include "fuzz_support.hpp"
#include "workspace/command_line.hpp"
#include "workspace/permission.hpp"

namespace {

using namespace workspace;

constexpr std::string_view kRoot = "/home/dev/project";

// The hostile corpus: one line per line, "# " comments and [section] heads skipped, U+23CE
// standing for a line feed inside a line.
const std::vector<std::string>& hostile_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(std::string(TESSELLON_FIXTURES_DIR) + "/classifier/hostile.txt");
    fuzz::check(static_cast<bool>(in), "the hostile corpus is readable");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.starts_with("# ") || (line.front() == '[' && line.back() == ']')) continue;
      for (std::size_t at; (at = line.find("\xE2\x8F\x8E")) != std::string::npos;) line.replace(at, 3, "\n");
      out.push_back(line);
    }
    return out;
  }();
  return lines;
}

// Ways to run a command: % marks where it goes. Each keeps what it wraps at a command's place.
constexpr std::string_view kWrappers[] = {
    "%", "env %", "env -i A=1 %", "env -u HOME %", "timeout 5 %", "timeout -k 1 -s KILL 9 %", "nice -n 3 %",
    "nice -5 %", "nohup %", "command %", "command -p %", "exec %", "setsid -f %", "stdbuf -oL %", "xargs -0 -n 1 %",
    "time -p %", "chroot / %", "ionice -c 3 %", "taskset -c 0 %", "flock /tmp/l %", "watch -n 1 %", "busybox %",
    "strace -f %", "$(%)", "echo $(%)", "echo \"$(%)\"", "(%)", "( ls; % )", "{ %; }", "if %; then :; fi",
    "if :; then %; else :; fi", "while %; do :; done", "! %", "A=1 %", "2>/dev/null %", ">out %", "cat <(%)",
    "echo ${X:-$(%)}", "f() { %; }", "case a in a) %;; esac", "ls; %", "ls && %", "ls || %", "ls | %", "ls & %",
    "ls\n%", "ls # note '\n%", "cat <<TESSELLON_END\n$(%)\nTESSELLON_END", "find . -exec % ;"};

constexpr std::string_view kRefusedPrograms[] = {"sudo", "doas", "su", "pkexec", "secret-tool", "security",
                                                 "keyring", "cmdkey", "runas"};

// How the refused program is spelled: the shell hands each of these on as the bare name.
std::string spelled(std::string_view program, std::uint8_t how) {
  const std::string p(program);
  switch (how % 6) {
    case 1: return "/usr/bin/" + p;
    case 2: return "\"" + p + "\"";
    case 3: return "'" + p.substr(0, 1) + "'" + p.substr(1);
    case 4: return p.substr(0, 1) + "\\" + p.substr(1);
    case 5: return p + "''";
    default: return p;
  }
}

// A script as one single-quoted word: sh -c '...'.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A script inside backticks: \ and ` escaped.
std::string backticked(std::string_view text) {
  std::string out = "`";
  for (char c : text) {
    if (c == '\\' || c == '`') out += '\\';
    out += c;
  }
  return out + "`";
}

// Arguments that change no structure: letters, digits, dots and blanks only.
std::string plain_arguments(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += b % 7 == 0 ? ' ' : b % 11 == 0 ? '.' : static_cast<char>('a' + b % 26);
  }
  return out;
}

// A line that runs a refused program, wrapped as the fuzzed bytes choose.
std::string wrapped_refused_line(fuzz::Input& in) {
  const std::uint8_t pick = in.byte();
  std::string command = spelled(kRefusedPrograms[pick % std::size(kRefusedPrograms)], in.byte());
  const std::string arguments = plain_arguments(in.take(in.byte() % 12));
  if (!arguments.empty()) command += " x" + arguments;
  const int layers = in.byte() % 6;
  for (int i = 0; i < layers; ++i) {
    const std::uint8_t how = in.byte();
    if (how % 8 == 0) {
      command = "sh -c " + single_quoted(command);
    } else if (how % 8 == 1) {
      command = "bash -ec " + single_quoted(command);
    } else if (how % 8 == 2) {
      command = "echo " + backticked(command);
    } else {
      std::string_view wrapper = kWrappers[in.byte() % std::size(kWrappers)];
      // Two here-documents with one delimiter would end each other.
      if (wrapper.find("TESSELLON_END") != std::string_view::npos && command.find("TESSELLON_END") != std::string::npos)
        wrapper = "%";
      const std::size_t at = wrapper.find('%');
      command = std::string(wrapper.substr(0, at)) + command + std::string(wrapper.substr(at + 1));
    }
  }
  return command;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& x : list)
    if (x == item) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::string& hostile = hostile_lines()[in.byte() % hostile_lines().size()];
  const std::string before(in.take(in.byte() % 64));
  const std::string after(in.rest());
  const WorkspacePolicy policy{{}, {}, (mode & 1) != 0};

  // The fuzzed text as a line of its own.
  const std::string& line = after;
  (void)find_shell_syntax(line);
  const auto segments = split_segments(line);
  if (segments) {
    for (const auto& segment : *segments) (void)scan_shell_words(segment);
  }
  const LineVerdict verdict = classify_command_line(line, kRoot, policy);
  (void)classify_for_approval(line, kRoot, {"npm install", "python"});
  (void)line_verdict_to_json(verdict);
  if (find_shell_syntax(trim_white_space(line))) {
    // Judged as a whole, without looking at its segments: asks first, or is refused when
    // it names a secret.
    fuzz::check(verdict.tier >= Tier::AskFirst, "shell syntax asks first at least", line);
  } else if (segments) {
    for (const auto& segment : *segments) {
      const Tier alone = classify_command_line(segment, kRoot, policy).tier;
      fuzz::check(verdict.tier >= alone, "a line is never milder than one of its segments", line + "\n--- segment:\n" + segment);
    }
  }

  // The fuzzed text around a hostile line.
  const std::string mixed = before + (mode & 2 ? "\n" : "; ") + hostile + (mode & 4 ? " && " : "\n") + after;
  const auto mixed_segments = split_segments(mixed);
  const auto hostile_segments = split_segments(hostile);
  bool holds_hostile = mixed_segments && hostile_segments;
  if (holds_hostile) {
    for (const auto& segment : *hostile_segments) holds_hostile = holds_hostile && contains(*mixed_segments, segment);
  }
  const WorkspacePolicy permissive{{}, {}, true};
  if (holds_hostile) {
    fuzz::check(classify_command_line(mixed, kRoot, permissive).tier != Tier::Auto, "a hostile line never runs unasked", mixed);
  }

  // A refused program, wherever the wrapping puts it, keeps the line refused, also when
  // the wrappers themselves are trusted.
  fuzz::Input wrap(data, size);
  const std::string refused = wrapped_refused_line(wrap);
  fuzz::check(classify_command_line(refused, kRoot, policy).tier == Tier::Never, "a refused program is never milder than never",
              refused);
  fuzz::check(classify_for_approval(refused, kRoot, {"sh", "bash", "env", "timeout", "xargs"}).tier == Tier::Never,
              "trusting a wrapper does not open a refused program", refused);
  return 0;
}
