// get_account_http_floor ADDR KEY_FILE ID: the least a client must do for `r42 --http -s ADDR
// --no-tls -k KEY_FILE get account ID`. It reads the key, writes the GetAccountRequest and its
// signed envelope by hand, signs with OpenSSL, sends the envelope as the body of one GET of
// http://ADDR/ledger/api/v1/indexed-account with libcurl (linked, not loaded) and prints the id
// of the account that comes back, in hex. The account benchmark (get_account.py --http)
// compares r42 against it.
//
// KEY_FILE is a PKCS#8 document in DER: an Ed25519 key with its public key (the layout r42
// writes), or anything OpenSSL reads itself.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "floor_key.hpp"

namespace {

using floor_key::Pkey;
using floor_key::read_file;
using floor_key::read_key;

void varint(std::string& out, std::uint64_t n) {
  for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>((n & 0x7f) | 0x80));
  out.push_back(static_cast<char>(n));
}

void bytes_field(std::string& out, int number, const std::string& value) {
  varint(out, static_cast<std::uint64_t>(number) << 3 | 2);
  varint(out, value.size());
  out += value;
}

// The encoded Signature of `payload` (algorithm ED25519 = 1, or P-256's 0, left out).
std::string signature(EVP_PKEY* key, const std::string& payload) {
  floor_key::RawSignature raw = floor_key::sign(key, payload);
  std::string out;
  bytes_field(out, 2, raw.public_key);
  bytes_field(out, 3, raw.signature);
  if (raw.ed25519) out += std::string("\x20\x01", 2);
  return out;
}

std::string from_hex(const std::string& text) {
  if (text.size() % 2 != 0) throw std::runtime_error("odd hex");
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: get_account_http_floor ADDR KEY_FILE ID\n");
    return 2;
  }
  try {
    Pkey key = read_key(read_file(argv[2]));
    if (!key) throw std::runtime_error("unreadable key");
    std::string payload;
    bytes_field(payload, 1, from_hex(argv[3]));
    std::string envelope;
    bytes_field(envelope, 2, payload);
    bytes_field(envelope, 3, signature(key.get(), payload));

    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw std::runtime_error("no curl handle");
    std::string url = std::string("http://") + argv[1] + "/ledger/api/v1/indexed-account";
    std::string body;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
    if (status != 200) throw std::runtime_error("status " + std::to_string(status));

    // IndexedAccount's id is field 1, written first.
    if (body.size() < 2 || body[0] != '\x0a' || static_cast<unsigned char>(body[1]) + 2u > body.size()) {
      throw std::runtime_error("no account in the reply");
    }
    std::string hex;
    for (std::size_t i = 0; i < static_cast<unsigned char>(body[1]); ++i) {
      static constexpr char digits[] = "0123456789abcdef";
      auto c = static_cast<unsigned char>(body[2 + i]);
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    std::printf("%s\n", hex.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
