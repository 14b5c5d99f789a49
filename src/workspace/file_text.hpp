#pragma once
// Checking that bytes read piece by piece are UTF-8, so a file never has to be held whole to
// be judged as text.

#include <cstddef>
#include <string_view>

namespace workspace {

class Utf8Check {
 public:
  // Feeds the next bytes; a sequence may be cut between two calls.
  void feed(std::string_view bytes) {
    for (char c : bytes) feed_byte(static_cast<unsigned char>(c));
  }
  void feed_byte(unsigned char b);
  // Everything fed so far is valid and no sequence is left open.
  bool valid() const { return !bad_ && need_ == 0; }
  bool failed() const { return bad_; }

 private:
  int need_ = 0;  // continuation bytes still expected
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  bool bad_ = false;
};

inline void Utf8Check::feed_byte(unsigned char b) {
  if (bad_) return;
  if (need_ > 0) {
    if (b < lo_ || b > hi_) {
      bad_ = true;
      return;
    }
    lo_ = 0x80;
    hi_ = 0xBF;
    --need_;
    return;
  }
  if (b < 0x80) return;
  // The ranges of the second byte rule out overlong forms, surrogates and values past U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    need_ = 1;
  } else if (b == 0xE0) {
    need_ = 2, lo_ = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need_ = 2;
  } else if (b == 0xED) {
    need_ = 2, hi_ = 0x9F;
  } else if (b == 0xF0) {
    need_ = 3, lo_ = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need_ = 3;
  } else if (b == 0xF4) {
    need_ = 3, hi_ = 0x8F;
  } else {
    bad_ = true;
  }
}

}  // namespace workspace
