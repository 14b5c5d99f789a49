// Retry-After header values as any server might send them: the pause read is exactly what a
// plain reading of "optional +, decimal seconds" gives, and nothing for anything else.

#include <chrono>
#include <limits>

#include "fuzz_support.hpp"
#include "net/http.hpp"

namespace {

// An independent reading: visible ASCII and tabs only, blanks around, one optional "+",
// digits; the seconds and their milliseconds must fit 64 bits.
std::optional<std::chrono::milliseconds> expected(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  unsigned __int128 seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + static_cast<unsigned>(c - '0');
    if (seconds > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  }
  const unsigned __int128 ms = seconds * 1000;
  if (ms > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  const auto most = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms < most ? ms : most));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  fuzz::check(net::retry_after_pause(value) == expected(value), "the pause is the plain reading", value);
  return 0;
}
