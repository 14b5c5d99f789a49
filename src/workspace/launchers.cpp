#include "workspace/launchers.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace workspace {

namespace {

// How a launcher reads its words: options (short letters that take a value, attached or as
// the next word; letters that take none; long options likewise, written with their dashes
// in one space-separated list), then `positionals` words of its own (timeout's duration,
// chroot's folder), then the command it runs.
struct Launcher {
  std::string_view name;
  std::string_view short_values = "";
  std::string_view short_flags = "";
  std::string_view long_values = "";
  std::string_view long_flags = "";
  int positionals = 0;
  // Options whose value a shell runs as a script.
  std::string_view script_short = "";
  std::string_view script_long = "";
  // Letters whose value is only ever attached (xargs -i, -l, -e).
  std::string_view short_attached = "";
  bool numeric_options = false;  // nice -10
  bool runs_command = true;      // false: the words after the options are no command (script)
};

// The launchers this classifier follows. A program missing here is judged by its own rule
// (not on the allowlist, so it asks first); only the refusal of what it runs would be lost,
// which is what the generic list below is for.
constexpr std::array kLaunchers = {
    Launcher{.name = "env", .short_values = "uCS", .short_flags = "i0v",
             .long_values = "--unset --chdir --split-string",
             .long_flags = "--ignore-environment --null --debug --default-signal --ignore-signal --block-signal "
                           "--list-signal-handling",
             .script_short = "S", .script_long = "--split-string"},
    Launcher{.name = "timeout", .short_values = "sk", .short_flags = "v", .long_values = "--signal --kill-after",
             .long_flags = "--preserve-status --foreground --verbose", .positionals = 1},
    Launcher{.name = "nice", .short_values = "n", .long_values = "--adjustment", .numeric_options = true},
    Launcher{.name = "nohup"},
    Launcher{.name = "command", .short_flags = "pvV"},
    Launcher{.name = "exec", .short_values = "a", .short_flags = "cl"},
    Launcher{.name = "builtin"},
    Launcher{.name = "setsid", .short_flags = "cfw", .long_flags = "--ctty --fork --wait"},
    Launcher{.name = "stdbuf", .short_values = "ioe", .long_values = "--input --output --error"},
    Launcher{.name = "xargs", .short_values = "adELnPs", .short_flags = "0oprtx",
             .long_values = "--arg-file --delimiter --max-lines --max-args --max-procs --max-chars --process-slot-var",
             .long_flags = "--null --open-tty --interactive --no-run-if-empty --verbose --exit --show-limits --eof "
                           "--replace",
             .short_attached = "eil"},
    Launcher{.name = "time", .short_values = "fo", .short_flags = "pavq", .long_values = "--format --output",
             .long_flags = "--portability --append --verbose --quiet"},
    Launcher{.name = "chroot", .long_values = "--userspec --groups", .long_flags = "--skip-chdir", .positionals = 1},
    Launcher{.name = "ionice", .short_values = "cnpPu", .short_flags = "t"},
    Launcher{.name = "taskset", .short_flags = "apc", .long_flags = "--all-tasks --pid --cpu-list", .positionals = 1},
    Launcher{.name = "flock", .short_values = "Ew", .short_flags = "sxunoFv",
             .long_values = "--conflict-exit-code --timeout --wait",
             .long_flags = "--shared --exclusive --unlock --nonblock --nb --close --no-fork --verbose", .positionals = 1,
             .script_short = "c", .script_long = "--command"},
    Launcher{.name = "watch", .short_values = "nq", .short_flags = "bcCdegptrwx",
             .long_values = "--interval --equexit",
             .long_flags = "--beep --color --no-color --differences --errexit --chgexit --precise --no-title "
                           "--no-rerun --no-wrap --exec"},
    Launcher{.name = "script", .short_values = "cEIOBTm", .short_flags = "aefqk",
             .long_values = "--command --echo --log-in --log-out --log-io --log-timing --logging-format",
             .long_flags = "--append --return --flush --force --quiet", .script_short = "c",
             .script_long = "--command", .runs_command = false},
    Launcher{.name = "busybox"},
};

// Programs that run a command given among their words, with options this classifier does
// not follow one by one: every later word is judged as a possible program.
// ssh runs its last words as a command on a host that may be this one; parallel runs its
// words as commands.
constexpr std::array<std::string_view, 28> kGenericLaunchers = {
    "nsenter", "unshare",    "systemd-run", "strace",  "ltrace",    "valgrind",     "dbus-run-session",
    "xvfb-run", "chrt",      "cpulimit",    "firejail", "bwrap",    "proot",        "torsocks",
    "proxychains", "proxychains4", "unbuffer", "faketime", "catchsegv", "ssh-agent", "setpriv",
    "prlimit", "numactl",    "eatmydata",   "fakeroot", "runuser",  "ssh",          "parallel"};

constexpr std::array<std::string_view, 9> kShells = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish", "yash"};

bool listed(std::string_view list, std::string_view name) {
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

bool is_assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (word[0] >= '0' && word[0] <= '9') return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Walker {
 public:
  Walker(const std::vector<ShellWord>& words, const std::vector<std::size_t>& args, InnerCommands& out)
      : words_(words), args_(args), out_(out) {}

  // The command that starts at argument position `k`.
  void command(std::size_t k) {
    while (k < args_.size() && (is_reserved_word(text(k)) || is_assignment(text(k)))) ++k;
    if (k >= args_.size() || !seen_.insert(k).second) return;
    out_.programs.push_back(args_[k]);
    const std::string name = program_name(text(k));

    if (std::find(kShells.begin(), kShells.end(), name) != kShells.end()) return shell(k + 1);
    if (name == "eval") return out_.scripts.push_back(joined(k + 1));
    // alias x='...' makes later lines run its value; trap '...' SIG runs its first word.
    if (name == "alias") {
      for (std::size_t j = k + 1; j < args_.size(); ++j)
        if (const std::size_t eq = text(j).find('='); eq != std::string::npos) out_.scripts.push_back(text(j).substr(eq + 1));
      return;
    }
    if (name == "trap") {
      std::size_t j = k + 1;
      if (j < args_.size() && text(j) == "--") ++j;
      if (j < args_.size() && !text(j).starts_with("-")) out_.scripts.push_back(text(j));
      return;
    }
    if (name == "find") {
      for (std::size_t j = k + 1; j < args_.size(); ++j)
        if (listed("-exec -execdir -ok -okdir", text(j))) command(j + 1);
      return;
    }
    if (name == "fd" || name == "fdfind") {
      for (std::size_t j = k + 1; j < args_.size(); ++j)
        if (listed("-x -X --exec --exec-batch", text(j))) command(j + 1);
      return;
    }
    if (std::find(kGenericLaunchers.begin(), kGenericLaunchers.end(), name) != kGenericLaunchers.end())
      return every_later_word(k + 1);
    for (const auto& launcher : kLaunchers)
      if (launcher.name == name) return launch(launcher, k + 1);
  }

 private:
  const std::string& text(std::size_t k) const { return words_[args_[k]].shell_text; }

  // Judges every word from `from` on as a possible program. A scan that already covers
  // `from` makes another one pointless, which keeps long chains of launchers linear.
  void every_later_word(std::size_t from) {
    if (from >= scanned_from_) return;
    scanned_from_ = from;
    for (std::size_t j = from; j < args_.size(); ++j) command(j);
  }

  std::string joined(std::size_t from) const {
    std::string script;
    for (std::size_t j = from; j < args_.size(); ++j) script += (script.empty() ? "" : " ") + text(j);
    return script;
  }

  // sh [options] -c script: the first word after the options is the script.
  void shell(std::size_t k) {
    bool script = false;
    while (k < args_.size()) {
      const std::string& t = text(k);
      if (t == "--" || t == "-") {
        ++k;
        break;
      }
      if (t.starts_with("--")) {
        k += listed("--rcfile --init-file", t) ? 2 : 1;
        continue;
      }
      if (t.size() > 1 && (t[0] == '-' || t[0] == '+')) {
        if (t.find('c') != std::string::npos) script = true;
        k += t.find_first_of("oO") != std::string::npos ? 2 : 1;
        continue;
      }
      break;
    }
    if (script && k < args_.size()) out_.scripts.push_back(text(k));
  }

  void launch(const Launcher& l, std::size_t k) {
    bool unknown_option = false;
    std::size_t unknown_at = 0;
    while (k < args_.size()) {
      const std::string& t = text(k);
      if (t == "--") {
        ++k;
        break;
      }
      if (t == "-" && l.name == "env") {  // env - is env -i
        ++k;
        continue;
      }
      if (t.starts_with("--")) {
        const std::size_t eq = t.find('=');
        const std::string name = t.substr(0, eq);
        const bool takes_value = listed(l.long_values, name);
        if (!takes_value && !listed(l.long_flags, name)) {
          if (!unknown_option) unknown_at = k;
          unknown_option = true;
          ++k;
          continue;
        }
        if (eq != std::string::npos) {
          if (listed(l.script_long, name)) out_.scripts.push_back(t.substr(eq + 1));
          ++k;
          continue;
        }
        if (takes_value && k + 1 < args_.size() && listed(l.script_long, name)) out_.scripts.push_back(text(k + 1));
        k += takes_value ? 2 : 1;
        continue;
      }
      if (t.size() > 1 && t[0] == '-') {
        if (l.numeric_options && all_digits(t.substr(t[1] == '+' || t[1] == '-' ? 2 : 1))) {
          ++k;
          continue;
        }
        std::size_t next = k + 1;
        for (std::size_t i = 1; i < t.size(); ++i) {
          const char letter = t[i];
          if (l.short_attached.find(letter) != std::string_view::npos) break;  // the rest is its value
          if (l.short_values.find(letter) != std::string_view::npos) {
            const bool attached = i + 1 < t.size();
            const std::string value = attached ? t.substr(i + 1) : (k + 1 < args_.size() ? text(k + 1) : "");
            if (l.script_short.find(letter) != std::string_view::npos) out_.scripts.push_back(value);
            if (!attached) next = k + 2;
            break;
          }
          if (l.short_flags.find(letter) == std::string_view::npos) {
            if (!unknown_option) unknown_at = k;
            unknown_option = true;
            break;
          }
        }
        k = next;
        continue;
      }
      break;
    }
    if (unknown_option) {
      // An option this table does not know may or may not take the next word: every later
      // word may be the program.
      return every_later_word(unknown_at + 1);
    }
    for (int p = 0; p < l.positionals && k < args_.size(); ++p) ++k;
    if (l.name == "flock" && k < args_.size() && (text(k) == "-c" || text(k) == "--command")) {
      if (k + 1 < args_.size()) out_.scripts.push_back(text(k + 1));
      return;
    }
    if (!l.runs_command) return;
    // watch hands its words, joined by spaces, to sh -c; they are also judged as the command
    // they look like. One joined script per segment is enough: a watch inside it is read
    // again when that script is classified, which keeps chains of watches linear.
    if (l.name == "watch" && !watch_script_taken_) {
      watch_script_taken_ = true;
      out_.scripts.push_back(joined(k));
    }
    command(k);
  }

  const std::vector<ShellWord>& words_;
  const std::vector<std::size_t>& args_;
  InnerCommands& out_;
  std::set<std::size_t> seen_;
  std::size_t scanned_from_ = static_cast<std::size_t>(-1);
  bool watch_script_taken_ = false;
};

// A redirection word: optional digits, then < or >. `alone` is set when the operator is
// the whole word, so its target is the next word.
bool redirection_word(const ShellWord& w, bool& alone) {
  if (w.redirects.empty()) return false;
  const std::size_t at = w.redirects.front();
  if (!all_digits(std::string_view(w.text).substr(0, at)) && at != 0) return false;
  std::size_t end = at;
  while (end < w.text.size() && std::string_view("<>&|").find(w.text[end]) != std::string_view::npos) ++end;
  alone = end == w.text.size();
  return true;
}

}  // namespace

bool is_reserved_word(std::string_view word) {
  for (std::string_view r : {"if", "then", "else", "elif", "do", "while", "until", "!", "{"})
    if (word == r) return true;
  return false;
}

InnerCommands inner_commands(const std::vector<ShellWord>& words) {
  // The shell takes redirections out wherever they stand; what is left are the arguments.
  std::vector<std::size_t> args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool alone = false;
    if (redirection_word(words[i], alone)) {
      if (alone) ++i;
      continue;
    }
    args.push_back(i);
  }
  InnerCommands out;
  Walker walker(words, args, out);
  walker.command(0);
  return out;
}

}  // namespace workspace
