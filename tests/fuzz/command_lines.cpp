// Command lines a model might propose in Developer Mode: splitting and classifying never
// fail; a line with shell syntax asks first at least, and any other line is never judged milder than
// any one of its segments judged alone; and a line that holds a line of the hostile corpus
// among its segments never runs without asking.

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
  return 0;
}
