// The codebase scan over small trees: excerpt windows, what is skipped and why, links out
// and FIFOs in the tree, and the excerpt cap.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "workspace/scan.hpp"
#include "workspace/devmode_fixture.hpp"

namespace {

using namespace devmode_test;
using nlohmann::json;

std::string lines(int n, const char* end = "\n") {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

workspace::CodebaseScan scan(const fs::path& root) {
  auto result = workspace::scan_codebase(root);
  EXPECT_TRUE(std::holds_alternative<workspace::CodebaseScan>(result)) << std::get<std::string>(result);
  return std::get<workspace::CodebaseScan>(result);
}

std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> windows(const workspace::CodebaseScan& s) {
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> out;
  for (const auto& c : s.chunks) out.emplace_back(c.path, c.startLine, c.endLine);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CodebaseScan, ExcerptsAreFiftyLinesStartingEveryForty) {
  struct Case {
    int lines;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
  } cases[] = {
      {50, {{1, 50}}},
      {51, {{1, 50}, {41, 51}}},
      {90, {{1, 50}, {41, 90}}},
      {1, {{1, 1}}},
  };
  for (const auto& c : cases) {
    Workspace w;
    write_file(w.project / "a.txt", lines(c.lines));
    auto s = scan(w.project);
    ASSERT_EQ(s.chunks.size(), c.windows.size()) << c.lines;
    for (std::size_t i = 0; i < c.windows.size(); ++i) {
      EXPECT_EQ(s.chunks[i].startLine, c.windows[i].first) << c.lines;
      EXPECT_EQ(s.chunks[i].endLine, c.windows[i].second) << c.lines;
    }
    EXPECT_EQ(s.report.files, 1u);
  }
}

TEST(CodebaseScan, WindowsLineEndsAreJoinedWithLineFeedsOnly) {
  Workspace w;
  write_file(w.project / "win.txt", lines(3, "\r\n"));
  auto s = scan(w.project);
  ASSERT_EQ(s.chunks.size(), 1u);
  EXPECT_EQ(s.chunks[0].text, "line 1\nline 2\nline 3");
}

TEST(CodebaseScan, SecretsGeneratedLargeAndBinaryFilesAreCountedNotReturned) {
  Workspace w;
  write_file(w.project / "src/app.js", "let a = 1;\n");
  write_file(w.project / ".env", "GITHUB_TOKEN=ghp_scan_secret\n");
  write_file(w.project / "src/deep/.env", "X=1\n");
  write_file(w.project / "app.min.js", "x\n");
  write_file(w.project / "package-lock.json", "{}\n");
  write_file(w.project / "long.js", std::string(2001, 'x') + "\n");
  write_file(w.project / "wide.js", std::string(1000, 'x') + "\n");  // 2000 bytes of é are 1000 characters below
  write_file(w.project / "accents.txt", [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "\xC3\xA9";
    return s;
  }());
  std::string max;
  while (max.size() < 400000) max += std::string(99, 'm') + "\n";  // exactly 400,000 bytes
  write_file(w.project / "max.txt", max);
  write_file(w.project / "over.txt", std::string(400000, 'a') + "\n");
  write_file(w.project / "pic.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  write_file(w.project / "latin1.txt", "caf\xE9\n");
  write_file(w.project / "blank.txt", "\n   \n\t\n");
  auto s = scan(w.project);
  EXPECT_EQ(s.report.skippedSecret, 2u);
  EXPECT_EQ(s.report.skippedGenerated, 3u);
  EXPECT_EQ(s.report.skippedLarge, 1u);
  EXPECT_EQ(s.report.skippedBinary, 2u);
  EXPECT_EQ(s.report.files, 4u);  // app.js, wide.js, accents.txt, max.txt
  for (const auto& c : s.chunks) EXPECT_EQ(c.text.find("ghp_scan_secret"), std::string::npos);
  EXPECT_FALSE(s.report.truncated);
}

TEST(CodebaseScan, AFileHoldingAPrivateKeyIsASecretWhateverItsName) {
  Workspace w;
  write_file(w.project / "notes.md", "# Deploy\n\n-----BEGIN RSA PRIVATE KEY-----\nMIIEscanKeyBody\n-----END RSA PRIVATE KEY-----\n");
  write_file(w.project / "src/setup.py", "KEY = \"\"\"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnscanKey\n\"\"\"\n");
  write_file(w.project / "cert.txt", "-----BEGIN CERTIFICATE-----\nMIIcert\n-----END CERTIFICATE-----\n");
  auto s = scan(w.project);
  EXPECT_EQ(s.report.skippedSecret, 2u);
  EXPECT_EQ(s.report.files, 1u);  // the certificate is public
  for (const auto& c : s.chunks) EXPECT_EQ(c.text.find("scanKey"), std::string::npos) << c.path;
}

TEST(CodebaseScan, SkippedFoldersLinksOutAndFifosAreNotEntered) {
  Workspace w;
  test_support::TempDir outside{"tessellon-scan-outside"};
  write_file(outside.path() / "leak.txt", "outside\n");
  write_file(w.project / "node_modules/pkg/index.js", "x\n");
  write_file(w.project / ".hidden/a.txt", "x\n");
  write_file(w.project / "vendor/b.txt", "x\n");
  write_file(w.project / "keep/c.txt", "kept\n");
  fs::create_directory_symlink(outside.path(), w.project / "keep/out");
  fs::create_symlink(outside.path() / "leak.txt", w.project / "leak-link.txt");
  ASSERT_EQ(::mkfifo((w.project / "keep/pipe").c_str(), 0600), 0);
  auto s = scan(w.project);
  EXPECT_EQ(windows(s), (std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>{{"keep/c.txt", 1, 1}}));
  EXPECT_EQ(s.report.skippedBinary + s.report.skippedGenerated + s.report.skippedLarge + s.report.skippedSecret, 0u);
}

TEST(CodebaseScan, FoldersDeeperThanTwelveAreNotRead) {
  Workspace w;
  fs::path deep = w.project;
  for (int depth = 1; depth <= 13; ++depth) {
    deep /= "d";
    write_file(deep / ("at" + std::to_string(depth) + ".txt"), "x\n");
  }
  auto s = scan(w.project);
  std::vector<std::string> names;
  for (const auto& c : s.chunks) names.push_back(fs::path(c.path).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "at13.txt"), 0);
}

TEST(CodebaseScan, TheExcerptCapCutsTheLastFile) {
  Workspace w;
  const std::string ninety = lines(90);
  for (int i = 0; i < 2001; ++i) write_file(w.project / ("f" + std::to_string(i) + ".txt"), ninety);
  auto s = scan(w.project);
  EXPECT_EQ(s.chunks.size(), 4000u);
  EXPECT_EQ(s.report.chunks, 4000u);
  EXPECT_TRUE(s.report.truncated);
}

TEST(CodebaseScan, TheCommandNeedsAnOpenFolderAndRepliesInOrder) {
  Workspace w;
  EXPECT_EQ(w.error(workspace::scan_codebase_command), "Open a project first.");
  write_file(w.project / "a.txt", "one\n");
  w.ok(workspace::open_workspace_command, {{"root", w.project.string()}});
  auto reply = w.call(workspace::scan_codebase_command);
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value.dump(),
            R"({"chunks":[{"path":"a.txt","startLine":1,"endLine":1,"text":"one"}],"report":{"files":1,"chunks":1,)"
            R"("skippedSecret":0,"skippedLarge":0,"skippedBinary":0,"skippedGenerated":0,"truncated":false}})");
}

}  // namespace
