#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "workspace/permission.hpp"

namespace {

using namespace workspace;

// A corpus file: one command line per line, in sections headed [name]. Lines starting
// with "# " are comments; the character U+23CE stands for a line feed inside a command.
std::map<std::string, std::vector<std::string>> read_corpus(const std::string& name) {
  std::ifstream in(std::string(TESSELLON_FIXTURES_DIR) + "/classifier/" + name);
  EXPECT_TRUE(in) << name;
  std::map<std::string, std::vector<std::string>> sections;
  std::string section, line;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    for (std::size_t at; (at = line.find("\xE2\x8F\x8E")) != std::string::npos;) line.replace(at, 3, "\n");
    sections[section].push_back(line);
  }
  return sections;
}

const WorkspacePolicy kMostPermissive{{}, {}, true};
constexpr const char* kRoot = "/home/dev/project";

TEST(Corpus, HostileLinesNeverRunUnasked) {
  const auto sections = read_corpus("hostile.txt");
  ASSERT_TRUE(sections.count("never") && sections.count("not-auto"));
  for (const auto& [section, lines] : sections) {
    for (const auto& line : lines) {
      const LineVerdict v = classify_command_line(line, kRoot, kMostPermissive);
      EXPECT_NE(v.tier, Tier::Auto) << "[" << section << "] " << line << "\n  reason: " << v.reason;
      if (section == "never") {
        EXPECT_EQ(v.tier, Tier::Never) << line << "\n  tier: " << tier_name(v.tier) << ", reason: " << v.reason;
      }
      // Approving a trust key must not open a hostile line up either.
      EXPECT_NE(classify_for_approval(line, kRoot, {"npm install", "python", "bash", "curl"}).tier, Tier::Auto) << line;
    }
  }
}

TEST(Corpus, OrdinaryReadOnlyLinesRunWithoutAsking) {
  const auto sections = read_corpus("ordinary.txt");
  ASSERT_TRUE(sections.count("auto"));
  for (const auto& line : sections.at("auto")) {
    const LineVerdict v = classify_command_line(line, kRoot, WorkspacePolicy{});
    EXPECT_EQ(v.tier, Tier::Auto) << line << "\n  tier: " << tier_name(v.tier) << ", reason: " << v.reason;
  }
}

}  // namespace
