#pragma once
// What every fuzz target shares: a property check that stops the run with the property and
// the offending value, so libFuzzer saves the input that broke it, and small text helpers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Stops the run when `holds` is false: prints what should have held and the value, then
// aborts (libFuzzer reports the abort as a crash and writes the input).
inline void check(bool holds, const char* property, std::string_view value = {}) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  if (!value.empty()) {
    std::fprintf(stderr, "value (%zu bytes): ", value.size());
    std::fwrite(value.data(), 1, value.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::abort();
}

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
inline bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int more = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c == 0xE0) { more = 2; lower = 0xA0; }
    else if (c == 0xED) { more = 2; upper = 0x9F; }
    else if (c >= 0xE1 && c <= 0xEF) more = 2;
    else if (c == 0xF0) { more = 3; lower = 0x90; }
    else if (c == 0xF4) { more = 3; upper = 0x8F; }
    else if (c >= 0xF1 && c <= 0xF3) more = 3;
    else return false;
    if (i + more >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (b < (k == 1 ? lower : 0x80) || b > (k == 1 ? upper : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

// Reads the fuzz input front to back: small numbers that steer a target (where to cut, which
// reader to use), then the rest as the text under test.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // One byte, or 0 when none is left.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to `n` bytes as text.
  std::string_view take(std::size_t n) {
    n = std::min(n, size_ - pos_);
    std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  // Everything not read yet.
  std::string_view rest() { return take(size_ - pos_); }
  bool empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Cuts `text` into pieces at the given cut lengths (each taken modulo what is left, 0 meaning
// "the rest"), so a target can feed a reader the same text in arbitrary pieces.
inline std::vector<std::string_view> pieces(std::string_view text, std::string_view cuts) {
  std::vector<std::string_view> out;
  for (const char cut : cuts) {
    if (text.empty()) break;
    const std::size_t n = static_cast<unsigned char>(cut) % (text.size() + 1);
    if (n == 0) continue;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  if (!text.empty()) out.push_back(text);
  return out;
}

}  // namespace fuzz
