#pragma once
// Base64 (RFC 4648, standard alphabet): the one codec of the program, for pictures sent to
// providers and pictures read from the page.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace net {

// Padded with "=", no line breaks.
std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: the standard alphabet only, "=" padding required and canonical (the unused bits of
// the last character are zero), no white space anywhere. Nothing when the text breaks a rule.
std::optional<std::string> base64_decode(std::string_view text);

// Lenient, for a look at the first bytes: blanks and line breaks are skipped, the URL-safe
// "-" and "_" read as "+" and "/", and decoding stops at padding or at anything else; at most
// `want` bytes.
std::string base64_decode_prefix(std::string_view text, std::size_t want);

}  // namespace net
