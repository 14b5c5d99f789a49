#include "workspace/command_line.hpp"

namespace workspace {

namespace {

// Decodes the UTF-8 character at `i`; a byte that starts no valid sequence counts as one
// character of its own. Returns its length in bytes.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  char32_t v = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// U+2018 to U+201F: the single and double quotation marks PowerShell also takes as quotes.
bool typographic_quote_at(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9F;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t white_space_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return (b >= 0x09 && b <= 0x0D) || b == 0x20 ? 1 : 0;
  char32_t cp;
  const std::size_t len = decode(s, i, cp);
  return is_white_space(cp) ? len : 0;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = white_space_length(text, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    std::size_t len = decode(text, start, cp);
    if (start + len != end) {  // not one whole character: the last byte stands alone
      start = end - 1;
      len = 1;
    }
    if (white_space_length(text, start) != len) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

// Deeper nesting than this is no line a person writes; it is read as incomplete.
constexpr int kMaxNesting = 64;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Characters after which an unquoted # starts a comment: the shell reads a new token there.
bool token_start_after(char c) { return blank(c) || c == '\n' || std::string_view(";&|()<>").find(c) != std::string_view::npos; }

std::string_view first_word_of(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  std::size_t end = 0;
  while (end < t.size() && !blank(t[end]) && t[end] != '\n') ++end;
  return t.substr(0, end);
}

struct HereDocument {
  std::string delimiter;
  bool quoted = false;      // a quoted delimiter keeps the body literal
  bool strip_tabs = false;  // <<- strips leading tabs from the body's lines
};

// Reads one text with the shell's grammar, appending every command it finds to `out`.
// Nested constructs are read by the same functions, on the same text where they stand, or
// on a text of their own (backticks, here-document bodies), one level deeper.
class ShellReader {
 public:
  ShellReader(std::string_view text, ShellReading& out, int depth) : s_(text), out_(out), depth_(depth) {}

  // Commands from `i` to the end of the text, or, with `paren`, to the `)` that closes the
  // construct; returns the index after where it stopped.
  std::size_t script(std::size_t i, bool paren, bool nested) {
    if (depth_ > kMaxNesting) {
      out_.complete = false;
      out_.hidden = true;
      return s_.size();
    }
    std::string buffer;
    int case_depth = 0;
    auto end_segment = [&] {
      const std::string_view trimmed = trim_white_space(buffer);
      const std::string_view word = first_word_of(trimmed);
      if (word == "case") ++case_depth;
      if (word == "esac" && case_depth > 0) --case_depth;
      if (!trimmed.empty()) out_.commands.push_back({std::string(trimmed), nested});
      buffer.clear();
    };
    while (i < s_.size()) {
      const char c = s_[i];
      const char next = i + 1 < s_.size() ? s_[i + 1] : '\0';
      if (c == '\\') {
        if (next == '\n') {  // an escaped line feed joins the lines
          i += 2;
          continue;
        }
        buffer += c;
        if (i + 1 < s_.size()) buffer += next;
        i += 2;
        continue;
      }
      if (c == '\'') {
        const std::size_t close = s_.find('\'', i + 1);
        if (close == std::string_view::npos) {
          out_.complete = false;
          buffer.append(s_.substr(i));
          i = s_.size();
          break;
        }
        buffer.append(s_.substr(i, close + 1 - i));
        i = close + 1;
        continue;
      }
      if (c == '"') {
        buffer += c;
        i = double_quoted(i + 1, buffer);
        continue;
      }
      if (c == '`' || (c == '$' && (next == '(' || next == '{'))) {
        i = expansion(i, buffer, false);
        continue;
      }
      if (c == '#' && (i == 0 || token_start_after(s_[i - 1]))) {
        while (i < s_.size() && s_[i] != '\n') ++i;  // the line feed itself still separates
        continue;
      }
      if (c == '\n' || c == ';') {
        end_segment();
        ++i;
        if (c == '\n') i = here_document_bodies(i);
        continue;
      }
      if (c == '|') {
        end_segment();
        i += next == '|' ? 2 : 1;
        continue;
      }
      if (c == '&') {
        const std::string_view before = trim_white_space(buffer);
        if (!before.empty() && (before.back() == '>' || before.back() == '<')) {
          buffer += c;  // 2>&1, >& file, <&3
          ++i;
          continue;
        }
        end_segment();
        i += next == '&' ? 2 : 1;
        continue;
      }
      if (c == '(') {
        // A subshell, a function's parentheses, or bash's process substitution <( ) >( ):
        // whatever stands inside is read as commands.
        out_.hidden = true;
        ShellReader inner(s_, out_, depth_ + 1);
        const std::size_t end = inner.script(i + 1, true, true);
        buffer.append(s_.substr(i, end - i));
        i = end;
        continue;
      }
      if (c == ')') {
        const std::string_view word = first_word_of(buffer);
        if (word == "esac") {
          end_segment();
        } else if (word == "case" || case_depth > 0) {
          end_segment();  // the end of a case pattern, not of the construct
          out_.hidden = true;
          ++i;
          continue;
        }
        end_segment();
        if (paren) return i + 1;
        out_.hidden = true;  // a stray ) is a syntax error to the shell
        ++i;
        continue;
      }
      if (c == '{' || c == '}') {
        out_.hidden = true;
        // A brace that stands alone is the group's reserved word: the commands inside are
        // commands of their own (f() { rm x; }).
        const bool alone = (i == 0 || token_start_after(s_[i - 1])) &&
                           (i + 1 == s_.size() || token_start_after(next));
        if (alone) {
          end_segment();
          ++i;
          continue;
        }
      }
      if (c == '<' && next == '<' && !(i + 2 < s_.size() && s_[i + 2] == '<')) {
        i = here_document_operator(i, buffer);
        continue;
      }
      if (c == '<' && next == '<') {  // bash's here-string <<< word: data on standard input
        buffer.append("<<<");
        i += 3;
        continue;
      }
      buffer += c;
      ++i;
    }
    end_segment();
    if (paren) out_.complete = false;  // the closing ) never came
    return i;
  }

  // The body of an unquoted here-document: only expansions and escapes mean anything.
  void expansions_only() {
    std::string ignored;
    std::size_t i = 0;
    while (i < s_.size()) i = double_quoted_step(i, ignored, true);
  }

 private:
  // One step inside double quotes (or an unquoted here-document body); returns the next
  // index, or s_.size() + 1 when the closing quote was read.
  std::size_t double_quoted_step(std::size_t i, std::string& buffer, bool until_end) {
    const char c = s_[i];
    const char next = i + 1 < s_.size() ? s_[i + 1] : '\0';
    if (c == '"' && !until_end) {
      buffer += c;
      return s_.size() + 1;
    }
    if (c == '\\') {
      if (next == '\n') return i + 2;
      buffer += c;
      if (i + 1 < s_.size()) buffer += next;
      return i + 2;
    }
    if (c == '`' || (c == '$' && (next == '(' || next == '{'))) return expansion(i, buffer, true);
    buffer += c;
    return i + 1;
  }

  // Reads from just after an opening double quote; returns the index after the closing one.
  std::size_t double_quoted(std::size_t i, std::string& buffer) {
    while (i < s_.size()) {
      const std::size_t before = i;
      i = double_quoted_step(i, buffer, false);
      if (i == s_.size() + 1) return before + 1;
    }
    out_.complete = false;
    return s_.size();
  }

  // $( ), $(( )), ${ } or a backtick substitution starting at `i`; its commands are read,
  // its text appended to `buffer`. Returns the index after it.
  std::size_t expansion(std::size_t i, std::string& buffer, bool in_double) {
    out_.hidden = true;
    std::size_t end;
    if (s_[i] == '`') {
      end = backticks(i, in_double);
    } else if (s_[i + 1] == '(') {
      ShellReader inner(s_, out_, depth_ + 1);
      end = inner.script(i + 2, true, true);
    } else {
      end = parameter(i + 2, in_double);
    }
    buffer.append(s_.substr(i, end - i));
    return end;
  }

  // A backtick substitution: its text, with \` \\ \$ (and \" inside double quotes)
  // unescaped, is a script of its own.
  std::size_t backticks(std::size_t i, bool in_double) {
    std::string inner;
    std::size_t j = i + 1;
    while (j < s_.size() && s_[j] != '`') {
      if (s_[j] == '\\' && j + 1 < s_.size()) {
        const char e = s_[j + 1];
        if (e == '`' || e == '\\' || e == '$' || (in_double && e == '"')) {
          inner += e;
        } else if (e != '\n') {
          inner += '\\';
          inner += e;
        }
        j += 2;
        continue;
      }
      inner += s_[j++];
    }
    if (j >= s_.size()) out_.complete = false;
    ShellReader nested(inner, out_, depth_ + 1);
    nested.script(0, false, true);
    return j < s_.size() ? j + 1 : s_.size();
  }

  // ${ ... }: reads to the closing brace; substitutions inside run too.
  std::size_t parameter(std::size_t i, bool in_double) {
    if (depth_ > kMaxNesting) {
      out_.complete = false;
      return s_.size();
    }
    std::string ignored;
    while (i < s_.size()) {
      const char c = s_[i];
      const char next = i + 1 < s_.size() ? s_[i + 1] : '\0';
      if (c == '}') return i + 1;
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '\'' && !in_double) {
        const std::size_t close = s_.find('\'', i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
        continue;
      }
      if (c == '"') {
        ShellReader inner(s_, out_, depth_ + 1);
        i = inner.double_quoted(i + 1, ignored);
        continue;
      }
      if (c == '`' || (c == '$' && (next == '(' || next == '{'))) {
        ShellReader inner(s_, out_, depth_ + 1);
        i = inner.expansion(i, ignored, in_double);
        continue;
      }
      ++i;
    }
    out_.complete = false;
    return s_.size();
  }

  // << or <<- and its delimiter word; the body is read at the next line feed.
  std::size_t here_document_operator(std::size_t i, std::string& buffer) {
    out_.hidden = true;
    const std::size_t start = i;
    i += 2;
    HereDocument doc;
    if (i < s_.size() && s_[i] == '-') {
      doc.strip_tabs = true;
      ++i;
    }
    while (i < s_.size() && blank(s_[i])) ++i;
    while (i < s_.size() && !blank(s_[i]) && std::string_view("\n;&|()<>").find(s_[i]) == std::string_view::npos) {
      const char c = s_[i];
      if (c == '\'' || c == '"') {
        doc.quoted = true;
        const std::size_t close = s_.find(c, i + 1);
        if (close == std::string_view::npos) {
          out_.complete = false;
          i = s_.size();
          break;
        }
        doc.delimiter.append(s_.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      if (c == '\\') {
        doc.quoted = true;
        if (i + 1 < s_.size()) doc.delimiter += s_[i + 1];
        i += 2;
        continue;
      }
      doc.delimiter += c;
      ++i;
    }
    if (doc.delimiter.empty() && !doc.quoted) out_.complete = false;  // << with no word
    buffer.append(s_.substr(start, std::min(i, s_.size()) - start));
    pending_.push_back(std::move(doc));
    return std::min(i, s_.size());
  }

  // After a line feed: the bodies of the here-documents opened on that line, in order.
  std::size_t here_document_bodies(std::size_t i) {
    for (const auto& doc : pending_) {
      std::string body;
      bool closed = false;
      while (i < s_.size()) {
        std::size_t end = s_.find('\n', i);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view line = s_.substr(i, end - i);
        if (doc.strip_tabs)
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        i = std::min(end + 1, s_.size());
        if (line == doc.delimiter) {
          closed = true;
          break;
        }
        body.append(line);
        body += '\n';
      }
      (void)closed;  // the shell also runs a body that the end of the text closes
      if (!doc.quoted) {
        ShellReader reader(body, out_, depth_ + 1);
        reader.expansions_only();
      }
    }
    pending_.clear();
    return i;
  }

  std::string_view s_;
  ShellReading& out_;
  int depth_;
  std::vector<HereDocument> pending_;
};

// PowerShell closes and opens strings with typographic quotes where the splitter sees
// plain text, so no split of such a line can be trusted, quoted or not.
bool has_typographic_quote(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i)
    if (typographic_quote_at(t, i)) return true;
  return false;
}

}  // namespace

ShellReading read_shell_line(std::string_view line) {
  ShellReading reading;
  ShellReader reader(line, reading, 0);
  reader.script(0, false, false);
  return reading;
}

bool find_shell_syntax(std::string_view line) {
  const std::string_view t = trim_white_space(line);
  if (has_typographic_quote(t)) return true;
  const ShellReading reading = read_shell_line(t);
  return reading.hidden || !reading.complete;
}

std::optional<std::vector<std::string>> split_segments(std::string_view line) {
  ShellReading reading = read_shell_line(line);
  if (!reading.complete) return std::nullopt;
  std::vector<std::string> segments;
  segments.reserve(reading.commands.size());
  for (auto& command : reading.commands) segments.push_back(std::move(command.text));
  return segments;
}

std::optional<std::vector<ShellWord>> scan_shell_words(std::string_view segment) {
  std::vector<ShellWord> words;
  ShellWord word;
  bool started = false, in_single = false, in_double = false, after_assign = false;
  auto add = [&](char c, bool quoted) {
    if (!quoted) {
      if (c == '*' || c == '?' || c == '[') word.glob = true;
      if (c == '~' && after_assign) word.home_after_assign = true;
      if (c == '<' || c == '>') word.redirects.push_back(word.text.size());
    }
    if (c == '\\' || (quoted && (c == '*' || c == '?' || c == '[' || c == ']'))) word.pattern += '\\';
    word.pattern += c;
    word.text += c;
    word.shell_text += c;
    after_assign = !quoted && (c == '=' || c == ':');
    started = true;
  };
  for (std::size_t i = 0; i < segment.size();) {
    const char c = segment[i];
    const char next = i + 1 < segment.size() ? segment[i + 1] : '\0';
    if (c == '"' && !in_single) {
      in_double = !in_double;
      started = true;
      after_assign = false;
      ++i;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      started = true;
      after_assign = false;
      ++i;
      continue;
    }
    const bool quoted = in_single || in_double;
    if (!quoted) {
      if (const std::size_t ws = white_space_length(segment, i)) {
        if (started) words.push_back(std::move(word));
        word = ShellWord{};
        started = false;
        after_assign = false;
        i += ws;
        continue;
      }
      // A comment runs to the end of the segment; only the shell's own blanks start a word
      // for it (after a no-break space a # is part of the word).
      if (c == '#' && !started && (i == 0 || token_start_after(segment[i - 1]))) break;
    }
    if (c == '\\' && !in_single) {
      word.escape = true;
      // Inside double quotes only $ ` " \ and a line feed are escaped; elsewhere every
      // character is. The backslash stays in `text`; `shell_text` holds what the shell
      // passes on.
      const bool escapes = i + 1 < segment.size() && (!in_double || std::string_view("$`\"\\\n").find(next) != std::string_view::npos);
      if (escapes) {
        if (next != '\n') {
          word.text += c;
          word.text += next;
          if (next == '*' || next == '?' || next == '[' || next == ']' || next == '\\') word.pattern += '\\';
          word.pattern += next;
          word.shell_text += next;
          started = true;
          after_assign = false;
        }
        i += 2;
        continue;
      }
    }
    add(c, quoted);
    ++i;
  }
  if (in_single || in_double) return std::nullopt;
  if (started) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view segment) {
  auto scanned = scan_shell_words(segment);
  if (!scanned) return std::nullopt;
  std::vector<std::string> words;
  words.reserve(scanned->size());
  for (auto& w : *scanned) words.push_back(std::move(w.text));
  return words;
}

std::string program_name(std::string_view first_word) {
  std::string name = ascii_lower(first_word);
  const std::size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name.erase(0, sep + 1);
  if (name.size() >= 4) {
    const std::string_view tail = std::string_view(name).substr(name.size() - 4);
    if (tail == ".exe" || tail == ".cmd" || tail == ".bat" || tail == ".ps1") name.resize(name.size() - 4);
  }
  return name;
}

bool is_slash_switch(std::string_view word) {
  if (word.empty() || word[0] != '/') return false;
  const std::size_t colon = word.find(':');
  if (colon != std::string_view::npos) {
    if (colon < 2 || colon > 9) return false;
    for (std::size_t i = 1; i < colon; ++i)
      if (!ascii_letter(word[i])) return false;
    return true;
  }
  if (word.size() != 2 && word.size() != 3) return false;
  for (std::size_t i = 1; i < word.size(); ++i)
    if (!ascii_letter(word[i])) return false;
  return true;
}

std::vector<std::string> operand_words(const std::vector<std::string>& words) {
  std::vector<std::string> ops;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.empty() && w[0] == '-') continue;
    if (is_slash_switch(w)) continue;
    ops.push_back(w);
  }
  return ops;
}

}  // namespace workspace
