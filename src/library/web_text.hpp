#pragma once
// Small text functions shared by the readers of outside replies: white space in the Unicode
// sense, and cuts counted in characters (Unicode scalar values) rather than bytes. Inputs are
// UTF-8, as every JSON string is.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace library {

// Without leading and trailing white space (Unicode White_Space).
std::string_view trim_space(std::string_view text);

// The pieces between runs of white space, joined with single spaces (this also trims).
std::string collapse_space(std::string_view text);

// Calls `visit` with each character's code point (-1 for an ill-formed byte sequence) and its
// bytes, in order.
void for_each_char(std::string_view text, const std::function<void(std::int32_t c, std::string_view bytes)>& visit);

// Whether a character is a letter or digit in the Unicode sense (Alphabetic, or a number of
// any kind).
bool is_alphanumeric(std::int32_t c);

// The number of characters.
std::size_t char_count(std::string_view text);

// The first `limit` characters (the whole text when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t limit);

}  // namespace library
