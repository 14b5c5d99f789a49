#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/command_line.hpp"
#include "workspace/launchers.hpp"
#include "workspace/permission.hpp"

namespace {

using namespace workspace;

constexpr const char* kRoot = "/w";
const WorkspacePolicy kApplyWrites{{}, {}, true};

LineVerdict classify(const std::string& line, const WorkspacePolicy& policy = kApplyWrites) {
  return classify_command_line(line, kRoot, policy);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

struct Case {
  std::string line;
  Tier tier;
  std::string reason;  // empty: not checked
};

void expect_all(const std::vector<Case>& cases, const WorkspacePolicy& policy = kApplyWrites) {
  for (const auto& c : cases) {
    const LineVerdict v = classify(c.line, policy);
    EXPECT_EQ(tier_name(v.tier), std::string(tier_name(c.tier))) << c.line << "\n  reason: " << v.reason;
    if (!c.reason.empty()) {
      EXPECT_EQ(v.reason, c.reason) << c.line;
    }
  }
}

TEST(ShellReading, CommentsEndAtTheLineEndAndEveryLineIsACommand) {
  using Words = std::vector<std::string>;
  struct Split {
    std::string line;
    std::optional<Words> segments;
  } cases[] = {
      // A quote inside a comment swallows nothing.
      {"ls # '\ntouch /elsewhere/x\n#'", Words{"ls", "touch /elsewhere/x"}},
      {"ls #\"\nrm x", Words{"ls", "rm x"}},
      {"ls #; rm x", Words{"ls"}},
      {"ls;# x\nwc", Words{"ls", "wc"}},
      {"echo a#b c", Words{"echo a#b c"}},  // a # inside a word starts nothing
      {"ls\xC2\xA0#; rm x", Words{"ls\xC2\xA0#", "rm x"}},  // nor one after a no-break space
      {"echo '#' \"#\" \\# x", Words{"echo '#' \"#\" \\# x"}},
      {"# only a note", Words{}},
      // Escapes: an escaped quote opens nothing, an escaped separator separates nothing,
      // an escaped line feed joins the lines.
      {"echo \\'; rm x", Words{"echo \\'", "rm x"}},
      {"echo a\\;b", Words{"echo a\\;b"}},
      {"echo \"a\\\"; rm x\"", Words{"echo \"a\\\"; rm x\""}},
      {"echo 'a\\'; rm x", Words{"echo 'a\\'", "rm x"}},
      {"r\\\nm x", Words{"rm x"}},
      {"ls\n\n\ngit status", Words{"ls", "git status"}},
      {"echo 'a\nb'", Words{"echo 'a\nb'"}},  // a quoted line feed stays in its word
  };
  for (const auto& c : cases) EXPECT_EQ(split_segments(c.line), c.segments) << c.line;
}

TEST(ShellReading, NestedCommandsAreFound) {
  struct Nested {
    std::string line;
    std::string inner;  // one of the commands found, nested
  } cases[] = {
      {"echo $(rm x)", "rm x"},
      {"echo \"$(rm x)\"", "rm x"},
      {"echo `rm x`", "rm x"},
      {"echo \"`rm x`\"", "rm x"},
      {"echo `echo \\`rm x\\``", "rm x"},  // backticks inside backticks
      {"(rm x)", "rm x"},
      {"ls && (cd a; rm x)", "rm x"},
      {"{ rm x; }", "rm x"},
      {"echo ${X:-$(rm x)}", "rm x"},
      {"echo \"${X:-`rm x`}\"", "rm x"},
      {"cat <(rm x)", "rm x"},
      {"cat <<EOF\n$(rm x)\nEOF", "rm x"},
      {"cat <<-EOF\n\t`rm x`\n\tEOF\nls", "rm x"},
      {"echo \"$(echo \")\"; rm x)\"", "rm x"},  // quotes start afresh inside $( )
      {"echo \"$(case a in a) rm x;; esac)\"", "rm x"},
      {"echo $(( $(rm x) + 1 ))", "rm x"},
      {"f() { rm x; }", "rm x"},
  };
  for (const auto& c : cases) {
    const ShellReading reading = read_shell_line(c.line);
    EXPECT_TRUE(reading.hidden) << c.line;
    bool found = false;
    for (const auto& command : reading.commands) found = found || command.text == c.inner;
    EXPECT_TRUE(found) << c.line;
  }
  // A quoted here-document's body is data: nothing in it runs.
  const ShellReading quoted = read_shell_line("cat <<'EOF'\n$(rm x)\nEOF");
  for (const auto& command : quoted.commands) EXPECT_NE(command.text, "rm x");
  EXPECT_FALSE(read_shell_line("echo $(ls").complete);
  EXPECT_FALSE(read_shell_line("echo `ls").complete);
  EXPECT_FALSE(read_shell_line(std::string(200, '(')).complete);  // too deep is never complete
}

TEST(ShellReading, WordsAsTheShellHandsThemOn) {
  const auto words = scan_shell_words("s\\udo \"a\\\"b\" 'c\\d' \\\\x e\\ f # g");
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 5u);
  EXPECT_EQ((*words)[0].text, "s\\udo");
  EXPECT_EQ((*words)[0].shell_text, "sudo");
  EXPECT_EQ((*words)[1].shell_text, "a\"b");
  EXPECT_EQ((*words)[2].shell_text, "c\\d");
  EXPECT_EQ((*words)[3].shell_text, "\\x");
  EXPECT_EQ((*words)[4].shell_text, "e f");  // an escaped blank joins the word
  EXPECT_EQ(split_shell_words("echo \\'hi"), (std::vector<std::string>{"echo", "\\'hi"}));
}

TEST(ClassifierHoles, EveryLineOfAMultiLineInputIsJudged) {
  expect_all({
      {"ls # '\ntouch /elsewhere/x\n#'", Tier::AskFirst, ""},
      {"ls # \"\nsudo rm -rf /\n#\"", Tier::Never, "`sudo` is refused at every tier. (worst of 2 commands)"},
      {"cat README.md\nrm -rf src", Tier::AskFirst, ""},
      {"git status\n\ngit diff\n", Tier::Auto, ""},
      {"ls # just a note", Tier::Auto, "`ls` only reads."},
      {"ls #; rm -rf src", Tier::Auto, ""},  // all of it after # is the comment
      {"su\\\ndo ls", Tier::Never, ""},
      {"echo \\'; sudo ls", Tier::Never, ""},
      {"echo 'a\\'; sudo ls", Tier::Never, ""},
      {"echo \"a\\\"; sudo ls\"", Tier::AskFirst, ""},  // all inside the quotes; the backslash asks
  });
}

TEST(ClassifierHoles, PatternsThatCanMatchTheParentLeadOut) {
  const std::string dotdot = " is a pattern the shell can expand to a path outside the workspace folder, such as `..`.";
  expect_all({
      {"cat .?/outside.txt", Tier::AskFirst, "`.?/outside.txt`" + dotdot},
      {"cp notes.txt .?/", Tier::AskFirst, "`.?/`" + dotdot},
      {"ls [.][.]", Tier::AskFirst, "`[.][.]`" + dotdot},
      {"ls .[!a]/x", Tier::AskFirst, ""},
      {"ls .[.]", Tier::AskFirst, ""},
      {"cat src/.?/x", Tier::AskFirst, ""},
      {"ls ..*", Tier::AskFirst, ""},
      {"ls ..?", Tier::Auto, ""},  // three characters at least: never ..
      {"cat /???/passwd", Tier::AskFirst, ""},  // the fixed part is outside already
      {"ls */../..", Tier::AskFirst, ""},
      {"echo x > .?/y", Tier::AskFirst, ""},
      {"echo x >.?/y", Tier::AskFirst, ""},
      {"cat <.?/y", Tier::AskFirst, ""},
      {"grep --file=.?/p x", Tier::AskFirst, ""},
      {"grep -f.?/p x", Tier::AskFirst, ""},
      // Quoted, the pattern is a plain name; * and ? never match a leading dot.
      {"cat '.?'/x", Tier::Auto, ""},
      {"ls *.md", Tier::Auto, ""},
      {"cat src/*.rs", Tier::Auto, ""},
      {"ls ??", Tier::Auto, ""},
  });
  // The approval dialog lists it as touched outside, not as a write inside.
  const LineVerdict copy = classify("cp notes.txt .?/");
  ASSERT_EQ(copy.segments.size(), 1u);
  EXPECT_EQ(copy.segments[0].effects.outsideWorkspace, std::vector<std::string>{".?/"});
  EXPECT_NE(copy.reason.find("outside"), std::string::npos);
}

TEST(ClassifierHoles, ARefusedProgramIsRefusedWhereverItStands) {
  // @ stands for the refused program; every wrapper runs it as a command.
  const std::vector<std::string> wrappers = {
      "@ x", "/usr/bin/@ x", "\"@\" x", "'@' x", "@'' x", "ls; @ x", "ls | @ x", "ls && @ x", "ls || @ x",
      "ls & @ x", "ls\n@ x", "ls # note\n@ x",
      // Launchers, with their options.
      "env @ x", "env -i @ x", "env - @ x", "env FOO=bar A=b @ x", "env -u HOME @ x", "env --unset=HOME @ x",
      "env -C /tmp @ x", "env -S '@ x'", "env -- @ x", "timeout 5 @ x", "timeout -s KILL 5 @ x",
      "timeout --signal=KILL 5s @ x", "timeout -k 1 --preserve-status 5 @ x", "nice @ x", "nice -n 5 @ x",
      "nice -10 @ x", "nice --adjustment=3 @ x", "nohup @ x", "command @ x", "command -p @ x", "exec @ x",
      "exec -a name @ x", "setsid @ x", "setsid -f @ x", "stdbuf -oL @ x", "stdbuf -o L -e 0 @ x", "xargs @ x",
      "ls | xargs -0 -n1 @", "xargs -I % @ %", "xargs -r -P 4 @ x", "xargs --max-args=1 @ x", "time @ x",
      "time -p @ x", "chroot / @ x", "ionice -c 3 @ x", "taskset 1 @ x", "taskset -c 0 @ x", "flock /tmp/l @ x",
      "flock -x /tmp/l -c '@ x'", "watch @ x", "watch -n 1 '@ x'", "busybox @ x", "strace -f -o log @ x",
      "unshare -r @ x", "ssh -p 22 localhost @ x", "parallel @ ::: a", "timeout --unknown-option 5 @ x", "nice nohup timeout 5 env A=1 @ x",
      // Shells and their scripts, as deep as they nest.
      "sh -c '@ x'", "bash -c \"@ x\"", "dash -ec '@ x'", "zsh -c '@ x'", "bash -lc 'ls; @ x'",
      "bash --norc -c '@ x'", "sh -o errexit -c '@ x'", "sh -c 'sh -c \"@ x\"'", "eval '@ x'", "eval @ x",
      "xargs sh -c '@ x'", "timeout 5 bash -c '@ x'", "find . -exec @ {} \\;", "find . -exec sh -c '@ x' \\;",
      "fd -x @",
      // Substitutions, subshells, groups, compound commands, here-documents.
      "$(@ x)", "echo $(@ x)", "echo \"$(@ x)\"", "`@ x`", "echo `@ x`", "(@ x)", "( ls; @ x )", "{ @ x; }",
      "ls && { @ x; }", "if @ x; then ls; fi", "if ls; then @ x; fi", "while @ x; do ls; done", "! @ x",
      "FOO=bar @ x", ">out @ x", "2>/dev/null @ x", "cat <(@ x)", "tee >(@ x)", "echo ${X:-$(@ x)}",
      "cat <<EOF\n$(@ x)\nEOF", "f() { @ x; }; f", "case a in a) @ x;; esac", "echo \"$(case a in a) @ x;; esac)\"",
      "echo $(echo $(echo $(@ x)))", "alias ll='@ x'\nll", "trap '@ x' EXIT"};
  for (const std::string program : {"sudo", "doas", "su", "pkexec", "secret-tool", "security", "keyring", "cmdkey"}) {
    for (const auto& wrapper : wrappers) {
      const std::string line = replace_all(wrapper, "@", program);
      EXPECT_EQ(tier_name(classify(line).tier), std::string("never")) << line;
      EXPECT_EQ(classify_for_approval(line, kRoot, {"bash", "sh", "env", "timeout"}).tier, Tier::Never) << line;
    }
  }
  expect_all({
      {"s\\udo ls", Tier::Never, "`sudo` is refused at every tier."},
      {"timeout 5 sudo ls", Tier::Never, "`sudo` is refused at every tier."},
      {"sh -c 'sudo ls'", Tier::Never, "`sudo` is refused at every tier."},
      {"ls && (sudo ls)", Tier::Never, "`sudo` is refused at every tier."},
      {"env /usr/bin/su?o x", Tier::Never, ""},
      // watch joins its words for sh -c, and is judged as the command they look like too.
      {R"(watch -n 1 sh -c '! bash -ec '\''su x'\''')", Tier::Never, ""},
      {"watch 'ls; sudo ls'", Tier::Never, ""},
  });
  // The name as an argument, or quoted where nothing runs it, is no command.
  expect_all({
      {"timeout 5 ls", Tier::AskFirst, ""},
      {"env FOO=1 ls", Tier::AskFirst, ""},
      {"xargs grep security log.txt", Tier::AskFirst, ""},
      {"timeout 5 grep su notes.txt", Tier::AskFirst, ""},
      {"nice -n 5 cat keyring.txt", Tier::AskFirst, ""},
      {"echo sudo", Tier::Auto, ""},
      {"echo \"sudo ls\"", Tier::Auto, ""},
      {"git log --grep=sudo", Tier::Auto, ""},
      {"grep -r 'sudo' src", Tier::Auto, ""},
      {"echo '$(sudo ls)'", Tier::AskFirst, ""},  // a $ asks, but nothing here runs sudo
      {"cat <<'EOF'\n$(sudo ls)\nEOF", Tier::AskFirst, ""},
      {"sh -c 'ls'", Tier::AskFirst, ""},
  });
}

TEST(ClassifierHoles, LongChainsOfLaunchersAndScriptsStayCheap) {
  // Each of these would multiply its work with every word if followed naively; the test
  // finishing at all is the check, with a refused program at the end still found.
  std::string watches, evals, generic;
  for (int i = 0; i < 400; ++i) {
    watches += "watch ";
    evals += "eval ";
    generic += "strace ";
  }
  EXPECT_EQ(classify(watches + "ls").tier, Tier::AskFirst);
  EXPECT_EQ(classify(evals + "ls").tier, Tier::AskFirst);
  EXPECT_EQ(classify(generic + "sudo ls").tier, Tier::Never);
  EXPECT_EQ(classify("sh -c 'sh -c \"sh -c sudo\"'").tier, Tier::Never);
}

TEST(ClassifierHoles, TheRefusedListReachesWrappedCommands) {
  const WorkspacePolicy refuse_publish{{}, {"npm publish"}, true};
  expect_all({
      {"npm publish", Tier::Never, "`npm publish` is on this workspace's refused list."},
      {"timeout 60 npm publish", Tier::Never, "`npm publish` is on this workspace's refused list."},
      {"sh -c 'npm publish'", Tier::Never, "`npm publish` is on this workspace's refused list."},
      {"ls && (npm publish)", Tier::Never, "`npm publish` is on this workspace's refused list."},
      {"echo $(npm publish)", Tier::Never, ""},
      {"npm install", Tier::AskFirst, ""},
      {"timeout 60 npm install", Tier::AskFirst, ""},
  },
             refuse_publish);
}

TEST(ClassifierHoles, GitVerbsBehindOptions) {
  expect_all({
      // Options after the verb do not hide remote's own verb.
      {"git remote -v add evil https://example.com/x", Tier::RunAndShow, "`git remote` is being changed, not listed."},
      {"git remote --verbose set-url origin https://example.com/x", Tier::RunAndShow, ""},
      {"git remote -v rename origin old", Tier::RunAndShow, ""},
      {"git remote -v", Tier::Auto, "`git remote` only reads the repository."},
      {"git remote", Tier::Auto, ""},
      {"git remote get-url origin", Tier::Auto, ""},
      {"git remote -v show", Tier::Auto, ""},
      {"git remote show origin", Tier::AskFirst, "`git remote show` reaches the remote."},
      {"git remote -v update", Tier::AskFirst, ""},
      {"git reflog -q expire --all", Tier::AskFirst, "`git reflog expire` discards work irreversibly."},
      {"git reflog -n 5 delete HEAD@{1}", Tier::AskFirst, ""},
      {"git stash -q clear", Tier::AskFirst, "`git stash` discards work irreversibly."},
      {"git stash drop", Tier::AskFirst, ""},
      // Options before the verb change where git looks or what it runs: they ask first.
      {"git -C sub status", Tier::AskFirst, ""},
      {"git -c core.fsmonitor=./x status", Tier::AskFirst, ""},
      {"git --config-env=core.pager=X log", Tier::AskFirst, ""},
      {"git --git-dir=../x/.git log", Tier::AskFirst, ""},
      {"git --work-tree=.. status", Tier::AskFirst, ""},
      {"git --exec-path=. status", Tier::AskFirst, ""},
      {"git -C . diff", Tier::AskFirst, ""},
      // A setting that names a program is asked about; a plain one is a change.
      {"git config user.name Me", Tier::RunAndShow, "`git config` changes repository settings."},
      {"git config core.hooksPath hooks", Tier::AskFirst,
       "`git config` is setting something that names a program git runs later."},
      {"git config --local filter.x.clean ./x", Tier::AskFirst, ""},
      {"git config diff.x.textconv ./x", Tier::AskFirst, ""},
      {"git config alias.st '!sh x'", Tier::AskFirst, ""},
      {"git config --edit", Tier::AskFirst, ""},
      {"git config Core.FSMonitor ./x", Tier::AskFirst, ""},
  });
}

TEST(ClassifierHoles, ProgramsTheProjectCanNameAskFirst) {
  expect_all({
      // Not one of cargo's own commands: an alias of the project's may stand behind it.
      {"cargo ls", Tier::AskFirst, "`cargo ls` is not one of cargo's own commands, so the project's settings decide what it runs."},
      {"cargo why serde", Tier::AskFirst, ""},
      {"cargo list", Tier::AskFirst, ""},
      {"cargo view", Tier::AskFirst, ""},
      {"cargo outdated", Tier::AskFirst, ""},
      {"cargo -v ls", Tier::AskFirst, ""},  // -v is verbose to cargo, not the version
      {"cargo --config build.rustc=./x build", Tier::AskFirst,
       "`cargo --config` changes the settings cargo runs with, so it needs a look first."},
      {"cargo info --config x serde", Tier::AskFirst, ""},
      {"cargo -Zunstable-options info serde", Tier::AskFirst, ""},
      {"cargo info --manifest-path=../x/Cargo.toml serde", Tier::AskFirst, ""},
      {"cargo info serde", Tier::Auto, "`cargo info` only reads."},
      {"cargo --version", Tier::Auto, ""},
      // yarn runs the release yarnPath names; pnpm switches to the one the project names.
      {"yarn list", Tier::AskFirst, "`yarn list` runs the yarn release the project's settings name, so it needs a look first."},
      {"yarn --version", Tier::AskFirst, ""},
      {"pnpm ls", Tier::AskFirst, ""},
      {"npm ls", Tier::Auto, ""},
      {"npm -v", Tier::Auto, ""},
      {"npm -v install", Tier::AskFirst, ""},
      // Changing what names those programs asks first, even where changes apply unasked.
      {"echo 'x' > .git/hooks/pre-commit", Tier::AskFirst, ""},
      {"echo '* filter=x' >> .gitattributes", Tier::AskFirst, ""},
      {"cp evil .git/config", Tier::AskFirst,
       "`.git/config` names programs that later commands run, so changing it needs a look first."},
      {"tee -a .git/info/attributes", Tier::AskFirst, ""},
      {"mkdir -p .git/hooks", Tier::AskFirst, ""},
      {"mv a .cargo/config.toml", Tier::AskFirst, ""},
      {"cp a .yarnrc.yml", Tier::AskFirst, ""},
      {"touch rust-toolchain.toml", Tier::AskFirst, ""},
      {"cp a sub/.git/hooks/post-checkout", Tier::AskFirst, ""},
      // Ordinary writes still apply.
      {"cp a b", Tier::RunAndShow, ""},
      {"echo x > notes.txt", Tier::RunAndShow, ""},
      {"mkdir .github", Tier::RunAndShow, ""},
      {"cat .git/config", Tier::Auto, ""},
  });
}

TEST(ClassifierHoles, PrivateKeysAndCertificatesAreCredentials) {
  for (const char* yes : {"deploy.pem", "certs/server.key", "id_dsa", "~/.ssh/id_ecdsa_sk", "store.p12", "A.PFX",
                          "release.jks", "debug.keystore", "putty.ppk", "AuthKey_X.p8", "vault.kdbx", "secring.gpg",
                          ".git-credentials", "x/.pgpass", "C:\\keys\\site.key"})
    EXPECT_TRUE(is_credential_path(yes)) << yes;
  for (const char* no : {"keyboard.ts", "monkey.py", "key.md", "keys.json", "hotkey.js", "id_rsa.pub", "api_keys.md",
                         "server.key.example", "pem.md", "keystore.md", "src/key/index.ts"})
    EXPECT_FALSE(is_credential_path(no)) << no;
  expect_all({
      {"cat deploy.pem", Tier::Never, "`deploy.pem` is a credential file."},
      {"cat certs/server.key", Tier::Never, ""},
      {"cat ~/.ssh/id_dsa", Tier::Never, ""},
      {"cat keyboard.ts", Tier::Auto, ""},
  });
}

TEST(ClassifierHoles, UnknownProgramsAreDescribedAsUnknown) {
  const LineVerdict npx = classify("npx some-server");
  EXPECT_EQ(npx.segments[0].summary, "Unknown.");
  EXPECT_EQ(classify("frobnicate ../x").segments[0].summary,
            "Unknown. Touches ../x outside the workspace \xC2\xB7 cannot be undone");
  EXPECT_EQ(classify("echo hello").segments[0].summary, "Reads only.");
  EXPECT_EQ(classify("ls").segments[0].summary, "Reads only.");
}

TEST(ClassifierHoles, EachSegmentKeepsItsRuleKey) {
  const LineVerdict v = classify_for_approval("git add . && npm publish && ls", kRoot, {});
  ASSERT_EQ(v.segments.size(), 3u);
  EXPECT_EQ(v.segments[0].ruleKey, "git add");
  EXPECT_EQ(v.segments[1].ruleKey, "npm publish");
  EXPECT_EQ(v.segments[2].ruleKey, "ls");
}

TEST(ClassifierHoles, OrdinaryLinesKeepTheirTier) {
  expect_all({
      {"ls", Tier::Auto, ""},
      {"git status", Tier::Auto, ""},
      {"cat README.md", Tier::Auto, ""},
      {"grep -r TODO src", Tier::Auto, ""},
      {"git log --oneline | head -n 5", Tier::Auto, ""},
      {"npm test", Tier::AskFirst, ""},
      {"git add .", Tier::RunAndShow, ""},
      {"git commit -m 'fix #12'", Tier::RunAndShow, ""},
  });
  expect_all({{"git status", Tier::Auto, ""}, {"ls -la src", Tier::Auto, ""}}, WorkspacePolicy{});
}

TEST(Launchers, ProgramsAndScriptsFound) {
  auto found = [](const std::string& segment) {
    const auto words = scan_shell_words(segment);
    const InnerCommands inner = inner_commands(*words);
    std::vector<std::string> programs;
    for (auto at : inner.programs) programs.push_back((*words)[at].shell_text);
    return std::make_pair(programs, inner.scripts);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(found("timeout -k 1 5 nice -n 2 git status").first, (V{"timeout", "nice", "git"}));
  EXPECT_EQ(found("env -u A B=1 ls").first, (V{"env", "ls"}));
  EXPECT_EQ(found("xargs -d , -n 1 rm").first, (V{"xargs", "rm"}));
  EXPECT_EQ(found(">log 2>&1 ls").first, (V{"ls"}));
  EXPECT_EQ(found("bash -ec 'ls; rm x' name").second, (V{"ls; rm x"}));
  EXPECT_EQ(found("sh script.sh").second, V{});  // a file, not a script text
  EXPECT_EQ(found("flock -n /tmp/l -c 'make all'").second, (V{"make all"}));
  EXPECT_EQ(found("eval echo hi").second, (V{"echo hi"}));
}

}  // namespace
