/*
 * Finds the words of a command line that may be paths and follows them on disk, through symbolic
 * links, to judge where they lead rather than how they are written. judge_real_paths splits the
 * line and passes the words to one Judge, which expands patterns, resolves links, tests the
 * targets and walks folders when the line looks recursive. The Judge holds only the strictest
 * finding, and a refusal ends the search early. raise_verdict then puts a finding into an existing
 * verdict and can only make its tiers stricter. Results describe the disk at the moment of the
 * call.
 */
#include "workspace/real_paths.hpp"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "workspace/confinement.hpp"
#include "workspace/key_content.hpp"

namespace workspace {

namespace fs = std::filesystem;

namespace {

constexpr int kMostLinkHops = 40;      // as the kernel allows
constexpr int kScriptDepth = 3;        // quoted scripts inside quoted scripts
constexpr std::size_t kMostMatches = 10000;

// Outside quotes these end a word, so redirections and substitutions come apart too: "$(cat a)"
// yields "$", "cat" and "a". Inside quotes they mark the text as a possible script.
bool separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';' || c == '|' ||
         c == '&' || c == '(' || c == ')' || c == '<' || c == '>' || c == '`';
}
bool glob_char(char c) { return c == '*' || c == '?' || c == '[' || c == ']' || c == '\\'; }

// Escapes characters that were quoted on the line, so that glob() takes them literally.
void add_escaped(std::string& pattern, char c) {
  if (glob_char(c)) pattern += '\\';
  pattern += c;
}

// Builds two forms of each word: `text` with the quoting removed, and `pattern`, where only
// unquoted wildcards stay active. Quoted and bare parts that touch form one word, as in the shell:
// a'*'b? has the text a*b? and the pattern a\*b?.
void words_of(std::string_view line, int depth, std::vector<LineWord>& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && separator(line[i])) ++i;
    if (i >= line.size()) break;
    LineWord word;
    bool quoted_script = false;
    while (i < line.size() && !separator(line[i])) {
      const char c = line[i];
      if (c == '\'') {
        const auto close = line.find('\'', i + 1);
        // An unclosed quote runs to the end of the line, so its content is still judged.
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        for (std::size_t k = i + 1; k < end; ++k) {
          word.text += line[k];
          add_escaped(word.pattern, line[k]);
          quoted_script = quoted_script || separator(line[k]);
        }
        i = end + 1;
      } else if (c == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
          char d = line[i];
          // Between double quotes a backslash escapes only these five characters; before any other
          // it is an ordinary character and is kept.
          if (d == '\\' && i + 1 < line.size() && std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos)
            d = line[++i];
          word.text += d;
          add_escaped(word.pattern, d);
          quoted_script = quoted_script || separator(d);
          ++i;
        }
        ++i;
      } else if (c == '\\') {
        if (i + 1 < line.size()) {
          word.text += line[i + 1];
          add_escaped(word.pattern, line[i + 1]);
        }
        // A backslash at the very end adds nothing; the step past the end is harmless because the
        // loops test with `<`.
        i += 2;
      } else {
        word.text += c;
        word.pattern += c;
        word.glob = word.glob || c == '*' || c == '?' || c == '[';
        ++i;
      }
    }
    if (word.text.empty()) continue;
    // An option's or an assignment's value: --file=x, of=x, NAME=x.
    for (auto eq = word.text.find('='); eq != std::string::npos; eq = word.text.find('=', eq + 1))
      out.push_back({word.text.substr(eq + 1), "", false});
    // A quoted text with separators may be a script or a name with spaces, so both readings are
    // kept: sh -c 'cat a.txt' yields "sh", "-c", "cat", "a.txt" and then "cat a.txt". The depth
    // limit bounds the recursion.
    if (quoted_script && depth < kScriptDepth) words_of(word.text, depth + 1, out);
    out.push_back(std::move(word));
  }
}

// Iterating a path also yields the root "/" and an empty part after a trailing slash; both are
// dropped, so "/a/b/" gives "a" and "b". A ".." is kept for where_it_leads to apply.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text != "/" && !text.empty()) parts.push_back(text);
  }
  return parts;
}

// lstat looks at the entry itself, not its target. A failure counts as "no link", so a name that
// does not exist yet is treated as a plain component.
bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> read_link(const fs::path& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target short without an error, so a completely filled buffer is taken as
  // unknown rather than as a wrong path.
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::string quote(std::string_view text) { return "`" + std::string(text) + "`"; }

// The words that make a program walk the folders it is given: recursive options and the
// programs that walk by themselves.
bool walks_folders(const std::vector<LineWord>& words) {
  // Looks at every word, not just the first, so a walker behind another program or inside a quoted
  // script is found. An "r" anywhere in a single-dash option is enough: "-print" matches as well,
  // which only costs a walk.
  for (const auto& w : words) {
    const std::string& t = w.text;
    if (t == "--recursive" || t == "--dereference-recursive") return true;
    if (t.size() >= 2 && t[0] == '-' && t[1] != '-' && t.find_first_of("rR", 1) != std::string::npos) return true;
    const std::string name = t.substr(t.rfind('/') == std::string::npos ? 0 : t.rfind('/') + 1);
    for (const char* walker : {"find", "du", "tar", "zip", "rsync", "rg", "tree", "ag", "ack", "fd", "fdfind"})
      if (name == walker) return true;
  }
  return false;
}

// Judges all words of one line against one root. The finding and the count of walked entries are
// shared by the words, so an object serves a single line.
class Judge {
 public:
  Judge(const fs::path& root, bool walk) : root_(root), walk_(walk) {}

  // Records the finding when it is stricter than the one held; true once refused.
  bool note(Tier tier, const std::string& word, std::string reason) {
    // At equal tiers the earlier finding stays, so the reason shown belongs to the first word that
    // reached that tier.
    if (!found_ || tier > found_->tier) found_ = PathFinding{tier, word, std::move(reason)};
    return found_->tier == Tier::Never;
  }

  // A path the line names (absolute, lexically inside the folder). `within` names the link
  // inside a folder the word names, when that is what is judged.
  void judge_path(const std::string& word, const fs::path& lexical, bool may_walk = true,
                  const std::string& within = {}) {
    const std::string subject = within.empty() ? quote(word) : quote(word) + " holds " + within + ", which";
    const auto target = where_it_leads(lexical);
    if (!target) {
      note(Tier::AskFirst, word, subject + " is a loop of links, so where it leads cannot be told.");
      return;
    }
    const bool inside = path_is_within(root_, *target);
    // Inside the folder only the relative part is tested for credential names, so the names of
    // folders above the root do not count; outside, the full path is tested.
    const std::string shown = inside ? lossy_text(target->lexically_relative(root_)) : lossy_text(*target);
    if (is_credential_path(shown)) {
      note(Tier::Never, word, subject + " leads to " + shown + ", which looks like a credential file.");
      return;
    }
    if (is_own_data_path(lossy_text(*target))) {
      note(Tier::Never, word, subject + " leads to Tessellon's own data.");
      return;
    }
    // Does not return: a file outside may still hold a private key, which raises the finding to a
    // refusal. A folder outside is not walked.
    if (!inside) note(Tier::AskFirst, word, subject + " leads outside the workspace folder, to " + shown + ".");
    struct stat st {};
    // A target that does not exist ends here, after the name tests, so a credential file about to
    // be created is still refused.
    if (::stat(target->c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      if (file_holds_private_key(*target)) note(Tier::Never, word, subject + " holds a private key.");
    } else if (S_ISDIR(st.st_mode) && walk_ && may_walk && inside) {
      walk(word, *target);
    }
  }

  void judge_pattern(const LineWord& word) {
    std::string pattern;
    if (word.pattern.empty() || word.pattern[0] != '/') {
      // A relative pattern is anchored at the root, whose own characters are escaped: a folder
      // named "a[1]" must match itself and not "a1".
      for (char c : root_.string()) add_escaped(pattern, c);
      pattern += '/';
    }
    pattern += word.pattern;
    glob_t matches{};
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &matches) == 0) {
      for (std::size_t k = 0; k < matches.gl_pathc && k < kMostMatches; ++k) {
        // Folds any ".." in the match, so that the test below sees the folder it really names as
        // text.
        const fs::path match = fs::path(matches.gl_pathv[k]).lexically_normal();
        if (!path_is_within(root_, match)) {
          if (pattern[0] == '/' && word.pattern[0] == '/') continue;  // an outside pattern is the classifier's
          note(Tier::AskFirst, word.text,
               quote(word.text) + " can match " + lossy_text(match) + ", outside the workspace folder.");
        } else {
          judge_path(word.text, match);
        }
        // Leaves the loop instead of returning, so that the matches are still freed.
        if (found_ && found_->tier == Tier::Never) break;
      }
    }
    ::globfree(&matches);
  }

  const std::optional<PathFinding>& found() const { return found_; }

 private:
  // Walks a folder a recursive program is given, without following links, judging every link
  // and file on the way.
  void walk(const std::string& word, const fs::path& folder) {
    // A list of folders still to visit replaces recursion, so a deep tree cannot exhaust the call
    // stack.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
      const fs::path dir = pending.back();
      pending.pop_back();
      DIR* listing = ::opendir(dir.c_str());
      if (listing == nullptr) continue;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The count runs on across the words of the line: once the limit is passed, a later folder
        // stops at its first entry.
        if (++walked_ > kWalkEntries) {
          ::closedir(listing);
          note(Tier::AskFirst, word, quote(word) + " holds too many files to check where each one leads.");
          return;
        }
        const fs::path path = dir / std::string(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
          // Where a link inside leads counts; what lies beyond it is not walked again.
          judge_path(word, path, false, lossy_text(path.lexically_relative(root_)));
        } else if (S_ISDIR(st.st_mode)) {
          pending.push_back(path);
        } else if (S_ISREG(st.st_mode)) {
          const std::string relative = lossy_text(path.lexically_relative(root_));
          // A credential's name asks (the learner knows what the folder holds); a private key
          // in the text is refused.
          if (is_credential_path(relative)) {
            note(Tier::AskFirst, word, quote(word) + " holds " + relative + ", which looks like a credential file.");
          }
          if (st.st_size > 0 && file_holds_private_key(path)) {
            note(Tier::Never, word, quote(word) + " holds " + relative + ", which holds a private key.");
          }
        }
        // Leaves only the inner loop, so the folder is closed before the walk ends below.
        if (found_ && found_->tier == Tier::Never) break;
      }
      ::closedir(listing);
      if (found_ && found_->tier == Tier::Never) return;
    }
  }

  fs::path root_;
  bool walk_;
  std::size_t walked_ = 0;
  std::optional<PathFinding> found_;
};

}  // namespace

std::vector<LineWord> path_candidates(std::string_view line) {
  std::vector<LineWord> words;
  words_of(line, 0, words);
  return words;
}

// Resolves a path one component at a time from "/", with the next component at the back of
// `pending`. If /w/a links to "../x", then /w/a/f goes to /w, back to "/", then to /x and /x/f.
// Components that do not exist are kept as written, so the path of a new file resolves too.
std::optional<fs::path> where_it_leads(const fs::path& path) {
  std::vector<std::string> pending = components(path);
  std::reverse(pending.begin(), pending.end());
  fs::path at = "/";
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Applied after earlier links were followed, so it goes to the real parent, which may differ
      // from the textual one; the parent of "/" is "/".
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    if (!is_link(next)) {
      at = next;
      continue;
    }
    // The 41st link gives up, which is how a loop ends. An unreadable link gives nothing as well,
    // and the Judge asks first for both.
    if (++hops > kMostLinkHops) return std::nullopt;
    const auto target = read_link(next);
    if (!target) return std::nullopt;
    const fs::path leads(*target);
    // An absolute target starts again at the top; a relative one continues from `at`, the folder
    // that holds the link.
    if (leads.is_absolute()) at = "/";
    auto parts = components(leads);
    // Pushed in reverse, so the target's first component is taken next and what was left of the
    // path follows after it.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
  }
  return at;
}

std::optional<PathFinding> judge_real_paths(const fs::path& root, std::string_view line) {
  const std::vector<LineWord> words = path_candidates(line);
  Judge judge(root, walks_folders(words));
  for (const auto& word : words) {
    const std::string& text = word.text;
    // Options, home and variable forms and URLs are not looked up as paths. The value in
    // "--file=x" is still judged, since path_candidates lists "x" as a word of its own.
    if (text.empty() || text[0] == '-' || text[0] == '~' || text[0] == '$' || text.find("://") != std::string::npos)
      continue;
    if (word.glob) {
      judge.judge_pattern(word);
    } else {
      const fs::path written(text);
      // Relative names are taken from `root`, not from this process's current folder.
      const fs::path lexical = (written.is_absolute() ? written : root / written).lexically_normal();
      // A path that is outside as written is the classifier's to judge.
      if (path_is_within(root, lexical)) judge.judge_path(text, lexical);
    }
    if (judge.found() && judge.found()->tier == Tier::Never) break;
  }
  return judge.found();
}

// Puts a finding into the line's verdict and into one segment. A non-empty `program` picks the
// segment by program name; otherwise the first segment whose command contains `word` is taken, and
// the first of all when none fits.
void raise_verdict(LineVerdict& verdict, Tier tier, const std::string& reason, std::string_view word,
                   std::string_view program) {
  if (tier > verdict.tier) {
    verdict.tier = tier;
    verdict.reason = reason;
  }
  if (verdict.segments.empty()) return;
  auto holds = [&](const SegmentVerdict& s) {
    if (!program.empty()) return s.program == program;
    return !word.empty() && s.command.find(word) != std::string::npos;
  };
  auto segment = std::find_if(verdict.segments.begin(), verdict.segments.end(), holds);
  if (segment == verdict.segments.end()) segment = verdict.segments.begin();
  if (tier > segment->tier) {
    segment->tier = tier;
    segment->reason = reason;
  }
  // Cleared even when the tier does not change, because a segment that already asked would
  // otherwise stay a trust candidate despite the finding.
  segment->trustable = false;
  if (!word.empty() && tier == Tier::AskFirst &&
      std::find(segment->effects.outsideWorkspace.begin(), segment->effects.outsideWorkspace.end(), word) ==
          segment->effects.outsideWorkspace.end())
    segment->effects.outsideWorkspace.push_back(std::string(word));
}

}  // namespace workspace
