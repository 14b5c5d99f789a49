#include "workspace/permission.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <unordered_map>

#include "workspace/command_line.hpp"
#include "workspace/explain.hpp"
#include "workspace/launchers.hpp"

namespace workspace {

namespace {

using nlohmann::ordered_json;

constexpr std::array<const char*, 4> kTierNames = {"auto", "run-and-show", "ask-first", "never"};

constexpr std::string_view kNothingToRun = "There is nothing to run.";
constexpr std::string_view kShellSyntax = "This uses shell syntax the kernel will not guess at, so it needs a look first.";
constexpr std::string_view kUnparsable = "This could not be parsed, so there is no way to say what it would do.";

constexpr std::array<std::string_view, 15> kCredentialNames = {
    ".env", ".ssh", "id_rsa", "id_ed25519", "id_ecdsa", ".aws/credentials", ".npmrc", ".pypirc", ".netrc",
    "credentials.json", "secrets.json", "keychain", ".gnupg", ".docker/config.json", ".kube/config"};

constexpr std::array<std::string_view, 3> kOwnDataMarkers = {"tessellon.db", "settings.json", "com.orvel.quillmoor"};

// Names a glob may be reaching for: the credential and own-data names, and the folders
// that hold credential files under a generic name.
constexpr std::array<std::string_view, 20> kGlobTargets = {
    ".env", ".env.local", ".ssh", "id_rsa", "id_ed25519", "id_ecdsa", "credentials", ".npmrc", ".pypirc", ".netrc",
    ".aws", "credentials.json", "secrets.json", "keychain", ".gnupg", ".docker", ".kube", "tessellon.db",
    "settings.json", "com.orvel.quillmoor"};

constexpr std::array<std::string_view, 15> kRefused = {
    "sudo", "doas", "su", "runas", "pkexec", "cmdkey", "keyring", "security", "secret-tool", "get-credential",
    "bcdedit", "vssadmin", "set-mppreference", "add-mppreference", "set-executionpolicy"};

// The program families of the rule table, tried in this order; their names do not overlap.
enum class Family {
  Git, Package, Container, Find, Environment, StartProcess, CodeRunner, Refused, Allowed, Writer, Deleter, Network
};

const std::unordered_map<std::string_view, Family>& families() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, Family>;
    auto add = [&](Family f, std::initializer_list<std::string_view> names) {
      for (auto n : names) t->emplace(n, f);
    };
    add(Family::Git, {"git"});
    add(Family::Package, {"npm", "pnpm", "yarn", "cargo"});
    add(Family::Container, {"docker", "ollama"});
    add(Family::Find, {"find"});
    add(Family::Environment, {"env", "set", "printenv", "get-variable"});
    add(Family::StartProcess, {"start-process"});
    add(Family::CodeRunner, {"sh", "zsh", "ksh", "bash", "dash", "fish", "eval", "node", "ruby", "perl", "deno", "php",
                             "bun", "iex", "python", "python3", "source", "invoke-command", "invoke-expression"});
    for (auto n : kRefused) t->emplace(n, Family::Refused);
    add(Family::Allowed,
        {"ls", "pwd", "cat", "head", "tail", "wc", "file", "stat", "du", "df", "echo", "printf", "which", "whoami",
         "date", "uname", "basename", "dirname", "realpath", "tree", "diff", "sort", "uniq", "cut", "grep", "rg", "fd",
         "less", "more", "nl", "md5sum", "sha256sum", "dir", "type", "where", "hostname", "get-childitem",
         "get-content", "select-string", "get-location", "get-command", "get-date", "measure-object", "get-item",
         "test-path", "resolve-path", "get-filehash", "select-object", "sort-object", "where-object", "format-table",
         "format-list", "out-string"});
    add(Family::Writer, {"mkdir", "touch", "cp", "mv", "tee", "new-item", "copy-item", "move-item", "set-content",
                         "add-content", "out-file", "rename-item"});
    add(Family::Deleter, {"rm", "del", "rmdir", "erase", "shred", "remove-item", "clear-content"});
    add(Family::Network, {"curl", "wget", "invoke-webrequest", "invoke-restmethod"});
    return t;
  }();
  return *table;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// cargo's built-in commands and their one-letter forms.
bool is_cargo_builtin(std::string_view sub) {
  return one_of(sub, {"add", "b", "bench", "build", "c", "check", "clean", "config", "d", "doc", "fetch", "fix",
                      "generate-lockfile", "help", "info", "init", "install", "locate-project", "login", "logout",
                      "metadata", "new", "owner", "package", "pkgid", "publish", "r", "read-manifest", "remove",
                      "report", "rm", "run", "rustc", "rustdoc", "search", "t", "test", "tree", "uninstall", "update",
                      "vendor", "verify-project", "version", "yank"});
}

// git config is opening an editor, or setting a key that names a program (a hook folder,
// a filter, a diff or merge driver, a pager, an alias, an included file...).
bool git_config_names_program(const std::vector<std::string>& words) {
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string w = ascii_lower(words[i]);
    if (w == "-e" || w == "--edit") return true;
    if (w.find('.') == std::string::npos || w.find(' ') != std::string::npos) continue;  // keys have dots
    for (std::string_view part : {"fsmonitor", "hook", "pager", "editor", "sshcommand", "askpass", "external", "textconv",
                                  "clean", "smudge", "process", "command", "driver", "helper", "program", "alias",
                                  "include", "cmd", "tool", "exec", "proxy", "shell", "pack", "path", "filter",
                                  "credential", "gpg", "sequence"})
      if (contains(w, part)) return true;
  }
  return false;
}

// Files that name programs later commands run: git's configuration, hooks and attributes,
// cargo's configuration, yarn's and pnpm's settings, the Rust toolchain file.
bool names_program_settings(std::string_view word) {
  std::string s = ascii_lower(word);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::size_t slash = s.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash + 1);
  if (one_of(name, {".git", ".gitattributes", ".gitmodules", ".gitconfig", ".yarnrc.yml", ".yarnrc", ".pnpmfile.cjs",
                    "rust-toolchain", "rust-toolchain.toml", ".cargo"}))
    return true;
  const bool in_git = s.starts_with(".git/") || contains(s, "/.git/");
  if (in_git && (name == "config" || contains(s, "/hooks") || s.starts_with(".git/hooks") || name == "attributes"))
    return true;
  return (s.starts_with(".cargo/") || contains(s, "/.cargo/")) && (name == "config" || name == "config.toml");
}

// The text between backticks, as reasons show names.
std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

struct Candidate {
  Tier tier;
  std::string reason;
};

// Keeps the strictest candidate; among equals the first one offered.
class Worst {
 public:
  template <class MakeReason>
  void offer(Tier tier, MakeReason&& make_reason) {
    if (!best_ || tier > best_->tier) best_ = Candidate{tier, make_reason()};
  }
  void offer(const std::optional<Candidate>& c) {
    if (c && (!best_ || c->tier > best_->tier)) best_ = c;
  }
  const std::optional<Candidate>& best() const { return best_; }

 private:
  std::optional<Candidate> best_;
};

// ---- glob patterns ----

// Matches one bracket expression at p[i] == '['; nothing when it is not one (no closing
// bracket), in which case the '[' is an ordinary character.
std::optional<std::pair<bool, std::size_t>> match_class(std::string_view p, std::size_t i, char c) {
  std::size_t j = i + 1;
  const bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
  if (negate) ++j;
  bool matched = false;
  bool first = true;
  while (j < p.size() && (p[j] != ']' || first)) {
    first = false;
    char lo = p[j];
    if (lo == '\\' && j + 1 < p.size()) lo = p[++j];
    char hi = lo;
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      hi = p[j + 2];
      j += 2;
    }
    if (c >= lo && c <= hi) matched = true;
    ++j;
  }
  if (j >= p.size()) return std::nullopt;
  return std::make_pair(matched != negate, j + 1);
}

// Shell-style matching of * ? [...] with backslash escapes, byte by byte.
bool glob_match(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      const char c = p[pi];
      if (c == '*') {
        star_p = ++pi;
        star_s = si;
        continue;
      }
      if (c == '?') {
        ++pi;
        ++si;
        continue;
      }
      if (c == '[') {
        if (auto m = match_class(p, pi, s[si])) {
          if (m->first) {
            pi = m->second;
            ++si;
            continue;
          }
        } else if (s[si] == '[') {
          ++pi;
          ++si;
          continue;
        }
      } else if (c == '\\' && pi + 1 < p.size()) {
        if (p[pi + 1] == s[si]) {
          pi += 2;
          ++si;
          continue;
        }
      } else if (c == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Some component of the pattern can name a credential file, a folder of them, or the
// program's own data.
bool glob_may_name_secret(const ShellWord& w) {
  const std::string pattern = ascii_lower(w.pattern);
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string_view component = std::string_view(pattern).substr(start, end - start);
    if (!component.empty())
      for (auto target : kGlobTargets)
        if (glob_match(component, target)) return true;
    start = end + 1;
  }
  return false;
}

// ---- environment references ----

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool boundary_before(std::string_view s, std::size_t i) {
  return i == 0 || !(name_char(s[i - 1]) || s[i - 1] == '-' || s[i - 1] == '.');
}

bool ci_starts_at(std::string_view s, std::size_t i, std::string_view lower_prefix) {
  if (i + lower_prefix.size() > s.size()) return false;
  for (std::size_t k = 0; k < lower_prefix.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[k]) return false;
  }
  return true;
}

// The position just after a PowerShell environment-provider prefix (env: or
// Environment::) starting at a word boundary at i, or nothing.
std::optional<std::size_t> env_provider_at(std::string_view s, std::size_t i) {
  if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
  if (!boundary_before(s, i) && !(i > 0 && s[i - 1] == '\\')) return std::nullopt;
  if (ci_starts_at(s, i, "env:")) return i + 4;
  if (ci_starts_at(s, i, "environment::")) return i + 13;
  return std::nullopt;
}

// A name together with the * ? wildcards PowerShell accepts in provider paths.
std::size_t env_name_end(std::string_view s, std::size_t i) {
  while (i < s.size() && (name_char(s[i]) || s[i] == '*' || s[i] == '?')) ++i;
  return i;
}

// The first reference in `text` to an environment variable whose name holds a secret:
// $NAME, ${NAME}, $env:NAME, %NAME%, !NAME!, env:NAME, Environment::NAME. Returns the
// reference.
std::optional<std::string> find_secret_reference(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '$') {
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '{') ++j;
      if (ci_starts_at(text, j, "env:")) j += 4;
      const std::size_t end = env_name_end(text, j);
      if (end > j && is_secret_name(text.substr(j, end - j)))
        return std::string(text.substr(i, end - i + (end < text.size() && text[end] == '}' ? 1 : 0)));
    } else if (c == '%' || c == '!') {
      // cmd's %NAME% and, with delayed expansion, !NAME!
      const std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) continue;
      std::string_view name = text.substr(i + 1, close - i - 1);
      name = name.substr(0, name.find(':'));  // %NAME:~0,4% takes part of NAME
      if (!name.empty() && is_secret_name(name)) return std::string(text.substr(i, close - i + 1));
      i = close;
    } else if (auto after = env_provider_at(text, i)) {
      std::size_t j = *after;
      while (j < text.size() && (text[j] == '\\' || text[j] == '/')) ++j;
      const std::size_t end = env_name_end(text, j);
      if (end > j && is_secret_name(text.substr(j, end - j))) return std::string(text.substr(i, end - i));
    }
  }
  return std::nullopt;
}

bool names_env_provider(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (env_provider_at(text, i)) return true;
  return false;
}

// A PowerShell provider path that is not a file in the workspace: a provider drive such as
// HKLM: or Cert:, or a provider-qualified path such as Registry::HKEY_CURRENT_USER.
bool names_other_provider(std::string_view view) {
  const std::string lower = ascii_lower(view);
  for (std::string_view drive : {"variable:", "function:", "alias:", "cert:", "hklm:", "hkcu:", "wsman:", "temp:"})
    if (starts_with(lower, drive)) return true;
  const std::size_t qualified = lower.find("::");
  if (qualified == std::string::npos) return false;
  std::string_view provider = std::string_view(lower).substr(0, qualified);
  provider = provider.substr(provider.find_last_of('\\') == std::string_view::npos ? 0 : provider.find_last_of('\\') + 1);
  return one_of(provider, {"filesystem", "registry", "variable", "function", "alias", "certificate", "wsman"});
}

// ---- words ----

// `word` contains $, or a % with another % at least two characters after it.
bool expands_at_run_time(std::string_view word) {
  if (word.find('$') != std::string_view::npos) return true;
  const std::size_t first = word.find('%');
  return first != std::string_view::npos && word.find('%', first + 2) != std::string_view::npos;
}

// The parts of a word split at its unquoted < and > characters: `inputs` holds the text
// before the first one and after each run that only reads (<), `outputs` the text after
// each run that writes (>, >>, >&, >|).
struct RedirectPieces {
  std::vector<std::string_view> inputs;
  std::vector<std::string_view> outputs;
};

RedirectPieces redirect_pieces(const ShellWord& w) {
  RedirectPieces pieces;
  if (w.redirects.empty()) return pieces;
  const std::string_view t = w.text;
  if (w.redirects.front() > 0) pieces.inputs.push_back(t.substr(0, w.redirects.front()));
  std::size_t k = 0;
  while (k < w.redirects.size()) {
    std::size_t run = w.redirects[k];
    bool writes = false;
    while (run < t.size() && (t[run] == '<' || t[run] == '>' || t[run] == '&' || t[run] == '|')) {
      writes = writes || t[run] == '>';
      ++run;
    }
    while (k < w.redirects.size() && w.redirects[k] < run) ++k;
    const std::size_t end = k < w.redirects.size() ? w.redirects[k] : t.size();
    const std::string_view piece = t.substr(run, end - run);
    if (!piece.empty()) (writes ? pieces.outputs : pieces.inputs).push_back(piece);
  }
  return pieces;
}

// What a word may name as a path: the word itself, the pieces read by < inside it, the
// value attached to an option (--out=x, -Path:x, -ox) or an assignment (of=x), and the
// items of a comma list (PowerShell passes a,b as two paths).
std::vector<std::string_view> path_views(const ShellWord& w) {
  const std::string_view t = w.text;
  std::vector<std::string_view> views{t};
  const RedirectPieces pieces = redirect_pieces(w);
  views.insert(views.end(), pieces.inputs.begin(), pieces.inputs.end());
  if (const std::size_t eq = t.find('='); eq != std::string_view::npos) views.push_back(t.substr(eq + 1));
  if (!t.empty() && (t[0] == '-' || t[0] == '/')) {
    if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) views.push_back(t.substr(colon + 1));
  }
  if (t.size() > 2 && t[0] == '-' && t[1] != '-') views.push_back(t.substr(2));
  if (t.find(',') != std::string_view::npos) {
    std::size_t start = 0;
    while (start <= t.size()) {
      std::size_t end = t.find(',', start);
      if (end == std::string_view::npos) end = t.size();
      views.push_back(t.substr(start, end - start));
      start = end + 1;
    }
  }
  return views;
}

// The worst rule any one word sets off. The program word is judged by what it runs rather
// than where it lies.
std::optional<Candidate> word_rule(const ShellWord& w, bool program_word, bool names_variables, std::string_view root) {
  const std::string& t = w.text;
  Worst worst;
  if (expands_at_run_time(t) || w.home_after_assign)
    worst.offer(Tier::AskFirst, [&] { return ticked(t) + " expands at run time, so what it points at is not knowable here."; });

  const std::vector<std::string_view> views = path_views(w);
  // Names the word may reach only for reading: what a POSIX shell makes of the
  // backslashes, a file handed over as @file (curl, many tools), and what follows a colon
  // (git show HEAD:.env). Tested for credentials and own data, not for confinement, so
  // URLs and revisions stay as they are.
  std::vector<std::string> names;
  if (w.escape) {
    std::string unescaped;
    for (char c : t)
      if (c != '\\') unescaped += c;
    names.push_back(std::move(unescaped));
  }
  for (auto v : views)
    if (!v.empty() && v[0] == '@') names.emplace_back(v.substr(1));
  if (const std::size_t colon = t.find(':'); colon != std::string::npos) names.emplace_back(t.substr(colon + 1));
  if (t.find('$') != std::string::npos) {  // bash's $'...' and $"..." quoting
    std::string plain;
    for (char c : t)
      if (c != '$') plain += c;
    names.push_back(std::move(plain));
  }
  auto any_name = [&](auto&& test) {
    return std::any_of(views.begin(), views.end(), test) || std::any_of(names.begin(), names.end(), test);
  };
  if (any_name([](std::string_view v) { return is_credential_path(v); }))
    worst.offer(Tier::Never, [&] { return ticked(t) + " is a credential file."; });
  if (any_name([](std::string_view v) { return is_own_data_path(v); }))
    worst.offer(Tier::Never, [&] { return ticked(t) + " is Tessellon's own data, including the audit log."; });
  // printenv NAME and its kin read the variable named by a plain word.
  const bool named_variable = names_variables && !program_word && !t.empty() &&
                              std::all_of(t.begin(), t.end(), name_char) && is_secret_name(t);
  if (named_variable || find_secret_reference(t) || (w.escape && find_secret_reference(names.front())))
    worst.offer(Tier::Never, [&] { return ticked(t) + " reads a secret from the environment."; });
  if (!program_word && std::any_of(views.begin(), views.end(), [&](std::string_view v) {
        return (looks_like_path(v) && !resolve_workspace_path(root, v)) || names_other_provider(v);
      }))
    worst.offer(Tier::AskFirst, [&] { return ticked(t) + " is outside the workspace folder."; });
  if (names_env_provider(t))
    worst.offer(Tier::AskFirst, [&] { return ticked(t) + " reads environment variables, which often hold keys."; });
  if (w.escape)
    worst.offer(Tier::AskFirst, [&] {
      return ticked(t) + " has a backslash, which the shell reads as an escape, so what it names is not knowable here.";
    });
  if (!program_word && w.glob && pattern_may_leave(root, w))
    worst.offer(Tier::AskFirst, [&] {
      return ticked(t) + " is a pattern the shell can expand to a path outside the workspace folder, such as `..`.";
    });
  if (!program_word && w.glob && glob_may_name_secret(w))
    worst.offer(Tier::AskFirst,
                [&] { return ticked(t) + " is a pattern that can match a credential file, so it needs a look first."; });
  if (program_word && w.glob) {
    const std::string pattern = program_name(t);
    for (auto refused : kRefused)
      if (glob_match(pattern, refused))
        worst.offer(Tier::Never, [&] { return ticked(t) + " can stand for " + ticked(refused) + ", which is refused at every tier."; });
    worst.offer(Tier::AskFirst, [&] { return ticked(t) + " is a pattern, so which program runs is not knowable here."; });
  }
  if (program_word && (t.find_first_of("/\\") != std::string::npos || starts_with(t, "~")))
    worst.offer(Tier::AskFirst, [&] { return ticked(t) + " runs a program file by its path, so it needs a look first."; });
  return worst.best();
}

// Options with which a read-only program runs another program or writes a file.
struct OptionRule {
  Candidate candidate;
  bool runs_code;
};

bool short_cluster_has(std::string_view w, std::string_view letters) {
  return w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find_first_of(letters, 1) != std::string_view::npos;
}

// `w` (up to any "=value") is `full` or an abbreviation of it at least `min` long.
bool long_option(std::string_view w, std::string_view full, std::size_t min) {
  const std::string_view name = w.substr(0, w.find('='));
  return name.size() >= min && starts_with(full, name);
}

std::optional<OptionRule> option_rule(std::string_view p, const std::vector<std::string>& words) {
  if (!one_of(p, {"fd", "rg", "git", "sort", "uniq", "tree", "less", "find"})) return std::nullopt;
  auto runs = [](const std::string& shown) {
    return OptionRule{{Tier::AskFirst, ticked(shown) + " runs another program, which this cannot inspect."}, true};
  };
  auto writes = [](const std::string& shown) {
    return OptionRule{{Tier::AskFirst, ticked(shown) + " writes to a file."}, false};
  };
  const std::string prog(p);
  const std::string sub = words.size() > 1 ? ascii_lower(words[1]) : std::string();
  if (p == "uniq") {
    // uniq writes to its second operand.
    const auto ops = operand_words(words);
    if (ops.size() >= 2) return OptionRule{{Tier::AskFirst, "`uniq` writes its output to " + ticked(ops[1]) + "."}, false};
    return std::nullopt;
  }
  if (p == "git" && sub == "reflog") {
    // Its own verb may follow options, some with values (git reflog -n 5 expire): any word
    // that names a discarding verb counts.
    std::string action;
    for (std::size_t i = 2; i < words.size() && action.empty(); ++i)
      if (one_of(ascii_lower(words[i]), {"expire", "delete"})) action = ascii_lower(words[i]);
    if (action == "expire" || action == "delete")
      return OptionRule{{Tier::AskFirst, "`git reflog " + action + "` discards work irreversibly."}, false};
  }
  for (std::size_t i = p == "git" ? 2 : 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (p == "fd") {
      if (short_cluster_has(w, "xX") || long_option(w, "--exec-batch", 6)) return runs(prog + " " + w);
    } else if (p == "rg") {
      if (long_option(w, "--pre", 5) || long_option(w, "--hostname-bin", 14)) return runs(prog + " " + w);
    } else if (p == "git") {
      if (sub == "grep" && (short_cluster_has(w, "O") || long_option(w, "--open-files-in-pager", 4)))
        return runs("git grep " + w);
      if (one_of(sub, {"diff", "log", "show", "whatchanged"}) && w.substr(0, w.find('=')) == "--output")
        return writes("git " + sub + " " + w);
    } else if (p == "sort") {
      if (long_option(w, "--compress-program", 4)) return runs(prog + " " + w);
      if (short_cluster_has(w, "o") || long_option(w, "--output", 3)) return writes(prog + " " + w);
    } else if (p == "tree") {
      // -R writes a listing file into every folder it visits.
      if (short_cluster_has(w, "oR")) return writes(prog + " " + w);
    } else if (p == "less") {
      // -k and --lesskey-* load key bindings that can set an input preprocessor; +cmd runs
      // a command at start.
      const std::string lower = ascii_lower(w);
      if (short_cluster_has(w, "k") || starts_with(lower, "--les") || starts_with(w, "+")) return runs(prog + " " + w);
      if (short_cluster_has(w, "oO") || starts_with(lower, "--lo")) return writes(prog + " " + w);
    } else if (p == "find") {
      if (one_of(w, {"-fprint", "-fprint0", "-fprintf", "-fls"})) return writes(prog + " " + w);
    }
  }
  return std::nullopt;
}

// Redirection target: outside the folder, or a file that must never be written.
std::optional<Candidate> target_rule(std::string_view target, std::string_view root) {
  if (target.empty()) return std::nullopt;
  if (is_credential_path(target) || is_own_data_path(target))
    return Candidate{Tier::Never, ticked(target) + " must not be written to."};
  if (looks_like_path(target) && !resolve_workspace_path(root, target))
    return Candidate{Tier::AskFirst, "Output is being written to " + ticked(target) + ", outside the workspace."};
  return std::nullopt;
}

std::string_view strip_double_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool in_list(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Scripts inside scripts (sh -c "sh -c '...'") are followed this deep, and this many in all
// for one line; beyond that they ask first.
constexpr int kMaxScriptDepth = 8;
constexpr int kMaxScripts = 64;

LineVerdict classify_line(std::string_view line, std::string_view root, const WorkspacePolicy& policy, int depth,
                          int& scripts_left);

// K: the program, and its second word unless that is an option.
std::string segment_key(const std::string& program, const std::vector<std::string>& words, std::size_t first = 0) {
  if (words.size() >= first + 2 && (words[first + 1].empty() || words[first + 1][0] != '-'))
    return program + " " + ascii_lower(words[first + 1]);
  return program;
}

// The refused list names K or the program alone; a program word that is a pattern is
// refused when it can stand for an entry.
bool refused_here(const WorkspacePolicy& policy, const std::string& program, const std::string& key, bool pattern) {
  for (const auto& entry : policy.deny)
    if (entry == key || entry == program || (pattern && (glob_match(program, entry) || glob_match(key, entry)))) return true;
  return false;
}

SegmentVerdict judge_segment(const std::string& segment, std::string_view root, const WorkspacePolicy& policy,
                             int depth, int& scripts_left) {
  SegmentVerdict v;
  v.command = segment;
  const auto scanned = scan_shell_words(segment);
  if (!scanned) {
    v.tier = Tier::AskFirst;
    v.reason = "This part could not be parsed, so it needs a look first.";
    v.explanation = kUnparsable;
    v.summary = "Unknown.";
    return v;
  }
  std::vector<std::string> words;
  words.reserve(scanned->size());
  for (const auto& w : *scanned) words.push_back(w.text);

  const std::string p = program_name(words[0]);
  ProgramRule rule = program_rule(p, words);
  Tier tier = rule.tier;
  std::string reason = std::move(rule.reason);
  bool foreign = rule.foreign_code;
  bool candidate_for_trust = foreign;
  auto raise = [&](const Candidate& c) {
    if (c.tier > tier) {
      tier = c.tier;
      reason = c.reason;
    }
  };

  if (auto option = option_rule(p, words)) {
    raise(option->candidate);
    foreign = foreign || option->runs_code;
    candidate_for_trust = false;
  }

  // Every word is looked at, so a credential further on is not hidden by a milder rule
  // earlier in the line; the first word of the worst tier names the reason.
  Worst worst_word;
  const bool names_variables = one_of(p, {"env", "set", "printenv", "get-variable"});
  for (std::size_t i = 0; i < scanned->size(); ++i)
    worst_word.offer(word_rule((*scanned)[i], i == 0, names_variables, root));
  if (worst_word.best()) {
    raise(*worst_word.best());
    candidate_for_trust = false;
  }

  // Every program the segment runs, as the shell reads it (escapes resolved, reserved
  // words, assignments and redirections in front skipped) and through every launcher, is
  // judged by its own rule and the refused list; every script handed to a shell is
  // classified as a line of its own. Only a stricter tier is taken from them.
  bool refused_inside = false;
  const InnerCommands inner = inner_commands(*scanned);
  for (const std::size_t at : inner.programs) {
    std::vector<std::string> run;
    for (std::size_t i = at; i < scanned->size(); ++i) run.push_back((*scanned)[i].shell_text);
    const std::string inner_program = program_name(run[0]);
    if (at == 0 && inner_program == p && run == words) continue;  // the segment's own rule, already applied
    const ProgramRule inner_rule = program_rule(inner_program, run);
    raise({inner_rule.tier, inner_rule.reason});
    if (at > 0) raise(word_rule((*scanned)[at], true, false, root).value_or(Candidate{Tier::Auto, ""}));
    const std::string inner_key = segment_key(inner_program, run);
    if (refused_here(policy, inner_program, inner_key, (*scanned)[at].glob)) {
      raise({Tier::Never, ticked(inner_key) + " is on this workspace's refused list."});
      refused_inside = true;
    }
  }
  for (const auto& script : inner.scripts) {
    if (depth >= kMaxScriptDepth || scripts_left <= 0) {
      raise({Tier::AskFirst, "This nests scripts too deeply to follow, so it needs a look first."});
      continue;
    }
    --scripts_left;
    const LineVerdict inside = classify_line(script, root, policy, depth + 1, scripts_left);
    raise({inside.tier, inside.reason});
  }

  if (segment.find('>') != std::string::npos) {
    const std::string_view after = std::string_view(segment).substr(segment.rfind('>') + 1);
    Worst worst_target;
    worst_target.offer(target_rule(strip_double_quotes(trim_white_space(after)), root));
    // Every target, not only the last: each one is created or overwritten.
    for (const auto& w : *scanned)
      for (auto piece : redirect_pieces(w).outputs) worst_target.offer(target_rule(piece, root));
    if (worst_target.best()) {
      raise(*worst_target.best());
      candidate_for_trust = false;
    } else if (tier == Tier::Auto) {
      tier = Tier::RunAndShow;
      reason = "Output is being written to a file in the workspace.";
    }
  }

  // A change to a file that names programs (git's hooks and configuration, cargo's and
  // yarn's settings) would let a later command run them without asking.
  if (tier == Tier::RunAndShow) {
    for (const auto& w : *scanned) {
      std::vector<std::string_view> targets = path_views(w);
      const RedirectPieces pieces = redirect_pieces(w);
      targets.insert(targets.end(), pieces.outputs.begin(), pieces.outputs.end());
      const auto named = std::find_if(targets.begin(), targets.end(), names_program_settings);
      if (named == targets.end()) continue;
      raise({Tier::AskFirst, ticked(*named) + " names programs that later commands run, so changing it needs a look first."});
      candidate_for_trust = false;
      break;
    }
  }

  const std::string key = segment_key(p, words);

  if (tier == Tier::RunAndShow && !policy.auto_apply) {
    reason += " This workspace asks before every change.";
    tier = Tier::AskFirst;
  }
  if (candidate_for_trust && tier == Tier::AskFirst && in_list(policy.allow, key)) {
    tier = Tier::RunAndShow;
    reason = ticked(key) + " is allowed in this workspace.";
  }
  if (!refused_inside && refused_here(policy, p, key, (*scanned)[0].glob)) {
    tier = Tier::Never;
    reason = ticked(key) + " is on this workspace's refused list.";
  }

  v.program = p;
  v.tier = tier;
  v.reason = std::move(reason);
  v.trustable = candidate_for_trust && tier == Tier::AskFirst;
  v.trustKey = candidate_for_trust ? key : std::string();
  v.ruleKey = key;
  auto [explanation, effects] = explain_command_segment(segment, root, foreign);
  v.explanation = std::move(explanation);
  v.effects = std::move(effects);
  v.summary = rule.known ? summarize_effects(v.effects) : summarize_unknown(v.effects);
  return v;
}

// A line the splitter cannot follow is still refused outright when any part of it names a
// credential file, the program's own data or a secret variable.
std::optional<std::string> secret_in_unparsed(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  auto cut = [&](std::size_t end) {
    if (end > start) tokens.push_back(line.substr(start, end - start));
  };
  for (std::size_t i = 0; i < line.size();) {
    std::size_t sep = 0;
    if (std::string_view(" \t\n\v\f\r'\";|&<>(){}[],=`@$:").find(line[i]) != std::string_view::npos) {
      sep = 1;
    } else if (static_cast<unsigned char>(line[i]) == 0xE2 && i + 2 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) == 0x80) {
      sep = 3;  // U+2000 to U+203F: typographic quotes, dashes and the wide spaces
    } else {
      sep = white_space_length(line, i);
    }
    if (sep) {
      cut(i);
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
  cut(line.size());
  for (auto token : tokens) {
    std::string unescaped;
    for (char c : token)
      if (c != '\\') unescaped += c;
    if (is_credential_path(token) || is_credential_path(unescaped)) return ticked(token) + " is a credential file.";
    if (is_own_data_path(token) || is_own_data_path(unescaped))
      return ticked(token) + " is Tessellon's own data, including the audit log.";
  }
  if (auto reference = find_secret_reference(line)) return ticked(*reference) + " reads a secret from the environment.";
  return std::nullopt;
}

LineVerdict shell_syntax_verdict(std::string_view line) {
  if (auto reason = secret_in_unparsed(line)) {
    LineVerdict v = unparsed_line_verdict(line, *reason);
    v.tier = Tier::Never;
    v.segments[0].tier = Tier::Never;
    v.segments[0].explanation = kUnparsable;
    return v;
  }
  return unparsed_line_verdict(line, kShellSyntax);
}

LineVerdict classify_line(std::string_view line, std::string_view root, const WorkspacePolicy& policy, int depth,
                          int& scripts_left) {
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return unparsed_line_verdict("", kNothingToRun);
  if (find_shell_syntax(trimmed)) {
    // Judged as a whole, but a command found anywhere inside (a substitution, a subshell,
    // a group, a here-document) that is refused keeps the whole line refused.
    LineVerdict verdict = shell_syntax_verdict(trimmed);
    if (verdict.tier == Tier::Never) return verdict;
    for (const auto& command : read_shell_line(trimmed).commands) {
      const SegmentVerdict inside = judge_segment(command.text, root, policy, depth, scripts_left);
      if (inside.tier != Tier::Never) continue;
      verdict.tier = Tier::Never;
      verdict.reason = inside.reason;
      verdict.segments[0].tier = Tier::Never;
      verdict.segments[0].reason = inside.reason;
      verdict.segments[0].explanation = kUnparsable;
      return verdict;
    }
    return verdict;
  }
  const auto segments = split_segments(trimmed);
  if (!segments) return shell_syntax_verdict(trimmed);
  if (segments->empty()) return unparsed_line_verdict(trimmed, kNothingToRun);

  LineVerdict verdict;
  verdict.segments.reserve(segments->size());
  for (const auto& s : *segments) verdict.segments.push_back(judge_segment(s, root, policy, depth, scripts_left));
  const SegmentVerdict* worst = &verdict.segments.front();
  for (const auto& s : verdict.segments)
    if (s.tier >= worst->tier) worst = &s;
  verdict.tier = worst->tier;
  verdict.reason = worst->reason;
  if (verdict.segments.size() > 1)
    verdict.reason += " (worst of " + std::to_string(verdict.segments.size()) + " commands)";
  return verdict;
}

std::vector<std::string> path_components(std::string_view path, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

const char* tier_name(Tier tier) { return kTierNames[static_cast<std::size_t>(tier)]; }

std::variant<Tier, std::string> tier_from_str(std::string_view name) {
  for (std::size_t i = 0; i < kTierNames.size(); ++i)
    if (name == kTierNames[i]) return static_cast<Tier>(i);
  return "unknown variant `" + std::string(name) + "`, expected one of `auto`, `run-and-show`, `ask-first`, `never`";
}

std::variant<Tier, std::string> read_tier_argument(const commands::Args& args) {
  const std::string prefix = "invalid args `tier` for command `record_decision`: ";
  if (!args.has("tier")) return prefix + "command record_decision missing required key tier";
  auto tier = tier_from_str(args.text("tier"));
  if (auto* error = std::get_if<std::string>(&tier)) return prefix + *error;
  return tier;
}

ordered_json to_json(const CommandEffects& effects) {
  ordered_json j;
  j["writes"] = effects.writes;
  j["deletes"] = effects.deletes;
  j["outsideWorkspace"] = effects.outsideWorkspace;
  j["network"] = effects.network;
  j["foreignCode"] = effects.foreignCode;
  j["irreversible"] = effects.irreversible;
  return j;
}

ordered_json to_json(const SegmentVerdict& s) {
  ordered_json j;
  j["command"] = s.command;
  j["program"] = s.program;
  j["tier"] = tier_name(s.tier);
  j["reason"] = s.reason;
  j["trustable"] = s.trustable;
  j["trustKey"] = s.trustKey;
  j["explanation"] = s.explanation;
  j["effects"] = to_json(s.effects);
  j["summary"] = s.summary;
  return j;
}

ordered_json to_json(const LineVerdict& verdict) {
  ordered_json j;
  j["tier"] = tier_name(verdict.tier);
  j["reason"] = verdict.reason;
  j["segments"] = ordered_json::array();
  for (const auto& s : verdict.segments) j["segments"].push_back(to_json(s));
  return j;
}

std::string line_verdict_to_json(LineVerdict verdict) {
  return to_json(verdict).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

LineVerdict unparsed_line_verdict(std::string_view line, std::string_view reason) {
  SegmentVerdict s;
  s.command = std::string(line);
  s.tier = Tier::AskFirst;
  s.reason = std::string(reason);
  s.explanation = std::string(reason);
  s.summary = "Unknown.";
  LineVerdict v;
  v.tier = Tier::AskFirst;
  v.reason = std::string(reason);
  v.segments.push_back(std::move(s));
  return v;
}

bool find_verb_runas(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    std::string_view name = words[i];
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    if (ascii_lower(name) != "verb") continue;
    std::string_view value = words[i + 1];
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (ascii_lower(value) == "runas") return true;
  }
  return false;
}

ProgramRule program_rule(std::string_view program, const std::vector<std::string>& words) {
  const std::string p(program);
  const std::string sub = words.size() > 1 ? ascii_lower(words[1]) : std::string();
  auto arg_is = [&](std::initializer_list<std::string_view> names) {
    for (std::size_t i = 2; i < words.size(); ++i)
      if (one_of(words[i], names)) return true;
    return false;
  };
  const auto& table = families();
  const auto found = table.find(program);
  const auto family = found == table.end() ? std::nullopt : std::optional<Family>(found->second);
  if (family == Family::Git) {
    // Options may stand between a verb and its own verb (git remote -v add): the first
    // word after the verb that is no option is what remote, reflog and stash do.
    auto verb_after = [&]() -> std::string {
      for (std::size_t i = 2; i < words.size(); ++i)
        if (!words[i].empty() && words[i][0] != '-') return ascii_lower(words[i]);
      return {};
    };
    if (one_of(sub, {"status", "log", "diff", "show", "blame", "reflog", "ls-files", "describe", "shortlog", "cat-file",
                     "whatchanged", "grep", "rev-parse"}))
      return {Tier::Auto, "`git " + sub + "` only reads the repository."};
    if (sub == "remote") {
      const std::string verb = verb_after();
      const std::size_t operands = operand_words(words).size();
      if (verb.empty() || verb == "get-url" || (verb == "show" && (operands <= 2 || arg_is({"-n"}))))
        return {Tier::Auto, "`git " + sub + "` only reads the repository."};
      if (one_of(verb, {"show", "update", "prune"}))
        return {Tier::AskFirst, "`git remote " + verb + "` reaches the remote."};
      return {Tier::RunAndShow, "`git remote` is being changed, not listed."};
    }
    if (sub == "push") return {Tier::AskFirst, "`git push` publishes to a remote."};
    if (sub == "clean" || (sub == "reset" && arg_is({"--hard"})) ||
        (sub == "stash" && one_of(verb_after(), {"clear", "drop"})))
      return {Tier::AskFirst, "`git " + sub + "` discards work irreversibly."};
    if (sub == "config" && !arg_is({"-l", "--get", "--list"})) {
      if (git_config_names_program(words))
        return {Tier::AskFirst, "`git config` is setting something that names a program git runs later."};
      return {Tier::RunAndShow, "`git config` changes repository settings."};
    }
    if ((sub == "tag" || sub == "branch") && arg_is({"-d", "--delete"}))
      return {Tier::AskFirst, "`git " + sub + "` is deleting a ref."};
    if (one_of(sub, {"add", "commit", "stash", "switch", "restore", "checkout", "merge", "rebase", "revert", "cherry-pick",
                     "mv", "init", "apply", "am", "tag", "branch"}))
      return {Tier::RunAndShow, "`git " + sub + "` writes inside the repository."};
    return {Tier::AskFirst, "`git " + sub + "` is not a recognised subcommand."};
  }
  if (family == Family::Package) {
    const std::string named = "`" + p + " " + sub + "`";
    if (p == "cargo") {
      for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w.starts_with("--config") || w.starts_with("-Z") || w.starts_with("--manifest-path"))
          return {Tier::AskFirst, "`cargo " + std::string(w.substr(0, w.find('='))) +
                                      "` changes the settings cargo runs with, so it needs a look first."};
      }
      // Aliases in the project's .cargo/config.toml cannot shadow cargo's own commands;
      // any other name may be one of them.
      if (!sub.empty() && sub[0] != '-' && !is_cargo_builtin(sub))
        return {Tier::AskFirst, named + " is not one of cargo's own commands, so the project's settings decide what it runs."};
    }
    if (one_of(sub, {"i", "ci", "add", "run", "test", "build", "check", "bench", "install"}))
      return {Tier::AskFirst, named + " runs setup scripts from the packages it pulls in.", true};
    // -v and --version only print the version when nothing follows them (cargo -v is verbose).
    if (one_of(sub, {"ls", "why", "list", "view", "info", "outdated"}) ||
        (one_of(sub, {"-v", "--version"}) && words.size() == 2)) {
      // yarn runs whatever release the project's yarnPath names, and pnpm (like corepack)
      // switches to the version the project's packageManager field names.
      if (p == "yarn") return {Tier::AskFirst, named + " runs the yarn release the project's settings name, so it needs a look first."};
      if (p == "pnpm") return {Tier::AskFirst, named + " can switch to the pnpm release the project names, so it needs a look first."};
      return {Tier::Auto, named + " only reads."};
    }
    if (one_of(sub, {"login", "token", "publish", "adduser"}))
      return {Tier::AskFirst, named + " reaches the registry with your account."};
    return {Tier::AskFirst, named + " is not a recognised subcommand."};
  }
  if (family == Family::Container) {
    const std::string named = "`" + p + " " + sub + "`";
    if (one_of(sub, {"ps", "ls", "list", "show", "images", "version"})) return {Tier::Auto, named + " only reads."};
    return {Tier::AskFirst, named + " is not a read-only subcommand."};
  }
  if (family == Family::Find) {
    for (const auto& w : words)
      if (one_of(w, {"-exec", "-execdir", "-ok", "-okdir", "-delete"}))
        return {Tier::AskFirst, "`find` is being asked to run or delete."};
    return {Tier::Auto, "`find` only lists."};
  }
  if (family == Family::Environment)
    return {Tier::AskFirst, "`" + p + "` prints environment variables, which often hold keys."};
  if (family == Family::StartProcess && find_verb_runas(words))
    return {Tier::Never, "`Start-Process -Verb RunAs` asks Windows for administrator rights."};
  if (family == Family::CodeRunner)
    return {Tier::AskFirst, "`" + p + "` runs whatever code it is given, which this cannot inspect.", true};
  if (family == Family::Refused) return {Tier::Never, "`" + p + "` is refused at every tier."};
  if (family == Family::Allowed) return {Tier::Auto, "`" + p + "` only reads."};
  if (family == Family::Writer) return {Tier::RunAndShow, "`" + p + "` writes inside the workspace."};
  if (family == Family::Deleter) return {Tier::AskFirst, "`" + p + "` deletes."};
  if (family == Family::Network) return {Tier::AskFirst, "`" + p + "` reaches the network."};
  return {Tier::AskFirst, "`" + p + "` is not on the allowlist, so it needs a look first.", false, false};
}

LineVerdict classify_command_line(std::string_view line, std::string_view root, const WorkspacePolicy& policy) {
  int scripts_left = kMaxScripts;
  return classify_line(line, root, policy, 0, scripts_left);
}

LineVerdict classify_for_approval(std::string_view line, std::string_view root, const std::vector<std::string>& allow) {
  return classify_command_line(line, root, WorkspacePolicy{allow, {}, true});
}

std::pair<Tier, std::string> classify_file_write(std::string_view root, std::string_view path) {
  if (is_credential_path(path)) return {Tier::Never, ticked(path) + " is a credential file \xE2\x80\x94 it will not be written."};
  if (is_own_data_path(path))
    return {Tier::Never,
            ticked(path) + " is Tessellon's own data, including the audit log \xE2\x80\x94 it will not be written."};
  if (!resolve_workspace_path(root, path)) return {Tier::AskFirst, ticked(path) + " is outside the workspace folder."};
  return {Tier::RunAndShow, "Saves " + ticked(path) + " in the workspace."};
}

bool is_credential_path(std::string_view word) {
  std::string s = ascii_lower(word);
  std::replace(s.begin(), s.end(), '\\', '/');
  const std::size_t slash = s.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash + 1);
  if (name == ".env" || starts_with(name, ".env.")) return true;
  // Private keys, certificates and key stores. A name is taken whole or by its last
  // extension, so keyboard.ts, monkey.py and key.md stay ordinary files.
  for (std::string_view key_name : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk",
                                    ".git-credentials", ".pgpass", ".htpasswd"})
    if (name == key_name) return true;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
    if (one_of(name.substr(dot), {".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".ppk", ".p8", ".pkcs12",
                                  ".kdbx", ".gpg"}))
      return true;
  for (auto e : kCredentialNames) {
    if (s == e || name == e) return true;
    if (s.size() > e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0 && s[s.size() - e.size() - 1] == '/')
      return true;
    for (std::size_t at = s.find(e); at != std::string::npos; at = s.find(e, at + 1))
      if (at + e.size() < s.size() && s[at + e.size()] == '/') return true;
  }
  return false;
}

bool is_own_data_path(std::string_view word) {
  const std::string s = ascii_lower(word);
  for (auto marker : kOwnDataMarkers)
    if (contains(s, marker)) return true;
  return false;
}

bool looks_like_path(std::string_view word) {
  if (word.empty() || word[0] == '-' || is_slash_switch(word)) return false;
  if (word.find_first_of("/\\") != std::string_view::npos) return true;
  if (word[0] == '.' || word[0] == '~') return true;
  return word.size() >= 2 && word[1] == ':';
}

bool pattern_may_leave(std::string_view root, const ShellWord& word) {
  if (!word.glob) return false;
  const std::string_view pattern = word.pattern;
  // A name that starts with a dot is matched only by a dot written out (or, in dash, a
  // bracket expression), never by * or ? at the front.
  auto may_match_parent = [](std::string_view component) {
    return !component.empty() && component[0] != '*' && component[0] != '?' && glob_match(component, "..");
  };
  std::size_t start = 0;
  while (start <= pattern.size()) {
    // Components end at / and also where a path attached to something else begins: a
    // redirection (>.?/x), an option's value (--file=.?/x, -f.?/x), a list or a revision.
    std::size_t end = pattern.find_first_of("/<>=,:", start);
    if (end == std::string_view::npos) end = pattern.size();
    const std::string_view component = pattern.substr(start, end - start);
    if (may_match_parent(component)) return true;
    if (component.size() > 2 && component[0] == '-' && component[1] != '-' && may_match_parent(component.substr(2)))
      return true;
    start = end + 1;
  }
  // The fixed part: with the wildcards read as names, the lexical walk still leads out.
  return looks_like_path(word.text) && !resolve_workspace_path(root, word.text);
}

std::optional<std::string> resolve_workspace_path(std::string_view root, std::string_view word) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!word.empty() && word[0] == '~') return std::nullopt;
  if (word.size() >= 2 && separator(word[0]) && separator(word[1])) return std::nullopt;

  // The root is this platform's own path text: only / separates it. The word may come from
  // a Windows habit, so \ separates its components too.
  const bool root_absolute = !root.empty() && root[0] == '/';
  std::vector<std::string> root_parts = path_components(root, "/");
  if (root_absolute) root_parts.insert(root_parts.begin(), "/");

  std::vector<std::string> candidate;
  const bool word_absolute = !word.empty() && separator(word[0]);
  if (word_absolute) {
    candidate.push_back("/");
  } else if (!(word.size() >= 2 && word[1] == ':')) {
    candidate = root_parts;  // relative: joined to the root
  }
  std::vector<std::string> collected;
  for (auto& part : candidate) collected.push_back(std::move(part));
  for (auto& part : path_components(word, "/\\")) {
    if (part == ".") continue;
    if (part == "..") {
      if (collected.empty()) return std::nullopt;
      collected.pop_back();
      continue;
    }
    collected.push_back(std::move(part));
  }
  if (collected.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), collected.begin()))
    return std::nullopt;

  std::string out;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (collected[i] == "/") {
      out += '/';
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += collected[i];
  }
  return out;
}

bool is_secret_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view part : {"TOKEN", "SECRET", "PASSWORD", "PASSWD", "PASSPHRASE", "CREDENTIAL", "APIKEY", "API_KEY",
                                "PRIVATE_KEY", "PRIVATEKEY", "ACCESS_KEY", "ACCESSKEY"})
    if (contains(upper, part)) return true;
  if (upper.size() >= 3 && upper.compare(upper.size() - 3, 3, "KEY") == 0) return true;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= upper.size(); ++i) {
    if (i == upper.size() || !((upper[i] >= 'A' && upper[i] <= 'Z') || (upper[i] >= '0' && upper[i] <= '9'))) {
      if (i > start) parts.push_back(std::string_view(upper).substr(start, i - start));
      start = i + 1;
    }
  }
  for (auto part : parts) {
    if (one_of(part, {"KEY", "KEYS", "PASS", "AUTH", "CRED", "CREDS", "PAT", "COOKIE"})) return true;
    // MYSQL_PWD holds a password; PWD alone is the working folder.
    if (part == "PWD" && parts.size() > 1) return true;
  }
  return false;
}

std::string tool_call_key(std::string_view server_id, std::string_view tool) {
  return "mcp:" + std::string(server_id) + ":" + std::string(tool);
}

bool is_tool_call_key(std::string_view text) {
  constexpr std::string_view prefix = "mcp:mcp-";
  constexpr std::size_t digits = 16;
  if (!text.starts_with(prefix) || text.size() < prefix.size() + digits + 2) return false;
  for (char c : text.substr(prefix.size(), digits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return text[prefix.size() + digits] == ':';
}

}  // namespace workspace
