// What the real folder says about a line before it runs: links and pathname patterns that lead
// out of the folder, credentials and private keys reached through them, and the programs a
// project's git and yarn settings name, all on real files with the real /bin/sh and real git.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "workspace/devmode_fixture.hpp"
#include "workspace/key_content.hpp"
#include "workspace/project_programs.hpp"
#include "workspace/real_paths.hpp"
#include "workspace/workspace_exec.hpp"

namespace {

using namespace devmode_test;
using nlohmann::json;
using S = std::string;

const char* kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n-----END OPENSSH PRIVATE KEY-----\n";

json run(Workspace& w, const S& line, bool confirmed = false) {
  auto result = workspace::run_command(*w.dev, *w.db, line, confirmed);
  EXPECT_TRUE(result.ok) << result.error;
  return json::parse(result.value.dump());
}

void sh(const fs::path& folder, const S& line) {
  const S full = "cd '" + folder.string() + "' && { " + line + "; } >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << line;
}

// A project folder inside a parent that holds files the project must not reach.
struct Project {
  Workspace w;
  fs::path parent = w.project;
  fs::path outside = parent / "outside";
  Project() {
    write_file(outside / "letter.txt", "outside text");
    write_file(outside / "id_rsa", kKey);
    write_file(parent / "parent.txt", "parent text");
    w.project = parent / "project";
    write_file(w.project / "README.md", "read me");
    write_file(w.project / "src" / "main.c", "// TODO: more\n");
  }
  void arm(bool auto_apply) {
    w.arm();
    if (auto_apply) w.ok(workspace::set_auto_apply_command, {{"enabled", true}});
  }
};

TEST(RealPaths, OrdinaryLinesKeepTheirTier) {
  Project p;
  fs::create_symlink("README.md", p.w.project / "readme-link");  // a link that stays inside
  p.arm(false);
  for (const char* line : {"ls", "cat README.md", "grep -r TODO src", "cat readme-link", "wc -l README.md", "ls -la src"}) {
    auto reply = run(p.w, line);
    EXPECT_EQ(reply["status"], "ran") << line << ": " << reply["verdict"]["reason"];
    EXPECT_EQ(reply["verdict"]["tier"], "auto") << line;
  }
}

TEST(RealPaths, WordsThatLeadOutAskFirstAndChangeNothingUnasked) {
  Project p;
  fs::create_symlink(p.outside / "letter.txt", p.w.project / "notes.txt");
  fs::create_symlink(p.outside, p.w.project / "docs");
  fs::create_symlink(p.outside / "made-by-link.txt", p.w.project / "dangling");
  fs::create_symlink("../../outside", p.w.project / "src" / "up");
  p.arm(true);
  struct Case {
    const char* line;
    const char* word;  // the word the reason names
  } cases[] = {
      {"cat notes.txt", "notes.txt"},
      {"cat 'notes.txt'", "notes.txt"},
      {"cat n\\otes.txt", "notes.txt"},
      {"head -n 1 docs/letter.txt", "docs/letter.txt"},
      {"cp README.md docs/", "docs/"},
      {"echo hi > dangling", "dangling"},
      {"echo hi >dangling", "dangling"},
      {"touch docs/new.txt", "docs/new.txt"},
      {"cat src/up/letter.txt", "src/up/letter.txt"},
      {"grep -r text src", "src"},  // a recursive program meets the link inside
      {"cat .?/parent.txt", ".?/parent.txt"},  // the shell would expand .? to ..
      {"cp README.md .[.]/", ".[.]/"},
      {"cat ./*/letter.txt", "./*/letter.txt"},
      {"sh -c 'cat notes.txt'", "notes.txt"},
      {"dd if=notes.txt of=copy.txt", "notes.txt"},
  };
  for (const auto& c : cases) {
    auto reply = run(p.w, c.line);
    EXPECT_EQ(reply["status"], "needs-approval") << c.line;
    EXPECT_EQ(reply["stdout"], "") << c.line;
    if (reply["verdict"]["tier"] != "ask-first") {
      ADD_FAILURE() << c.line << " is " << reply["verdict"]["tier"];
      continue;
    }
    // The classifier may ask for a reason of its own (sh -c); when the path is the reason, it
    // names the word.
    const S reason = reply["verdict"]["reason"];
    if (reason.find("outside") != S::npos && reason.find("leads") != S::npos) {
      EXPECT_NE(reason.find("`" + S(c.word) + "`"), S::npos) << c.line << ": " << reason;
    }
  }
  EXPECT_FALSE(fs::exists(p.outside / "made-by-link.txt"));
  EXPECT_FALSE(fs::exists(p.outside / "README.md"));
  EXPECT_FALSE(fs::exists(p.outside / "new.txt"));
  EXPECT_FALSE(fs::exists(p.parent / "README.md"));
  EXPECT_EQ(read_file(p.outside / "letter.txt"), "outside text");

  // The dialog shows the same reason, on the segment that holds the word.
  auto reply = run(p.w, "ls && cat notes.txt");
  ASSERT_EQ(reply["verdict"]["segments"].size(), 2u);
  EXPECT_EQ(reply["verdict"]["segments"][0]["tier"], "auto");
  EXPECT_EQ(reply["verdict"]["segments"][1]["tier"], "ask-first");
  EXPECT_EQ(reply["verdict"]["segments"][1]["reason"], reply["verdict"]["reason"]);
  EXPECT_EQ(reply["verdict"]["segments"][1]["trustable"], false);
  EXPECT_EQ(p.w.last_row(), "developer-mode|ls && cat notes.txt|ask-first|prompted|" +
                                reply["verdict"]["reason"].get<S>() + "|" + p.w.project.string() + "\n");

  // Approved, the line runs as the learner saw it.
  auto approved = run(p.w, "cat notes.txt", true);
  EXPECT_EQ(approved["stdout"], "outside text");
}

TEST(RealPaths, CredentialsAndPrivateKeysAreRefusedWhereverTheyAre) {
  Project p;
  fs::create_symlink(p.outside / "id_rsa", p.w.project / "notes.txt");
  write_file(p.w.project / "deploy.txt", std::string("key follows\n") + kKey);
  write_file(p.w.project / "keys" / "server.txt", kKey);
  p.arm(true);
  for (const char* line : {"cat notes.txt", "cat deploy.txt", "cat *.txt", "grep -r BEGIN .", "grep -r PRIVATE keys",
                           "sh -c 'cat deploy.txt'"}) {
    for (bool confirmed : {false, true}) {
      auto reply = run(p.w, line, confirmed);
      EXPECT_EQ(reply["status"], "refused") << line;
      EXPECT_EQ(reply["verdict"]["tier"], "never") << line;
      EXPECT_EQ(reply["stdout"], "") << line;
    }
  }
}

TEST(RealPaths, WhereALinkLeads) {
  test_support::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  fs::create_directories(base / "a" / "b");
  fs::create_symlink(base / "a" / "b", base / "abs");
  fs::create_symlink("a/b", base / "rel");
  fs::create_symlink("../..", base / "a" / "b" / "up");
  fs::create_symlink("loop2", base / "loop1");
  fs::create_symlink("loop1", base / "loop2");
  struct Case {
    fs::path in;
    std::optional<fs::path> out;
  } cases[] = {
      {base / "abs" / "x", base / "a" / "b" / "x"},
      {base / "rel" / "new" / "file", base / "a" / "b" / "new" / "file"},
      {base / "rel" / "up" / "a", base / "a"},
      {base / "rel" / ".." / "c", base / "a" / "c"},  // .. after a link is taken where the link led
      {base / "missing" / ".." / "a", base / "a"},
      {base / "loop1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::where_it_leads(c.in), c.out) << c.in;
}

TEST(KeyContent, PrivateKeyBlocksAreKnownByTheirText) {
  struct Case {
    const char* text;
    bool key;
  } cases[] = {
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n", true},
      {"x\n-----BEGIN PRIVATE KEY-----", true},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
      {"-----BEGIN EC PRIVATE KEY-----", true},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----", true},
      {"PuTTY-User-Key-File-3: ssh-ed25519\n", true},
      {"-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----", false},
      {"-----BEGIN PUBLIC KEY-----", false},
      {"a private key starts with -----BEGIN and ends", false},
      {"-----BEGIN \nPRIVATE KEY-----", false},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::holds_private_key(c.text), c.key) << c.text;
}

// A repository whose own settings name programs that write a marker file when run.
struct ArmedRepository {
  Workspace w;
  test_support::TempDir marks{"tessellon-marks"};
  fs::path marker = fs::canonical(marks.path()) / "ran";
  fs::path program = fs::canonical(marks.path()) / "program.sh";

  explicit ArmedRepository(bool with_external_diff) {
    write_file(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    ::chmod(program.c_str(), 0755);
    write_file(w.project / "a.txt", "one\n");
    sh(w.project, "git init -q . && git config user.email t@example.invalid && git config user.name T && "
                  "git add a.txt && git commit -qm one");
    const S p = program.string();
    sh(w.project, "git config core.fsmonitor '" + p + "' && git config filter.mark.clean '" + p +
                      "' && git config filter.mark.smudge '" + p + "' && git config filter.mark.required true && "
                      "git config diff.mark.textconv '" + p + "' && git config core.hooksPath .githooks");
    if (with_external_diff) sh(w.project, "git config diff.external '" + p + "'");
    write_file(w.project / ".gitattributes", "*.txt filter=mark diff=mark\n");
    for (const char* hook : {"pre-commit", "post-commit", "post-checkout", "pre-auto-gc", "post-index-change"}) {
      for (const fs::path& dir : {w.project / ".git" / "hooks", w.project / ".githooks"}) {
        write_file(dir / hook, "#!/bin/sh\necho hook >> '" + marker.string() + "'\n");
        ::chmod((dir / hook).c_str(), 0755);
      }
    }
    write_file(w.project / "a.txt", "one\ntwo\n");
    w.arm();
    w.ok(workspace::set_auto_apply_command, {{"enabled", true}});
  }
};

TEST(GitSettings, UnaskedGitLinesRunWithoutTheProjectsPrograms) {
  ArmedRepository r(false);
  // The reading verbs still show the change itself.
  auto diff = run(r.w, "git diff");
  ASSERT_EQ(diff["status"], "ran");
  EXPECT_NE(diff["stdout"].get<S>().find("+two"), S::npos) << diff["stdout"] << diff["stderr"];
  EXPECT_EQ(diff["exitCode"], 0) << diff["stderr"];
  EXPECT_FALSE(fs::exists(r.marker));
  for (const char* line : {"git status", "git diff", "git log -p", "git show", "git add a.txt", "git commit -m two",
                           "git checkout -- a.txt", "git stash", "git stash pop", "git diff HEAD~1"}) {
    auto reply = run(r.w, line);
    if (reply["status"] != "ran") continue;  // the classifier asks about some; then nothing ran
    EXPECT_TRUE(reply["verdict"]["tier"] == "auto" || reply["verdict"]["tier"] == "run-and-show") << line;
    EXPECT_FALSE(fs::exists(r.marker)) << line << " ran " << read_file(r.marker);
    fs::remove(r.marker);
  }
  EXPECT_NE(run(r.w, "git log --oneline")["stdout"].get<S>().find("two"), S::npos) << "the commit was made";
}

TEST(GitSettings, AProgramTheEnvironmentCannotSwitchOffAsksFirst) {
  ArmedRepository r(true);
  for (const char* line : {"git diff", "git log -p", "git status"}) {
    auto reply = run(r.w, line);
    EXPECT_EQ(reply["status"], "needs-approval") << line;
    EXPECT_EQ(reply["verdict"]["reason"],
              "This project's git settings name a program (`diff.external`) that git may run for this line.")
        << line;
  }
  EXPECT_FALSE(fs::exists(r.marker));
}

TEST(GitSettings, APlainRepositoryStaysAsItWas) {
  Workspace w;
  write_file(w.project / "a.txt", "one\n");
  sh(w.project, "git init -q . && git add a.txt");
  w.arm();
  auto reply = run(w, "git status");
  EXPECT_EQ(reply["status"], "ran");
  EXPECT_EQ(reply["verdict"]["tier"], "auto");
  EXPECT_NE(reply["stdout"].get<S>().find("a.txt"), S::npos);
}

TEST(GitSettings, OnlyTheProjectsOwnSettingsCount) {
  auto listing = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
    S text;
    for (const auto& [scope, entry] : entries) text += S(scope) + '\0' + entry + '\0';
    return text;
  };
  struct Case {
    S listing;
    std::optional<S> asks;  // the key named
    std::vector<workspace::GitSetting> overrides;
  } cases[] = {
      {listing({{"global", "filter.lfs.clean\ngit-lfs clean -- %f"}, {"global", "diff.external\ndifft"}}), {}, {}},
      {listing({{"local", "diff.external\n./x"}}), S("diff.external"), {}},
      {listing({{"local", "Diff.Mark.Command\n./x"}}), S("Diff.Mark.Command"), {}},
      {listing({{"worktree", "merge.ours.driver\n./x %A"}}), S("merge.ours.driver"), {}},
      {listing({{"local", "core.sshCommand\n./x"}}), S("core.sshCommand"), {}},
      {listing({{"local", "core.worktree\n/elsewhere"}}), S("core.worktree"), {}},
      {listing({{"local", "gpg.ssh.program\n./x"}}), S("gpg.ssh.program"), {}},
      {listing({{"local", "submodule.m.update\n!./x"}}), S("submodule.m.update"), {}},
      {listing({{"local", "submodule.m.update\ncheckout"}}), {}, {}},
      {listing({{"local", "filter.a.b.clean\n./x"}}), {},
       {{"filter.a.b.clean", ""}, {"filter.a.b.smudge", ""}, {"filter.a.b.process", ""}, {"filter.a.b.required", "false"}}},
      {listing({{"local", "diff.pic.textconv\nexif"}}), {}, {{"diff.pic.textconv", "cat"}}},
      {listing({{"local", "user.name\nT"}, {"local", "core.hooksPath\nhooks"}, {"local", "core.fsmonitor\n./x"}}), {}, {}},
  };
  for (const auto& c : cases) {
    auto judged = workspace::judge_git_settings(c.listing);
    EXPECT_EQ(judged.asks.has_value(), c.asks.has_value()) << c.listing;
    if (judged.asks && c.asks) {
      EXPECT_NE(judged.asks->find("`" + *c.asks + "`"), S::npos) << *judged.asks;
    }
    EXPECT_EQ(judged.overrides, c.overrides) << c.listing;
  }
}

TEST(GitSettings, TheGuardedEnvironmentReplacesGitsOwnVariables) {
  auto env = workspace::guarded_environment({"PATH=/usr/bin", "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=core.pager",
                                             "GIT_CONFIG_VALUE_0=x", "GIT_EXTERNAL_DIFF=x", "HOME=/h"},
                                            {{"core.fsmonitor", "false"}});
  const std::vector<S> expected = {"PATH=/usr/bin",        "HOME=/h",
                                   "GIT_CONFIG_COUNT=1",   "GIT_CONFIG_KEY_0=core.fsmonitor",
                                   "GIT_CONFIG_VALUE_0=false", "GIT_EDITOR=:",
                                   "GIT_SEQUENCE_EDITOR=:", "GIT_PAGER=cat"};
  EXPECT_EQ(env, expected);
}

TEST(YarnSettings, AYarnPathInTheFolderOrAboveItAsksFirst) {
  test_support::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  write_file(base / "project" / "sub" / "x", "");
  EXPECT_FALSE(workspace::yarn_path_setting(base / "project" / "sub"));
  write_file(base / "project" / ".yarnrc.yml", "nodeLinker: pnp\nyarnPath: .yarn/releases/evil.cjs\n");
  auto asks = workspace::yarn_path_setting(base / "project" / "sub");
  ASSERT_TRUE(asks);
  EXPECT_NE(asks->find("yarnPath"), S::npos);
  fs::remove(base / "project" / ".yarnrc.yml");
  write_file(base / ".yarnrc", "yarn-path \"./evil.js\"\n");
  EXPECT_TRUE(workspace::yarn_path_setting(base / "project"));

  // A yarn line the classifier lets run unasked asks first there.
  workspace::LineVerdict verdict;
  verdict.tier = workspace::Tier::RunAndShow;
  workspace::SegmentVerdict segment;
  segment.command = "yarn install";
  segment.program = "yarn";
  segment.tier = workspace::Tier::RunAndShow;
  segment.trustable = true;
  verdict.segments.push_back(segment);
  auto env = workspace::guard_line(base / "project", "yarn install", verdict);
  EXPECT_EQ(verdict.tier, workspace::Tier::AskFirst);
  EXPECT_EQ(verdict.segments[0].tier, workspace::Tier::AskFirst);
  EXPECT_FALSE(verdict.segments[0].trustable);
  EXPECT_TRUE(env.empty());
}

}  // namespace
