#include "platform/file_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr const char* kFallbackName = "tessellon-export.bin";

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

// A cut may leave the end of a name on a space or a dot; the rest of the name never
// starts with one, so this never empties it.
std::string_view trim_cut_end(std::string_view text) {
  while (text.size() > 1 && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
  return text;
}

std::size_t first_char_bytes(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = 1;
  while (n < text.size() && is_continuation(text[n])) ++n;
  return n;
}

bool is_reserved_device(std::string_view name) {
  std::string head(name.substr(0, name.find('.')));
  for (char& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9';
}

// "stem" and ".ext" of a safe name, split at its last dot.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string export_name_char(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  bool keep = c == U' ' || c == U'-' || c == U'.' || c == U'_';
  if (!keep && c <= 0x10FFFF && !U_IS_SURROGATE(code)) {
    const auto type = u_charType(code);
    keep = u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
           type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  }
  if (!keep) return "-";
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, code);  // a kept character is a valid code point
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string fit_file_name(std::string_view stem, std::string_view suffix, std::string_view extension) {
  if (stem.size() + suffix.size() + extension.size() <= kMaxNameBytes) {
    return std::string(stem) + std::string(suffix) + std::string(extension);
  }
  if (suffix.size() + extension.size() + first_char_bytes(stem) <= kMaxNameBytes) {
    auto kept = trim_cut_end(cut_bytes(stem, kMaxNameBytes - suffix.size() - extension.size()));
    return std::string(kept) + std::string(suffix) + std::string(extension);
  }
  // The "extension" is too long to be one: shorten the name as a whole, keeping the suffix
  // that tells the candidates apart.
  std::string whole = std::string(stem) + std::string(extension);
  auto kept = trim_cut_end(cut_bytes(whole, kMaxNameBytes - std::min(suffix.size(), kMaxNameBytes - 1)));
  return std::string(kept) + std::string(suffix);
}

std::string export_file_name(std::string_view proposed) {
  // Characters mapped, runs of dots collapsed.
  std::vector<std::string> chars;
  const auto* s = reinterpret_cast<const std::uint8_t*>(proposed.data());
  const auto length = static_cast<int32_t>(proposed.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    std::string mapped = c < 0 ? std::string("-") : export_name_char(static_cast<char32_t>(c));
    if (mapped == "." && !chars.empty() && chars.back() == ".") continue;
    chars.push_back(std::move(mapped));
  }
  // Spaces and dots trimmed from both ends (every other white space is "-" by now).
  std::size_t begin = 0, end = chars.size();
  auto trimmed = [](const std::string& c) { return c == " " || c == "."; };
  while (begin < end && trimmed(chars[begin])) ++begin;
  while (end > begin && trimmed(chars[end - 1])) --end;
  end = std::min(end, begin + kMaxNameChars);
  if (begin == end) return kFallbackName;

  std::string name;
  for (std::size_t i = begin; i < end; ++i) name += chars[i];
  if (name.size() > kMaxNameBytes) {
    auto [stem, extension] = split_extension(name);
    name = fit_file_name(stem, "", extension);
  }
  if (is_reserved_device(name)) return kFallbackName;
  return name;
}

std::string numbered_file_name(std::string_view safe_name, std::uint64_t n) {
  if (n <= 1) return std::string(safe_name);
  const auto [stem, extension] = split_extension(safe_name);
  return fit_file_name(stem, " (" + std::to_string(n) + ")", extension);
}

FreeFile create_free_file(const std::filesystem::path& folder, std::string_view safe_name) {
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path candidate = folder / numbered_file_name(safe_name, n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return FreeFile{fd, 0, std::move(candidate)};
    if (errno != EEXIST) return FreeFile{-1, errno, std::move(candidate)};
  }
}

}  // namespace platform
