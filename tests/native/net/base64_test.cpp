#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/base64.hpp"

TEST(Base64, TheRfc4648VectorsBothWays) {
  struct Case { const char* bytes; const char* text; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},  // the last two letters of the alphabet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::base64_encode(std::string_view(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(net::base64_decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
  }
}

TEST(Base64, StrictDecodingRefusesWhatIsNotCanonical) {
  const char* refused[] = {
      "Zg=",      // padding missing
      "Zg",       // no padding at all
      "Zh==",     // stray bits in the last character
      "Zm9=",     // stray bits before one "="
      "Zm 9v",    // a blank inside
      "Zm9v\n",   // a line break at the end
      "Zg==Zg==", // padding before the end
      "Z===",     // three "="
      "-_-_",     // the URL-safe alphabet
  };
  for (const char* text : refused) EXPECT_EQ(net::base64_decode(text), std::nullopt) << text;
}

TEST(Base64, ThePrefixReaderIsLenient) {
  EXPECT_EQ(net::base64_decode_prefix("Zm9v\nYmFy", 100), "foobar");  // line breaks skipped
  EXPECT_EQ(net::base64_decode_prefix("Zm9vYmFy", 2), "fo");          // at most `want`
  EXPECT_EQ(net::base64_decode_prefix("-_8=AAAA", 10), "\xfb\xff");    // URL-safe letters, stops at padding
}
