#pragma once
// Standard base64 (RFC 4648, with padding): the compact form in which bytes cross the
// channel between the page and the host.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Nothing for any text that is not canonical padded base64: a length that is no multiple
// of four, a character outside the alphabet, misplaced padding or stray low bits.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace host
