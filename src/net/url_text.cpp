/*
 * Builds the encoded text byte by byte in one shared loop; the two public functions differ only in
 * the flag that decides how a space is written.
 */
#include "net/url_text.hpp"

namespace net {

namespace {

std::string encoded(std::string_view text, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      // The high four bits come first: byte 0xC3 becomes "%C3".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string encode_url_component(std::string_view text) { return encoded(text, false); }

std::string form_encode(std::string_view text) { return encoded(text, true); }

}  // namespace net
