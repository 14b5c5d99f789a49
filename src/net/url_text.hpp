#pragma once
// Percent-encoding of the text put into an address: one rule for every query value and path
// piece the program builds.

#include <string>
#include <string_view>

namespace net {

// RFC 3986's unreserved characters (ASCII letters, digits, "-", ".", "_", "~") stay; every
// other byte of the UTF-8 text is written as "%" and two upper-case hexadecimal digits, so a
// space becomes "%20".
std::string encode_url_component(std::string_view text);

// The same, except that a space becomes "+" (a form-encoded query value).
std::string form_encode(std::string_view text);

}  // namespace net
