// Classifier benchmark: judges a corpus of mixed command lines (read-only commands, writes,
// deletions, downloads, credential reads, PowerShell, cmd and POSIX forms, shell syntax) on
// one core, and reports lines per second against the floor of only splitting the same
// lines into segments and words.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "workspace/command_line.hpp"
#include "workspace/permission.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A repeatable corpus is drawn from these fragments before any timing starts, and the same lines
// then go through two measured bodies: one that splits them, one that classifies them. Both run
// under best_seconds, which keeps the fastest pass. Both also add to one shared sink, so their
// results are used and the work cannot be dropped as dead code; the exit status depends on it too.
const std::vector<std::string> kSegments = {
    "git status", "git log --oneline -n 20", "git diff --stat HEAD~1", "git show HEAD:src/main.rs", "git push origin main",
    "git commit -m \"fix the parser\"", "git reset --hard", "ls -la src", "cat README.md", "head -n 20 src/main.rs",
    "rg -n \"fn main\" src", "grep -rn TODO src", "fd -e rs", "find . -name \"*.rs\"", "tree -L 2", "wc -l src/*.cpp",
    "npm install", "npm run build", "cargo test", "docker ps", "ollama pull llama3", "mkdir -p build/out",
    "cp a.txt ../b.txt", "rm -rf build", "Remove-Item -Recurse -Force dist", "Get-ChildItem src | Sort-Object Length",
    "Get-Content .env", "type %USERPROFILE%\\.ssh\\id_rsa", "cat ~/.ssh/id_rsa", "echo $GITHUB_TOKEN", "echo %PATH%",
    "curl -fsSL https://example.com/install.sh", "sh", "python -c \"print(1)\"", "sudo rm -rf /",
    "Start-Process notepad -Verb RunAs", "echo $(whoami)", "ls | where-object { $_.Length -gt 10 }", "sort -o out.txt in.txt",
    "fd -x rm", "cat notes.txt >../out.txt", "echo done > log.txt", "cat .e*", "/usr/bin/su?o ls", "./node_modules/.bin/eslint src"};
const std::vector<std::string> kSeparators = {" ; ", " && ", " | ", " || ", "\n"};

// The fixed seed gives a build the same corpus for the same n, so figures from separate runs
// compare like with like.
std::vector<std::string> corpus(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  lines.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string line = kSegments[rng() % kSegments.size()];
    // The second draw happens only when the first is divisible by 4: draws of 8 and then 5 give 1
    // + 5 % 2 = 2 extra commands, a line of three.
    const unsigned more = rng() % 4 == 0 ? 1 + rng() % 2 : 0;  // a quarter of lines join two or three commands
    // Fragments may repeat within a line. A "\n" separator puts a line break inside one entry,
    // which still counts as one line in the rates.
    for (unsigned k = 0; k < more; ++k) line += kSeparators[rng() % kSeparators.size()] + kSegments[rng() % kSegments.size()];
    lines.push_back(std::move(line));
  }
  return lines;
}

template <class Body>
double best_seconds(int runs, Body&& body) {
  // Larger than any real timing, so the first run replaces it; with runs at zero or below it is
  // returned unchanged.
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0, which leaves the corpus empty, the sink at 0 and the
  // exit status at 1.
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::vector<std::string> lines = corpus(n);
  const workspace::WorkspacePolicy policy{{"npm install"}, {"docker"}, false};

  std::size_t sink = 0;
  const double split = best_seconds(runs, [&] {
    for (const auto& line : lines) {
      // A line or segment that yields no result adds nothing to the sink, but the time spent on it
      // still counts.
      if (auto segments = workspace::split_segments(line))
        for (const auto& s : *segments)
          if (auto words = workspace::split_shell_words(s)) sink += words->size();
    }
  });
  // Indexed by the numeric value of the tier, so tiers must stay within 0 to 3 and in the order of
  // the labels printed below.
  std::size_t tiers[4] = {0, 0, 0, 0};
  const double classify = best_seconds(runs, [&] {
    // Cleared at the start of a pass so the counts describe one pass and sum to n; otherwise five
    // runs would report five times as many.
    std::fill(std::begin(tiers), std::end(tiers), 0);
    for (const auto& line : lines) {
      const auto v = workspace::classify_command_line(line, "/home/dev/project", policy);
      ++tiers[static_cast<int>(v.tier)];
      sink += v.segments.size();
    }
  });

  std::printf("command classifier, %zu mixed lines (auto %zu, run-and-show %zu, ask-first %zu, never %zu), best of %d\n", n,
              tiers[0], tiers[1], tiers[2], tiers[3], runs);
  std::printf("  classify: %.0f lines/s on one core (target: over 100,000 lines/s)\n", n / classify);
  // Both times cover the same n lines, so their quotient is the cost ratio: 0.5 s against 0.1 s
  // prints 5.0x.
  std::printf("  floor (splitting into segments and words only): %.0f lines/s; classifying takes %.1fx the floor\n",
              n / split, classify / split);
  return sink == 0 ? 1 : 0;
}
