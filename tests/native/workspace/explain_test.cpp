#include <gtest/gtest.h>

#include "workspace/explain.hpp"

namespace {

using namespace workspace;
using Words = std::vector<std::string>;

constexpr const char* kRoot = "/w";

TEST(Explainer, DescribePaths) {
  EXPECT_EQ(describe_paths({}), "the current folder");
  EXPECT_EQ(describe_paths({"a"}), "`a`");
  EXPECT_EQ(describe_paths({"a", "b"}), "`a` and `b`");
  EXPECT_EQ(describe_paths({"a", "b", "c"}), "`a` and 2 more");
}

TEST(Explainer, FamiliesAndEffects) {
  struct Case {
    const char* segment;
    bool foreign;  // the classifier's foreign-code flag
    std::string explanation;
    CommandEffects effects;
    std::string summary;
  };
  const std::string install_tail =
      " and writes them into the project. Packages can run their own setup scripts as they install, and those run with "
      "your account's permissions \xE2\x80\x94 not confined to this folder.";
  const std::string build_tail =
      ". Build scripts and project scripts are code from this project and its dependencies, and they can do anything your "
      "account can.";
  const std::vector<Case> cases = {
      {"rm -rf build", false,
       "Deletes `build`, and everything inside. This does not go to the recycle bin and cannot be undone.",
       {{}, {"build"}, {}, false, false, true}, "Deletes build \xC2\xB7 cannot be undone"},
      {"Remove-Item x -Force", false,
       "Deletes `x`, and everything inside. This does not go to the recycle bin and cannot be undone.",
       {{}, {"x"}, {}, false, false, true}, "Deletes x \xC2\xB7 cannot be undone"},
      {"rm -R x", false, "Deletes `x`. This does not go to the recycle bin and cannot be undone.",
       {{}, {"x"}, {}, false, false, true}, "Deletes x \xC2\xB7 cannot be undone"},
      {"del", false, "Deletes the current folder. This does not go to the recycle bin and cannot be undone.",
       {{}, {}, {}, false, false, true}, "Cannot be undone"},
      {"cat a b c d", false, "Reads `a` and 3 more and prints it. Nothing changes.", {}, "Reads only."},
      {"cp a ../b", false, "Copies `a` and `../b`. The original is left alone.", {{}, {}, {"../b"}, false, false, true},
       "Touches ../b outside the workspace \xC2\xB7 cannot be undone"},
      {"mv a b", false, "Moves or renames `a` and `b`. The original path stops existing.",
       {{"the destination"}, {}, {}, false, false, false}, "Writes the destination"},
      {"mkdir a b", false, "Creates `a` and `b`. Nothing existing is changed.", {{"a", "b"}, {}, {}, false, false, false},
       "Writes a, b"},
      {"touch x", false, "Creates `x` if it does not exist, and updates its timestamp if it does.",
       {{"x"}, {}, {}, false, false, false}, "Writes x"},
      {"rg TODO src", false, "Searches file contents and prints matches. Nothing changes.", {}, "Reads only."},
      {"Get-ChildItem ../x", false, "Lists what is in `../x`. Nothing changes.", {{}, {}, {"../x"}, false, false, true},
       "Touches ../x outside the workspace \xC2\xB7 cannot be undone"},
      {"npm install", true, "Downloads every dependency listed in this project" + install_tail,
       {{"node_modules/"}, {}, {}, true, true, false},
       "Writes node_modules/ \xC2\xB7 uses the network \xC2\xB7 runs third-party code"},
      {"npm install lodash left-pad", true, "Downloads `lodash` and `left-pad` and its dependencies" + install_tail,
       {{"node_modules/"}, {}, {}, true, true, false},
       "Writes node_modules/ \xC2\xB7 uses the network \xC2\xB7 runs third-party code"},
      {"cargo add serde", true, "Downloads `serde` and its dependencies" + install_tail,
       {{"target/"}, {}, {}, true, true, false}, "Writes target/ \xC2\xB7 uses the network \xC2\xB7 runs third-party code"},
      {"npm run build", true, "Runs `build`" + build_tail, {{"build output"}, {}, {}, false, true, false},
       "Writes build output \xC2\xB7 runs third-party code"},
      {"npm test", true, "Runs the project's `test`" + build_tail, {{"build output"}, {}, {}, false, true, false},
       "Writes build output \xC2\xB7 runs third-party code"},
      {"cargo build", true, "Runs the project's `build`" + build_tail, {{"target/"}, {}, {}, false, true, false},
       "Writes target/ \xC2\xB7 runs third-party code"},
      {"npm ls", false, "Lists what `npm` knows about this project. Nothing changes.", {}, "Reads only."},
      {"npm -v", false, "Runs `npm -v`.", {}, "Reads only."},
      {"yarn publish", false,
       "Uploads this package to the public registry under your account. A published version cannot be taken back.",
       {{}, {}, {}, true, false, true}, "Uses the network \xC2\xB7 cannot be undone"},
      {"git status", false, "Reads the repository and prints what it finds. Nothing changes.", {}, "Reads only."},
      {"git add src", false, "Stages `src` for the next commit. Nothing is committed yet.", {{".git/"}, {}, {}, false, false, false},
       "Writes .git/"},
      {"git commit -m x", false,
       "Records the staged changes as a commit in this repository. Local only, and undoable with `git reset`.",
       {{".git/"}, {}, {}, false, false, false}, "Writes .git/"},
      {"git push", false,
       "Sends your commits to the remote repository, where other people can see them. Undoing this needs a force-push.",
       {{}, {}, {}, true, false, true}, "Uses the network \xC2\xB7 cannot be undone"},
      {"git checkout main", false, "Switches the working tree to a different branch or commit. Uncommitted changes can be lost.",
       {{"working tree"}, {}, {}, false, false, false}, "Writes working tree"},
      {"git clean -fd", false, "Deletes untracked files from the working tree. These are not in git, so they cannot be recovered.",
       {{}, {"untracked files"}, {}, false, false, true}, "Deletes untracked files \xC2\xB7 cannot be undone"},
      {"git reset HEAD~1", false, "Runs `git reset` in this repository.", {}, "Reads only."},
      {"git reset --hard", false, "Throws away every uncommitted change in the working tree. This cannot be undone.",
       {{}, {"uncommitted changes"}, {}, false, false, true}, "Deletes uncommitted changes \xC2\xB7 cannot be undone"},
      {"curl -X POST api/items", false, "Sends data to `POST` and `api/items`. Once sent, it cannot be recalled.",
       {{}, {}, {}, true, false, true}, "Uses the network \xC2\xB7 cannot be undone"},
      {"wget example.com/a", false, "Downloads from `example.com/a` over the internet.", {{}, {}, {}, true, false, false},
       "Uses the network"},
      {"docker ps", false, "Runs `docker ps`, which starts or manages containers on this machine.",
       {{}, {}, {}, false, true, false}, "Runs third-party code"},
      {"ollama list", false, "Lists what Ollama has loaded. Nothing changes.", {}, "Reads only."},
      {"ollama pull llama3", false, "Downloads `llama3` from the Ollama registry. Models are several gigabytes.",
       {{"Ollama's model store"}, {}, {}, true, false, false}, "Writes Ollama's model store \xC2\xB7 uses the network"},
      {"ollama rm llama3", false, "Runs `ollama rm`.", {}, "Reads only."},
      {"bash -c x", true,
       "Runs whatever code is handed to `bash`. That code is not visible here, so there is no way to say what it will do "
       "\xE2\x80\x94 including reading or changing things outside this folder.",
       {{}, {}, {}, false, true, false}, "Runs third-party code"},
      {"python script.py", true, "Runs a `python` program, which can do anything your account can.",
       {{}, {}, {}, false, true, false}, "Runs third-party code"},
      {"sudo ls", false, "Asks to run as an administrator. Tessellon refuses this at every tier.", {}, "Reads only."},
      {"Start-Process notepad -Verb RunAs", false,
       "Asks Windows for administrator rights. Tessellon refuses this at every tier.", {{}, {}, {}, false, false, true},
       "Cannot be undone"},
      {"Start-Process notepad", false,
       "Runs `start-process`, which Tessellon does not recognise \xE2\x80\x94 so it cannot say what this will do.", {},
       "Reads only."},
      {"echo hello", false, "Runs `echo`, which Tessellon does not recognise \xE2\x80\x94 so it cannot say what this will do.",
       {}, "Reads only."},
      // The explainer removes only .exe; the classifier's foreign-code flag still counts.
      {"npm.cmd install", true,
       "Runs `npm.cmd`, which Tessellon does not recognise \xE2\x80\x94 so it cannot say what this will do.",
       {{}, {}, {}, false, true, false}, "Runs third-party code"},
      {"GIT.EXE.exe status", false, "Reads the repository and prints what it finds. Nothing changes.", {}, "Reads only."},
      {"a 'b", true, "This could not be parsed, so there is no way to say what it would do.", {}, "Reads only."},
  };
  for (const auto& c : cases) {
    auto [text, fx] = explain_command_segment(c.segment, kRoot, c.foreign);
    EXPECT_EQ(text, c.explanation) << c.segment;
    EXPECT_EQ(fx.writes, c.effects.writes) << c.segment;
    EXPECT_EQ(fx.deletes, c.effects.deletes) << c.segment;
    EXPECT_EQ(fx.outsideWorkspace, c.effects.outsideWorkspace) << c.segment;
    EXPECT_EQ(fx.network, c.effects.network) << c.segment;
    EXPECT_EQ(fx.foreignCode, c.effects.foreignCode) << c.segment;
    EXPECT_EQ(fx.irreversible, c.effects.irreversible) << c.segment;
    EXPECT_EQ(summarize_effects(fx), c.summary) << c.segment;
  }
}

TEST(Explainer, SummaryOrderAndJoin) {
  CommandEffects all{{"w1", "w2"}, {"d"}, {"../o"}, true, true, true};
  EXPECT_EQ(summarize_effects(all),
            "Deletes d \xC2\xB7 writes w1, w2 \xC2\xB7 uses the network \xC2\xB7 runs third-party code \xC2\xB7 touches "
            "../o outside the workspace \xC2\xB7 cannot be undone");
  EXPECT_EQ(summarize_effects({}), "Reads only.");
}

}  // namespace
