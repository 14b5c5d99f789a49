/*
 * Turns one shell segment into an English sentence and a CommandEffects record by matching its
 * program name and words against fixed lists. explain_command_segment scans the words, notes those
 * that lead out of the root, then takes the first branch that fits; package managers and git go to
 * helpers that fill the same record by reference and return the sentence. summarize_effects
 * condenses such a record into a digest, and summarize_unknown builds on that digest. Some
 * recorded entries, such as `build output` or `the destination`, are phrases to show and not paths
 * to open.
 */
#include "workspace/explain.hpp"

#include <algorithm>
#include <initializer_list>

#include "workspace/command_line.hpp"

namespace workspace {

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

// Compares whole words with case kept, so an option list can tell curl's `-F` from `-f`. Words are
// not lowered first for that reason.
bool any_word_is(const std::vector<std::string>& words, std::initializer_list<std::string_view> names) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return one_of(w, names); });
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// The empty case needs its own answer because begin() + 1 on an empty vector is undefined. Callers
// use this to drop the subcommand, which they expect as the first operand.
std::vector<std::string> after_first(const std::vector<std::string>& ops) {
  return ops.empty() ? std::vector<std::string>{} : std::vector<std::string>(ops.begin() + 1, ops.end());
}

// The explainer's own program name: unlike program_name, only .exe comes off, as often as
// it is there.
std::string explainer_name(std::string_view first_word) {
  // Lowering comes first so that `.EXE` matches the suffix test, and the folder goes before the
  // suffix: `C:\Tools\Git.EXE` becomes `c:\tools\git.exe`, then `git.exe`, then `git`. Both slash
  // kinds count as separators.
  std::string name = ascii_lower(first_word);
  const std::size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name.erase(0, sep + 1);
  while (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// `sub` picks the group and `ops` supplies the detail, with ops[0] taken to be the subcommand
// itself. The size tests therefore ask for two operands before naming a package or a script.
std::string package_manager(const std::string& e, const std::string& sub, const std::vector<std::string>& ops,
                            CommandEffects& fx) {
  const bool cargo = e == "cargo";
  if (one_of(sub, {"i", "ci", "add", "install"})) {
    fx.network = true;
    fx.foreignCode = true;
    fx.writes.push_back(cargo ? "target/" : "node_modules/");
    const std::string what =
        ops.size() >= 2 ? describe_paths(after_first(ops)) + " and its dependencies" : "every dependency listed in this project";
    return "Downloads " + what +
           " and writes them into the project. Packages can run their own setup scripts as they install, and those run "
           "with your account's permissions \xE2\x80\x94 not confined to this folder.";
  }
  if (one_of(sub, {"run", "test", "build", "check", "bench"})) {
    fx.foreignCode = true;
    fx.writes.push_back(cargo ? "target/" : "build output");
    // `npm run lint` has the operands `run` and `lint`, so the text names `lint`; `cargo test` has
    // one operand, so it reads "the project's `test`".
    const std::string what = ops.size() >= 2 ? "`" + ops[1] + "`" : "the project's `" + sub + "`";
    return "Runs " + what +
           ". Build scripts and project scripts are code from this project and its dependencies, and they can do "
           "anything your account can.";
  }
  // No effect is added here, so the digest stays "Reads only." unless the caller had already
  // marked foreign code or a word outside the workspace.
  if (one_of(sub, {"ls", "why", "list", "view", "info", "outdated"}))
    return "Lists what `" + e + "` knows about this project. Nothing changes.";
  if (sub == "publish") {
    fx.network = true;
    fx.irreversible = true;
    return "Uploads this package to the public registry under your account. A published version cannot be taken back.";
  }
  return "Runs `" + e + " " + sub + "`.";
}

// Takes `words` as well as `ops` because the reset case has to see an option, while the paths to
// name come from the operands.
std::string git(const std::string& sub, const std::vector<std::string>& words, const std::vector<std::string>& ops,
                CommandEffects& fx) {
  if (one_of(sub, {"status", "log", "diff", "show"})) return "Reads the repository and prints what it finds. Nothing changes.";
  if (sub == "add") {
    fx.writes.push_back(".git/");
    return "Stages " + describe_paths(after_first(ops)) + " for the next commit. Nothing is committed yet.";
  }
  if (sub == "commit") {
    fx.writes.push_back(".git/");
    return "Records the staged changes as a commit in this repository. Local only, and undoable with `git reset`.";
  }
  if (sub == "push") {
    fx.network = true;
    fx.irreversible = true;
    return "Sends your commits to the remote repository, where other people can see them. Undoing this needs a "
           "force-push.";
  }
  if (sub == "switch" || sub == "checkout") {
    fx.writes.push_back("working tree");
    return "Switches the working tree to a different branch or commit. Uncommitted changes can be lost.";
  }
  if (sub == "clean") {
    fx.irreversible = true;
    fx.deletes.push_back("untracked files");
    return "Deletes untracked files from the working tree. These are not in git, so they cannot be recovered.";
  }
  // `--hard` may stand anywhere in the segment. A reset without it drops through to the general
  // sentence at the end and records no deletion.
  if (sub == "reset" && any_word_is(words, {"--hard"})) {
    fx.irreversible = true;
    fx.deletes.push_back("uncommitted changes");
    return "Throws away every uncommitted change in the working tree. This cannot be undone.";
  }
  return "Runs `git " + sub + "` in this repository.";
}

}  // namespace

std::string describe_paths(const std::vector<std::string>& words) {
  switch (words.size()) {
    case 0:
      return "the current folder";
    case 1:
      return "`" + words[0] + "`";
    case 2:
      return "`" + words[0] + "` and `" + words[1] + "`";
    default:
      return "`" + words[0] + "` and " + std::to_string(words.size() - 1) + " more";
  }
}

// The branches below describe the segment, while the outside-workspace findings are gathered
// before them and applied after them, so these hold whichever program is named.
std::pair<std::string, CommandEffects> explain_command_segment(std::string_view segment, std::string_view root,
                                                               bool foreign_code) {
  CommandEffects fx;
  const auto scanned = scan_shell_words(segment);
  // Returns before any word is looked at, so the record keeps its default values.
  if (!scanned) return {"This could not be parsed, so there is no way to say what it would do.", fx};
  // Keeps the order and count of the scanned words, so index i means the same word in both lists.
  // The loop below relies on that: it resolves the plain text but needs the scanned form for the
  // pattern test.
  std::vector<std::string> words;
  for (const auto& w : *scanned) words.push_back(w.text);
  // Reads the first word unconditionally, so a segment that scans must hold at least one.
  const std::string e = explainer_name(words[0]);
  const std::string sub = words.size() > 1 ? ascii_lower(words[1]) : std::string();
  const std::vector<std::string> ops = operand_words(words);
  // Set before the branches, which may turn the flag on but never clear it; a later assignment
  // would wipe out what they found.
  fx.foreignCode = foreign_code;
  // A pattern the shell may expand to `..` leads out as surely as `..` written out.
  for (std::size_t i = 1; i < words.size(); ++i)
    if ((looks_like_path(words[i]) && !resolve_workspace_path(root, words[i])) || pattern_may_leave(root, (*scanned)[i]))
      fx.outsideWorkspace.push_back(words[i]);

  std::string text;
  if (one_of(e, {"rm", "del", "erase", "rmdir", "remove-item"})) {
    fx.irreversible = true;
    // Records every operand although the sentence shortens them: with the operands `a`, `b` and
    // `c` the text says "`a` and 2 more", while the digest lists all three.
    fx.deletes = ops;
    const bool recursive = std::any_of(words.begin(), words.end(), [](const std::string& w) {
      return !w.empty() && w[0] == '-' && w.find('r') != std::string::npos;
    });
    text = "Deletes " + describe_paths(ops) + (recursive ? ", and everything inside" : "") +
           ". This does not go to the recycle bin and cannot be undone.";
  } else if (one_of(e, {"cp", "copy-item"})) {
    text = "Copies " + describe_paths(ops) + ". The original is left alone.";
  } else if (one_of(e, {"mv", "move-item", "rename-item"})) {
    fx.writes.push_back("the destination");
    text = "Moves or renames " + describe_paths(ops) + ". The original path stops existing.";
  } else if (one_of(e, {"ls", "fd", "dir", "tree", "find", "get-childitem"})) {
    text = "Lists what is in " + describe_paths(ops) + ". Nothing changes.";
  } else if (one_of(e, {"rg", "grep", "select-string"})) {
    text = "Searches file contents and prints matches. Nothing changes.";
  } else if (one_of(e, {"cat", "type", "head", "tail", "less", "more", "get-content"})) {
    text = "Reads " + describe_paths(ops) + " and prints it. Nothing changes.";
  } else if (one_of(e, {"mkdir", "new-item"})) {
    fx.writes.insert(fx.writes.end(), ops.begin(), ops.end());
    text = "Creates " + describe_paths(ops) + ". Nothing existing is changed.";
  } else if (e == "touch") {
    fx.writes.insert(fx.writes.end(), ops.begin(), ops.end());
    text = "Creates " + describe_paths(ops) + " if it does not exist, and updates its timestamp if it does.";
  } else if (one_of(e, {"sh", "zsh", "ksh", "bash", "dash", "fish", "eval", "iex", "source", "invoke-command",
                        "invoke-expression"})) {
    fx.foreignCode = true;
    text = "Runs whatever code is handed to `" + e +
           "`. That code is not visible here, so there is no way to say what it will do \xE2\x80\x94 including reading "
           "or changing things outside this folder.";
  } else if (one_of(e, {"node", "ruby", "perl", "deno", "php", "bun", "python", "python3"})) {
    fx.foreignCode = true;
    text = "Runs a `" + e + "` program, which can do anything your account can.";
  } else if (one_of(e, {"su", "sudo", "doas", "runas"})) {
    text = "Asks to run as an administrator. Tessellon refuses this at every tier.";
  } else if (e == "start-process" && find_verb_runas(words)) {
    // Reached when find_verb_runas finds its match in the words; any other start-process goes on
    // to the last branch and is reported as not recognised.
    fx.irreversible = true;
    text = "Asks Windows for administrator rights. Tessellon refuses this at every tier.";
  } else if (one_of(e, {"curl", "wget", "invoke-webrequest", "invoke-restmethod"})) {
    fx.network = true;
    // Sending and downloading both use the network, but sent data cannot be called back, so one of
    // these options also marks the command irreversible.
    if (any_word_is(words, {"--upload-file", "--data", "-d", "-X", "-F"})) {
      fx.irreversible = true;
      text = "Sends data to " + describe_paths(ops) + ". Once sent, it cannot be recalled.";
    } else {
      text = "Downloads from " + describe_paths(ops) + " over the internet.";
    }
  } else if (e == "docker") {
    fx.foreignCode = true;
    text = "Runs `docker " + sub + "`, which starts or manages containers on this machine.";
  } else if (e == "ollama") {
    if (sub == "ps" || sub == "list") {
      text = "Lists what Ollama has loaded. Nothing changes.";
    } else if (sub == "pull") {
      fx.network = true;
      fx.writes.push_back("Ollama's model store");
      text = "Downloads " + describe_paths(after_first(ops)) + " from the Ollama registry. Models are several gigabytes.";
    } else {
      text = "Runs `ollama " + sub + "`.";
    }
  } else if (one_of(e, {"npm", "pnpm", "yarn", "cargo"})) {
    text = package_manager(e, sub, ops, fx);
  } else if (e == "git") {
    text = git(sub, words, ops, fx);
  } else {
    // Adds no effects of its own, though words leading outside are already recorded;
    // summarize_unknown exists for such programs.
    text = "Runs `" + e + "`, which Tessellon does not recognise \xE2\x80\x94 so it cannot say what this will do.";
  }
  // Runs after every branch so that none can miss it. If `../x` counts as outside, `cat ../x` gets
  // the digest "Touches ../x outside the workspace · cannot be undone".
  if (!fx.outsideWorkspace.empty()) fx.irreversible = true;
  return {std::move(text), std::move(fx)};
}

std::string summarize_effects(const CommandEffects& effects) {
  std::vector<std::string> parts;
  if (!effects.deletes.empty()) parts.push_back("deletes " + join(effects.deletes, ", "));
  if (!effects.writes.empty()) parts.push_back("writes " + join(effects.writes, ", "));
  if (effects.network) parts.push_back("uses the network");
  if (effects.foreignCode) parts.push_back("runs third-party code");
  if (!effects.outsideWorkspace.empty())
    parts.push_back("touches " + join(effects.outsideWorkspace, ", ") + " outside the workspace");
  if (effects.irreversible) parts.push_back("cannot be undone");
  // Must come before the capital letter is written, since out[0] needs a non-empty string.
  if (parts.empty()) return "Reads only.";
  std::string out = join(parts, " \xC2\xB7 ");
  // Plain ASCII arithmetic, valid because each phrase above starts with a lower-case literal: `d`
  // in "deletes" becomes `D`. A new phrase must start the same way.
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string summarize_unknown(const CommandEffects& effects) {
  const std::string known = summarize_effects(effects);
  // Matches the exact text summarize_effects returns for an empty record, so the two literals have
  // to change together.
  return known == "Reads only." ? "Unknown." : "Unknown. " + known;
}

}  // namespace workspace
