/*
 * Checks the base64 encoder and decoder. Known pairs round-trip with and without padding, and each
 * malformed input is refused with a message that names the first bad byte and its offset.
 */
#include "r42/base/base64.hpp"

#include <gtest/gtest.h>

namespace r42::base::base64 {
namespace {

// Turns a decode result into comparable text: the bytes on success, or "error: " and the message
// on failure, so one EXPECT_EQ covers both outcomes.
std::string decode_text(std::string_view text) {
  auto d = decode(text);
  if (!d) return "error: " + d.error().message();
  return {d->begin(), d->end()};
}

TEST(Base64, RoundTripsTheRfcVectors) {
  struct Case {
    std::string_view plain, padded;
  };
  for (auto [plain, padded] : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                               Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                               Case{"\xff\xfe\xfd", "//79"}, Case{"\xfb\xef", "++8="}}) {
    EXPECT_EQ(encode(plain), padded);
    EXPECT_EQ(decode_text(padded), plain) << padded;
    // Padding is optional.
    auto unpadded = padded.substr(0, padded.find('='));
    EXPECT_EQ(decode_text(unpadded), plain) << unpadded;
  }
  EXPECT_EQ(decode_text("Zg="), "f");  // short padding in the last group
}

TEST(Base64, IsStrict) {
  struct Case {
    std::string_view text, error;
  };
  for (auto [text, error] : {
           // Each message gives a byte's decimal value and offset, so a '\n' at offset 4 is "byte
           // 10, offset 4". Whitespace, the URL-safe alphabet and a misplaced or extra '=' are
           // refused. A lone trailing symbol leaves a 6-bit remainder. A last symbol whose unused
           // low bits are set is also refused.
           Case{"Zm9v\n", "Invalid byte 10, offset 4."},
           Case{"Zm9v\r\n", "Invalid byte 13, offset 4."},
           Case{" Zm9v", "Invalid byte 32, offset 0."},
           Case{"Zm 9v", "Invalid byte 32, offset 2."},
           Case{"Zm-v", "Invalid byte 45, offset 2."},  // URL-safe alphabet
           Case{"Zm_v", "Invalid byte 95, offset 2."},
           Case{"Zg=a", "Invalid byte 61, offset 2."},
           Case{"Z===", "Invalid byte 61, offset 1."},
           Case{"Zm9v=", "Invalid byte 61, offset 4."},
           Case{"Zg===", "Invalid byte 61, offset 2."},
           Case{"=", "Invalid byte 61, offset 0."},
           Case{"Z", "Encoded text cannot have a 6-bit remainder."},
           Case{"Zm9vY", "Encoded text cannot have a 6-bit remainder."},
           Case{"Zh==", "Invalid last symbol 104, offset 1."},
           Case{"Zm9=", "Invalid last symbol 57, offset 2."},
           Case{"Zm9", "Invalid last symbol 57, offset 2."},
       }) {
    EXPECT_EQ(decode_text(text), std::string("error: ") + std::string(error)) << text;
  }
}

}  // namespace
}  // namespace r42::base::base64
