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

bool find_shell_syntax(std::string_view line) {
  const std::string_view t = trim_white_space(line);
  bool in_single = false, in_double = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    // PowerShell closes and opens strings with typographic quotes where the splitter sees
    // plain text, so no split of such a line can be trusted, quoted or not.
    if (typographic_quote_at(t, i)) return true;
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      continue;
    }
    if (c == '"' && !in_single) {
      in_double = !in_double;
      continue;
    }
    if (!in_single) {
      if (c == '$' && (next == '(' || next == '{')) return true;
      if (c == '`') return true;
    }
    if (!in_single && !in_double) {
      // Sub-expressions, script blocks, subshells, groups, calculated properties @{...}
      // and process substitution <(...) >(...) all start or end with one of these.
      if (c == '(' || c == ')' || c == '{' || c == '}') return true;
      // A here-document's body is data to the shell but lines to a splitter.
      if (c == '<' && next == '<') return true;
    }
  }
  return in_single || in_double;
}

std::optional<std::vector<std::string>> split_segments(std::string_view line) {
  std::vector<std::string> segments;
  std::string buffer;
  auto end_segment = [&] {
    const std::string_view trimmed = trim_white_space(buffer);
    if (!trimmed.empty()) segments.emplace_back(trimmed);
    buffer.clear();
  };
  bool in_single = false, in_double = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' && !in_double) in_single = !in_single;
    if (c == '"' && !in_single) in_double = !in_double;
    if (!in_single && !in_double) {
      if (c == '\n' || c == ';') {
        end_segment();
        continue;
      }
      if (c == '|') {
        end_segment();
        if (i + 1 < line.size() && line[i + 1] == '|') ++i;
        continue;
      }
      if (c == '&') {
        const std::string_view before = trim_white_space(buffer);
        if (!before.empty() && before.back() == '>') {
          buffer += c;  // 2>&1, >& file
          continue;
        }
        end_segment();
        if (i + 1 < line.size() && line[i + 1] == '&') ++i;
        continue;
      }
    }
    buffer += c;
  }
  if (in_single || in_double) return std::nullopt;
  end_segment();
  return segments;
}

std::optional<std::vector<ShellWord>> scan_shell_words(std::string_view segment) {
  std::vector<ShellWord> words;
  ShellWord word;
  bool started = false, in_single = false, in_double = false, after_assign = false;
  for (std::size_t i = 0; i < segment.size();) {
    const char c = segment[i];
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
    }
    if (c == '\\' && !in_single) word.escape = true;
    if (!quoted) {
      if (c == '*' || c == '?' || c == '[') word.glob = true;
      if (c == '~' && after_assign) word.home_after_assign = true;
      if (c == '<' || c == '>') word.redirects.push_back(word.text.size());
    }
    if (c == '\\' || (quoted && (c == '*' || c == '?' || c == '[' || c == ']'))) word.pattern += '\\';
    word.pattern += c;
    word.text += c;
    after_assign = !quoted && (c == '=' || c == ':');
    started = true;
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
