// The csv side of `find balances`: the streaming reader of account ids and the row writer of
// balances.
#include <algorithm>
#include <cstring>
#include <exception>

#include "r42/cli/commands/balance_lists.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli::commands::find {

namespace accounts {

namespace {
constexpr std::size_t kReadChunk = 8192;
}

int CsvAccountReader::peek(std::size_t ahead) {
  // Reads chunks until the byte `ahead` past pos_ is held or a read returns 0; consumed bytes are
  // erased first, so the buffer never keeps what was already taken.
  while (pos_ + ahead >= buffer_.size() && !at_end_) {
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    std::size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    std::size_t n = read_(buffer_.data() + old, kReadChunk);
    buffer_.resize(old + n);
    if (n == 0) at_end_ = true;
  }
  // -1 means end of input; bytes are returned as 0 to 255, so no byte collides with it.
  if (pos_ + ahead >= buffer_.size()) return -1;
  return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

int CsvAccountReader::get() {
  int c = peek();
  if (c >= 0) {
    ++pos_;
    ++here_.byte;
    if (c == '\n') ++here_.line;
  }
  return c;
}

bool CsvAccountReader::read_row(Position& start) {
  // Empty lines hold no row.
  for (;;) {
    int c = peek();
    if (c < 0) return false;
    if (c == '\n') {
      get();
    } else if (c == '\r' && peek(1) == '\n') {
      get();
      get();
    } else {
      break;
    }
  }
  // row_ holds the field texts back to back and ends_ holds the end offset of each, so for `a,bc`
  // row_ is "abc" and ends_ is {1, 3}.
  start = here_;
  row_.clear();
  ends_.clear();
  // Takes the next byte of the record; a record that goes on beyond the bound is refused
  // before more of it is held.
  auto take = [&] {
    int c = get();
    // The header is reported as record 0, and a data row as the number it will get once read.
    if (here_.byte - start.byte > kMaxRecordSize) {
      fail("CSV error:", start, "record larger than " + std::to_string(kMaxRecordSize) + " bytes",
           header_read_ ? record_ + 1 : 0);
    }
    return c;
  };
  for (;;) {
    // Inside quotes a doubled quote stands for one quote, and commas and newlines are kept; an
    // unclosed quote runs to the end of input. Text after the closing quote joins the field, so
    // `"a"b` reads as ab.
    if (peek() == '"') {
      take();
      for (;;) {
        int c = take();
        if (c < 0) break;
        if (c == '"') {
          if (peek() != '"') break;
          take();
        }
        row_.push_back(static_cast<char>(c));
      }
    }
    for (;;) {
      int c = peek();
      if (c < 0 || c == '\n' || (c == '\r' && peek(1) == '\n')) {
        ends_.push_back(row_.size());
        if (c == '\r') take();
        if (c >= 0) take();
        return true;
      }
      take();
      if (c == ',') {
        ends_.push_back(row_.size());
        break;
      }
      row_.push_back(static_cast<char>(c));
    }
  }
}

std::string_view CsvAccountReader::field(std::size_t i) const {
  std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(row_).substr(begin, ends_[i] - begin);
}

void CsvAccountReader::fail(const char* kind, const Position& at, const std::string& message,
                            std::uint64_t record) const {
  throw AccountReadError(std::string(kind) + " record " + std::to_string(record) + " (line " +
                         std::to_string(at.line) + ", byte " + std::to_string(at.byte) + "): " + message);
}

std::optional<Account> CsvAccountReader::next() {
  Position start;
  if (!header_read_) {
    if (!read_row(start)) return std::nullopt;
    header_read_ = true;
    // The header fixes the field count that every later row must match and finds the `id` columns;
    // input with only a header yields no accounts and no error.
    width_ = ends_.size();
    for (std::size_t i = 0; i < width_; ++i) {
      if (field(i) == "id") id_columns_.push_back(i);
    }
  }
  if (!read_row(start)) return std::nullopt;
  ++record_;
  if (ends_.size() != width_) {
    fail("CSV error:", start,
         "found record with " + std::to_string(ends_.size()) + " fields, but the previous record has " +
             std::to_string(width_) + " fields",
         record_);
  }
  // Missing and duplicate `id` columns are reported at the first data row, not at the header.
  if (id_columns_.empty()) fail("CSV deserialize error:", start, "missing field `id`", record_);
  if (id_columns_.size() > 1) fail("CSV deserialize error:", start, "duplicate field `id`", record_);
  try {
    return Account{sdk::types::HexAccountId::read(std::string(field(id_columns_.front())))};
  } catch (const std::exception& e) {
    fail("CSV deserialize error:", start, e.what(), record_);
  }
}

// ---------------------------------------------------------------------------------------------

BalanceRowWriter::BalanceRowWriter(PassOn pass_on) : pass_on_(std::move(pass_on)) {
  // An empty PassOn falls back to writing to standard output.
  if (!pass_on_) pass_on_ = [](std::string_view text) { sdk::output::write_stdout(text); };
}

BalanceRowWriter::~BalanceRowWriter() { flush_quietly(); }

void BalanceRowWriter::append(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), buf_.size() - used_);
    std::memcpy(buf_.data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
    // Text longer than the free space is split, and the buffer is passed on each time it fills.
    if (used_ == buf_.size()) flush();
  }
}

void BalanceRowWriter::write(const AccountBalance& balance) {
  if (!header_written_) {
    header_written_ = true;
    // The header goes out once, just before the first row; a writer given no rows writes nothing.
    append("id,balance\n");
  }
  auto hex = balance.id.to_hex();
  // For a balance of 1500 the row is the id in hex, a comma, then 1500 and a newline.
  std::string row(hex.data(), hex.size());
  row += ',';
  row += std::to_string(balance.balance);
  row += '\n';
  append(row);
}

void BalanceRowWriter::flush() {
  if (used_ == 0) return;
  std::size_t n = used_;
  // What failed to go out is not offered twice.
  used_ = 0;
  pass_on_({buf_.data(), n});
}

void BalanceRowWriter::flush_quietly() noexcept {
  try {
    flush();
  } catch (...) {
  }
}

}  // namespace accounts

}  // namespace r42::cli::commands::find
