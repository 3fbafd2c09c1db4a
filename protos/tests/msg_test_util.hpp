// Helpers of the message tests: decode-and-re-encode and decode-error probes that table rows
// can point at, and fixture files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/testing/hex.hpp"

namespace r42::protos::testing {

using r42::testing::from_hex;
using r42::testing::to_spaced_hex;

// The canonical encoding of a message, in hex.
inline std::string hex(const google::protobuf::Message& message) {
  return to_spaced_hex(encode_to_vec(message));
}

// The canonical re-encoding (hex) of `hex` decoded as M, or the decode error's text.
template <class M>
std::string reencode(std::string_view hex) {
  try {
    return to_spaced_hex(encode_to_vec(decode<M>(from_hex(hex))));
  } catch (const DecodeError& e) {
    return e.what();
  }
}

// One row: what a probe gives for an input.
struct Probe {
  const char* what;
  std::string (*probe)(std::string_view hex);
  const char* input;
  std::string expected;  // hex of the re-encoding, or the full decode error text
};

inline void run(std::initializer_list<Probe> rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(row.probe(row.input), row.expected) << row.what;
  }
}

inline std::string decode_error(std::string_view text) {
  return "failed to decode Protobuf message: " + std::string(text);
}

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(R42_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace r42::protos::testing
