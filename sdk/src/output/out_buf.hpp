// The writers' own 8192-byte buffer in front of a sink, and the number texts they share.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "r42/sdk/output/print.hpp"

namespace r42::sdk::output::detail {

class OutBuf {
 public:
  static constexpr std::size_t capacity = 8192;

  explicit OutBuf(Sink& sink) : sink_(sink) {}
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;

  void put(char c) {
    if (used_ == capacity) flush();
    buf_[used_++] = c;
  }

  void write(std::string_view s) {
    if (s.empty()) return;  // an empty view may have no data at all, which memcpy must not get
    if (s.size() <= capacity - used_) {
      std::memcpy(buf_ + used_, s.data(), s.size());
      used_ += s.size();
    } else {
      write_slow(s);
    }
  }

  void repeat(char c, std::size_t n) {
    while (n > 0) {
      if (used_ == capacity) flush();
      std::size_t k = std::min(n, capacity - used_);
      std::memset(buf_ + used_, c, k);
      used_ += k;
      n -= k;
    }
  }

  template <typename Int>
  void write_int(Int v) {
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    write({tmp, static_cast<std::size_t>(r.ptr - tmp)});
  }

  // Passes everything held on to the sink; a failure throws `WriteError`.
  void flush();
  // Passes on what is held and ignores a failure: the text after a writer's error.
  void flush_quietly() noexcept;

 private:
  void write_slow(std::string_view s);

  Sink& sink_;
  std::size_t used_ = 0;
  char buf_[capacity];
};

// Shortest text that reads back as the same value, in the style shared by the JSON, YAML and
// CSV writers: positional for moderate magnitudes with at least one fractional digit ("2.0",
// "0.001"), exponent form otherwise ("1e16", "1.5e-7"). Only for finite values.
std::string_view shortest_text(double v, std::span<char, 32> buf);
std::string_view shortest_text(float v, std::span<char, 32> buf);

// Positional text with the shortest digits, never an exponent ("1000000000000000000000", "0.5",
// "-0"); `whole` tells whether the value has no fractional part. Only for finite values.
struct Positional {
  std::string_view text;
  bool whole;
};
Positional positional_text(double v, std::span<char, 400> buf);
Positional positional_text(float v, std::span<char, 400> buf);

}  // namespace r42::sdk::output::detail
