/*
 * Walks UTF-8 text one character at a time to trim, collapse, classify, count or cut it without
 * splitting a character. The walks rest on next_char, which moves a byte index past one character.
 * trim_space and first_chars return views into the caller's bytes, which must outlive them.
 */
#include "library/web_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace library {

namespace {

// The character starting at `i` and the index after it; an ill-formed byte reads as one
// character that is no white space.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c;
  auto at = static_cast<std::int32_t>(i);
  // U8_NEXT moves `at` past the character and sets `c` negative for an ill-formed sequence. It
  // needs `i` below the size, and indexes are 32-bit.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

bool is_space_at(std::string_view text, std::size_t i, std::size_t& after) {
  after = i;
  const UChar32 c = next_char(text, after);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  std::size_t start = 0, after = 0;
  while (start < text.size() && is_space_at(text, start, after)) start = after;
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    // The character must end exactly at `end`. For "a", a space and a stray 0x80, the step back
    // lands on the space, whose `after` is 2 and not 3, so both bytes stay.
    if (!is_space_at(text, begin, after) || after != end) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0, after = 0; i < text.size(); i = after) {
    if (is_space_at(text, i, after)) {
      // False for leading space; trailing space is never written because no character follows it.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(i, after - i));
  }
  return out;
}

void for_each_char(std::string_view text, const std::function<void(std::int32_t c, std::string_view bytes)>& visit) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = next_char(text, i);
    visit(c < 0 ? -1 : c, text.substr(start, i - start));
  }
}

bool is_alphanumeric(std::int32_t c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_char(text, i);
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) next_char(text, i);
  // For "héllo" and a limit of 2, `i` is 3, since "é" takes two bytes.
  return text.substr(0, i);
}

}  // namespace library
