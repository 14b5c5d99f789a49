#include <gtest/gtest.h>

#include "workspace/command_line.hpp"

namespace {

using namespace workspace;
using Words = std::vector<std::string>;

TEST(ShellSyntax, ConstructsThatHideWhatRuns) {
  struct Case {
    const char* line;
    bool hidden;
  } cases[] = {
      {"echo $(whoami)", true},
      {"echo ${HOME}", true},
      {"echo `date`", true},
      {"echo \"$(whoami)\"", true},
      {"diff <(ls a) <(ls b)", true},
      {"Get-Item @(1,2)", true},
      {"echo 'unclosed", true},
      {"echo \"unclosed", true},
      {"echo $'x", true},  // the $ does not swallow the quote: it opens one that never closes
      {"echo '$(whoami)'", false},
      {"echo '<(x)' \"<(x)\" '@(x)' \"@(x)\"", false},
      {"echo $'x'", false},
      {"git status", false},
      // Sub-expressions, blocks, calculated properties and process substitution.
      {"echo (Remove-Item -Recurse -Force src)", true},
      {"ls | where-object { Remove-Item -Recurse src }", true},
      {"Get-ChildItem | Select-Object @{n='x';e={rm src}}", true},
      {"tee >(sh)", true},
      {"(cd .. && rm -rf x)", true},
      {"rg 'fn main(' src", false},
      {"git log --format=\"%h (%s)\"", false},
      // Here-documents.
      {"cat <<EOF\nrm -rf src\nEOF", true},
      {"cat << 'EOF'", true},
      {"sort < names.txt", false},
      {"echo '<<'", false},
      // Typographic quotes, quoted or not: PowerShell reads them as quotes.
      {"echo \xE2\x80\x9Chi\xE2\x80\x9D", true},
      {"echo 'a \xE2\x80\x99; rm -rf src; \xE2\x80\x98 b'", true},
      {"echo \xE2\x80\x94 dash", false},
  };
  for (const auto& c : cases) EXPECT_EQ(find_shell_syntax(c.line), c.hidden) << c.line;
}

TEST(Segments, SplitOutsideQuotes) {
  struct Case {
    const char* line;
    std::optional<Words> segments;
  } cases[] = {
      {"git status && git log ; ls | wc -l", Words{"git status", "git log", "ls", "wc -l"}},
      {"cmd 2>&1 | tee out.txt", Words{"cmd 2>&1", "tee out.txt"}},
      {"cmd > & x", Words{"cmd > & x"}},
      {"echo 'a;b' \"c|d\"", Words{"echo 'a;b' \"c|d\""}},
      {"a;;b\n\n", Words{"a", "b"}},
      {"a || b & c", Words{"a", "b", "c"}},
      {"ls\r\nwc", Words{"ls", "wc"}},  // a carriage return is white space, not a separator
      {"   ", Words{}},
      {"\xC2\xA0ls\xE3\x80\x80", Words{"ls"}},
      {"echo 'open", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_segments(c.line), c.segments) << c.line;
}

TEST(Words, QuotesRemovedBackslashesKept) {
  struct Case {
    const char* segment;
    std::optional<Words> words;
  } cases[] = {
      {"git commit -m \"fix typo\"", Words{"git", "commit", "-m", "fix typo"}},
      {"echo \"\"", Words{"echo", ""}},
      {"echo ''", Words{"echo", ""}},
      {"a 'b", std::nullopt},
      {"   ", std::nullopt},
      {"type C:\\Users\\x.txt", Words{"type", "C:\\Users\\x.txt"}},
      {"echo \"it's\" 'say \"hi\"'", Words{"echo", "it's", "say \"hi\""}},
      {"c''at .e\"n\"v", Words{"cat", ".env"}},
      {"a\xC2\xA0" "b", Words{"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_shell_words(c.segment), c.words) << c.segment;
}

TEST(Words, WhatTheQuotingTells) {
  auto words = scan_shell_words("cat '*.md' *.rs a\\b 'c\\d' \"e\\f\" --x=~/a '--y=~/b' x>'o' \"p>q\"");
  ASSERT_TRUE(words);
  const auto& w = *words;
  ASSERT_EQ(w.size(), 10u);
  EXPECT_FALSE(w[1].glob);
  EXPECT_EQ(w[1].pattern, "\\*.md");
  EXPECT_TRUE(w[2].glob);
  EXPECT_EQ(w[2].pattern, "*.rs");
  EXPECT_TRUE(w[3].escape);
  EXPECT_FALSE(w[4].escape);  // single quotes keep a backslash literal
  EXPECT_TRUE(w[5].escape);   // double quotes do not
  EXPECT_TRUE(w[6].home_after_assign);
  EXPECT_FALSE(w[7].home_after_assign);
  EXPECT_EQ(w[8].text, "x>o");
  EXPECT_EQ(w[8].redirects, std::vector<std::size_t>{1});
  EXPECT_TRUE(w[9].redirects.empty());
}

TEST(ProgramName, LastComponentLowerCasedOneSuffixOff) {
  struct Case {
    const char* word;
    const char* name;
  } cases[] = {
      {"C:\\Tools\\Git.EXE", "git"},
      {"./node_modules/.bin/eslint.cmd", "eslint"},
      {"run.ps1", "run"},
      {"setup.BAT", "setup"},
      {".exe", ""},
      {"setup.exe.exe", "setup.exe"},
      {"tools/", ""},
      {"Get-ChildItem", "get-childitem"},
      {"\xC3\x89" "CHO", "\xC3\x89" "cho"},  // only ASCII letters change
  };
  for (const auto& c : cases) EXPECT_EQ(program_name(c.word), c.name) << c.word;
}

TEST(SlashSwitches, WindowsSwitchesButNotPaths) {
  for (const char* yes : {"/c", "/Q", "/ad", "/out:x", "/D:", "/abcdefgh:x"}) EXPECT_TRUE(is_slash_switch(yes)) << yes;
  for (const char* no : {"/usr", "/tmp", "/a/b", "/", "/:x", "/1a", "/abcdefghi:x", "c", ""})
    EXPECT_FALSE(is_slash_switch(no)) << no;
}

TEST(OperandWords, OptionsAndSwitchesLeftOut) {
  EXPECT_EQ(operand_words({"del", "/q", "-f", "a.txt", "b.txt"}), (Words{"a.txt", "b.txt"}));
  EXPECT_EQ(operand_words({"echo", "", "-", "x"}), (Words{"", "x"}));  // a lone - is an option
  EXPECT_EQ(operand_words({"ls"}), Words{});
}

TEST(WhiteSpace, UnicodeWhiteSpaceTrimmed) {
  EXPECT_EQ(trim_white_space("\t\xC2\x85 ls -la\xE2\x80\xAF\xE2\x81\x9F"), "ls -la");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // a zero-width space is not white space
  EXPECT_EQ(trim_white_space("x\xE2"), "x\xE2");                         // a cut-off character stays
  EXPECT_EQ(trim_white_space(" \xE3\x80\x80 "), "");
}

}  // namespace
