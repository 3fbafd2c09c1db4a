#include "out_buf.hpp"

namespace r42::sdk::output::detail {

void OutBuf::flush() {
  if (used_ == 0) return;
  // Emptied first: a failed write has already lost its text, and must not be retried.
  std::size_t n = used_;
  used_ = 0;
  sink_.write({buf_, n});
}

void OutBuf::flush_quietly() noexcept {
  try {
    flush();
  } catch (...) {
  }
}

void OutBuf::write_slow(std::string_view s) {
  flush();
  if (s.size() >= capacity) {
    sink_.write(s);
  } else {
    std::memcpy(buf_, s.data(), s.size());
    used_ = s.size();
  }
}

namespace {

// The shortest decimal digits of a finite value and the position of the decimal point: the
// value is 0.d1d2...dn times ten to the power `point`.
struct Digits {
  bool negative = false;
  char digits[24];
  int count = 0;
  int point = 0;
};

template <typename Float>
Digits shortest_digits(Float v) {
  char tmp[48];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific);
  Digits d;
  const char* p = tmp;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  ++p;  // 'e'
  bool negative_exp = *p == '-';
  ++p;  // sign
  int exp = 0;
  for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
  d.point = (negative_exp ? -exp : exp) + 1;
  return d;
}

// The layout rules of the shortest text: positional while the point lies within `max_point`
// digits of the start and no further than `min_point` zeros after the decimal point.
std::string_view shortest_layout(const Digits& d, int max_point, int min_point, std::span<char, 32> buf) {
  char* out = buf.data();
  if (d.negative) *out++ = '-';
  const int n = d.count;
  const int kk = d.point;
  const int k = kk - n;
  if (k >= 0 && kk <= max_point) {
    std::memcpy(out, d.digits, n);
    out += n;
    for (int i = 0; i < k; ++i) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
  } else if (kk > 0 && kk <= max_point) {
    std::memcpy(out, d.digits, kk);
    out += kk;
    *out++ = '.';
    std::memcpy(out, d.digits + kk, n - kk);
    out += n - kk;
  } else if (kk > min_point && kk <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -kk; ++i) *out++ = '0';
    std::memcpy(out, d.digits, n);
    out += n;
  } else {
    *out++ = d.digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, d.digits + 1, n - 1);
      out += n - 1;
    }
    *out++ = 'e';
    auto r = std::to_chars(out, buf.data() + buf.size(), kk - 1);
    out = r.ptr;
  }
  return {buf.data(), static_cast<std::size_t>(out - buf.data())};
}

Positional positional_layout(const Digits& d, std::span<char, 400> buf) {
  char* out = buf.data();
  if (d.negative) *out++ = '-';
  const int n = d.count;
  const int kk = d.point;
  bool whole = kk >= n;
  if (whole) {
    std::memcpy(out, d.digits, n);
    out += n;
    for (int i = n; i < kk; ++i) *out++ = '0';
  } else if (kk > 0) {
    std::memcpy(out, d.digits, kk);
    out += kk;
    *out++ = '.';
    std::memcpy(out, d.digits + kk, n - kk);
    out += n - kk;
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -kk; ++i) *out++ = '0';
    std::memcpy(out, d.digits, n);
    out += n;
  }
  return {{buf.data(), static_cast<std::size_t>(out - buf.data())}, whole};
}

}  // namespace

std::string_view shortest_text(double v, std::span<char, 32> buf) {
  return shortest_layout(shortest_digits(v), 16, -5, buf);
}

std::string_view shortest_text(float v, std::span<char, 32> buf) {
  return shortest_layout(shortest_digits(v), 13, -6, buf);
}

Positional positional_text(double v, std::span<char, 400> buf) { return positional_layout(shortest_digits(v), buf); }
Positional positional_text(float v, std::span<char, 400> buf) { return positional_layout(shortest_digits(v), buf); }

}  // namespace r42::sdk::output::detail
