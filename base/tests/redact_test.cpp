#include "r42/base/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "r42/base/http.hpp"

namespace r42::base::http {
namespace {

struct Case {
  std::string text;
  std::vector<std::string_view> secrets;
  std::string out;
};

TEST(Redact, OccurrencesThatStandWhole) {
  const std::string curl = "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server";
  const Case cases[] = {
      {"token abc in abcabc and xabc", {"abc"}, "token <redacted> in abcabc and xabc"},
      {"a secret and a key", {"", "secret", "key"}, "a <redacted> and a <redacted>"},
      {"red", {"red"}, "<redacted>"},
      {"nothing here", {}, "nothing here"},
      // One-letter secrets inside words, after an apostrophe inside a word, in other scripts.
      {curl, {"t"}, curl},
      {"unsupported_grant_type: not supported or disabled", {"s"}, "unsupported_grant_type: not supported or disabled"},
      {"it's Grüße", {"s", "e"}, "it's Grüße"},
      // Bounded by the ends, blanks, quotes and punctuation.
      {"t bad token t.", {"t"}, "<redacted> bad token <redacted>."},
      {"a='t' \"t\" b=t&c=t/t:t", {"t"}, "a='<redacted>' \"<redacted>\" b=<redacted>&c=<redacted>/<redacted>:<redacted>"},
      // A secret that begins or ends with punctuation is bounded there by itself.
      {"key=abc==&xabc==", {"abc=="}, "key=<redacted>&xabc=="},
      {"x-abc", {"-abc"}, "x<redacted>"},
      // The longer of two overlapping secrets wins; a replacement is not searched again.
      {"Bearer abc", {"abc", "Bearer abc"}, "<redacted>"},
      {"ok", {"redacted", "ok"}, "<redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.out) << c.text;
}

// A token of 12 bytes or more is replaced wherever it stands: glued to words, inside encoded
// text, and as the forms a request or a JSON reply carries it in. Shorter secrets keep to
// whole words, their forms too.
TEST(Redact, LongSecretsAnywhereAndTheirEncodedForms) {
  const std::string_view token = "eyJ0b2tlbiI6MX0.sig-123";
  const Case cases[] = {
      {"bad Bearer%20eyJ0b2tlbiI6MX0.sig-123, access_token%3DeyJ0b2tlbiI6MX0.sig-123 tokeneyJ0b2tlbiI6MX0.sig-123_expired",
       {token, "Bearer eyJ0b2tlbiI6MX0.sig-123"},
       "bad <redacted>, access_token%3D<redacted> token<redacted>_expired"},
      {"Bearer eyJ0b2tlbiI6MX0.sig-123!", {token, "Bearer eyJ0b2tlbiI6MX0.sig-123"}, "<redacted>!"},
      // At the length that tells a secret from a word: 11 bytes stay inside a word, 12 do not.
      {"xabcdefghijkx xabcdefghijklx", {"abcdefghijk", "abcdefghijkl"}, "xabcdefghijkx x<redacted>x"},
      // Form-encoded as r42 sends it (space as "+", "%XX" in upper case), or spelt otherwise.
      {"body=a+long+pass%26word%21x&n=1", {"a long pass&word!"}, "body=<redacted>x&n=1"},
      {"body=a%20long%20pass%26word%21", {"a long pass&word!"}, "body=<redacted>"},
      {"body=a+long+pass%26word%21", {"a long pass&word!"}, "body=<redacted>"},
      {"c=s3cret+pw%26&d=xs3cret+pw%26", {"s3cret pw&"}, "c=<redacted>&d=xs3cret+pw%26"},
      {"{\"p\":\"q\\\"u\\\\o\\tte\"}", {"q\"u\\o\tte"}, "{\"p\":\"<redacted>\"}"},
      // Overlapping occurrences go under one replacement: no tail of either is left.
      {"0123456789abcdefghijk!", {"0123456789ab", "89abcdefghijk"}, "<redacted>!"},
      {std::string(20, 'a') + "b", {"aaaaaaaaaaaa"}, "<redacted>b"},
      {"tok-tok-tok-1tok-tok-tok-1", {"tok-tok-tok-1"}, "<redacted><redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.out) << c.text;
}

// Every percent-encoded spelling that decodes to the secret, as a form or a URL decoder reads
// it, and none that decodes to something else.
TEST(Redact, EveryPercentEncodedForm) {
  const std::vector<std::string_view> token = {"hvs.Ab/cd+ef gh"};
  const std::vector<std::string_view> percent = {"50%off coupon"};
  const Case cases[] = {
      // Lower-case and mixed-case hex, "%20" or "+" for the space, "%2B" for the plus.
      {"bad token hvs.Ab%2fcd%2bef+gh!", token, "bad token <redacted>!"},
      {"bad token hvs.Ab%2Fcd%2bef%20gh!", token, "bad token <redacted>!"},
      {"%68%76%73%2e%41%62%2f%63%64%2b%65%66%20%67%68", token, "<redacted>"},
      // Only some bytes encoded: "/" left as it is; the plus as "%2B" with the space as "+", or
      // the plus as itself with the space as "%20"; the form at the very end of the text.
      {"t=hvs.Ab/cd%2Bef+gh", token, "t=<redacted>"},
      {"t=hvs.Ab%2Fcd+ef%20gh", token, "t=<redacted>"},
      {"t=hvs.Ab/cd+ef gh&u=hvs%2EAb/cd+ef%20gh", token, "t=<redacted>&u=<redacted>"},
      // What decodes to other bytes stays: a space for the plus, a plus for the space, a "+" read
      // both ways at once, an escape cut short.
      {"hvs.Ab/cd ef gh hvs.Ab/cd%2Bef%2Bgh hvs.Ab/cd+ef+gh hvs.Ab%2Fcd%2Bef%2", token,
       "hvs.Ab/cd ef gh hvs.Ab/cd%2Bef%2Bgh hvs.Ab/cd+ef+gh hvs.Ab%2Fcd%2Bef%2"},
      // A secret with "%" of its own: written as it is, as "%25", or as itself where no hex
      // digits follow; stray "%" before, after and inside the text.
      {"%50%off coupon%", percent, "%<redacted>%"},
      {"x=50%25off+coupon&y=50%off%20coupon%2", percent, "x=<redacted>&y=<redacted>%2"},
      {"%zz50%25of%66 coupon%g", percent, "%zz<redacted>%g"},
      // Overlapping occurrences, encoded or not, go under one replacement.
      {"0123456789%61%62cdefghijk!", {"0123456789ab", "89abcdefghijk"}, "<redacted>!"},
      {"a%2F%2fa%2F%2fa%2F%2fa%2F%2fa%2F", {"a//a//a//a"}, "<redacted>%2F"},
      // A short secret stands whole as decoded, and nowhere else: the bytes on either side are
      // judged as a decoder reads them, whether they, or the secret's own edges, are encoded.
      {"token%20t%20ok to%20connect %74oken", {"t"}, "token%20<redacted>%20ok to%20connect %74oken"},
      {"k=a%2fb&l=xa%2Fb&m=a/b%41", {"a/b"}, "k=<redacted>&l=xa%2Fb&m=a/b%41"},
      {"xyz%61bc xyzab%63 %61bc ab%63. %61b%63 x%61b%63 %61b%63y", {"abc"},
       "xyz%61bc xyzab%63 <redacted> <redacted>. <redacted> x%61b%63 %61b%63y"},
      {"%41abc abc%6a %5F%61bc %2dabc%2E %2D%61bc%2e", {"abc"}, "%41abc abc%6a %5F%61bc %2d<redacted>%2E %2D<redacted>%2e"},
      // A "%" decoded, or without two hex digits, is itself; "+" is a blank or itself.
      {"%25abc abc%2541 %61bc% abc%2 x+%61bc+abc", {"abc"},
       "%25<redacted> <redacted>%2541 <redacted>% <redacted>%2 x+<redacted>+<redacted>"},
      {"don%27t %27t%27", {"t"}, "don%27t %27<redacted>%27"},
      // JSON-escaped forms keep being found.
      {"{\"e\":\"bad \\\"hvs.Ab/cd+ef gh\\\"\"}", {"\"hvs.Ab/cd+ef gh\""}, "{\"e\":\"bad <redacted>\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.out) << c.text;
}

// The forms are the ones the JSON library and the form encoder of this program write, for
// every byte a secret may hold.
TEST(Redact, FormsAsTheEncodersWriteThem) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  for (const std::string& secret : {every_ascii, std::string("p\xc3\xa4ss \xe2\x80\xae w\x7f\"\\/\x1f\b")}) {
    const std::string json = nlohmann::json(secret).dump();
    EXPECT_EQ(redact(json, {secret}), "\"<redacted>\"") << json;
    std::string form = "x=";
    append_form_encoded(form, secret);
    EXPECT_EQ(redact(form, {secret}), "x=<redacted>") << form;
  }
}

// A text of near-misses: a megabyte of a long secret's prefix over and over, then the secret
// (bench/redact_bench.cpp measures the time such a text takes).
TEST(Redact, HostileTextOfSecretPrefixes) {
  const std::string secret = std::string(4095, 'a') + "b";
  std::string text;
  while (text.size() < (std::size_t{1} << 20)) text += secret.substr(0, 4095) + "c";
  const std::string head = text;
  text += secret;
  EXPECT_EQ(redact(text, {secret}), head + "<redacted>");
}

}  // namespace
}  // namespace r42::base::http
