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

bool CsvAccountReader::read_row(std::vector<std::string>& fields, Position& start) {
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
  start = here_;
  fields.clear();
  fields.emplace_back();
  for (;;) {
    std::string& field = fields.back();
    if (peek() == '"') {
      get();
      for (;;) {
        int c = get();
        if (c < 0) break;
        if (c == '"') {
          if (peek() != '"') break;
          get();
        }
        field.push_back(static_cast<char>(c));
      }
    }
    for (;;) {
      int c = peek();
      if (c < 0) return true;
      if (c == ',') {
        get();
        fields.emplace_back();
        break;
      }
      if (c == '\n') {
        get();
        return true;
      }
      if (c == '\r' && peek(1) == '\n') {
        get();
        get();
        return true;
      }
      get();
      field.push_back(static_cast<char>(c));
    }
  }
}

void CsvAccountReader::fail(const char* kind, const Position& at, const std::string& message) const {
  throw AccountReadError(std::string(kind) + " record " + std::to_string(record_) + " (line " +
                         std::to_string(at.line) + ", byte " + std::to_string(at.byte) + "): " + message);
}

std::optional<Account> CsvAccountReader::next() {
  Position start;
  if (!header_read_) {
    if (!read_row(fields_, start)) return std::nullopt;
    header_read_ = true;
    width_ = fields_.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == "id") id_columns_.push_back(i);
    }
  }
  if (!read_row(fields_, start)) return std::nullopt;
  ++record_;
  if (fields_.size() != width_) {
    fail("CSV error:", start,
         "found record with " + std::to_string(fields_.size()) + " fields, but the previous record has " +
             std::to_string(width_) + " fields");
  }
  if (id_columns_.empty()) fail("CSV deserialize error:", start, "missing field `id`");
  if (id_columns_.size() > 1) fail("CSV deserialize error:", start, "duplicate field `id`");
  try {
    return Account{sdk::types::HexAccountId::read(fields_[id_columns_.front()])};
  } catch (const std::exception& e) {
    fail("CSV deserialize error:", start, e.what());
  }
}

// ---------------------------------------------------------------------------------------------

BalanceRowWriter::BalanceRowWriter(PassOn pass_on) : pass_on_(std::move(pass_on)) {
  if (!pass_on_) pass_on_ = [](std::string_view text) { sdk::output::write_stdout(text); };
}

BalanceRowWriter::~BalanceRowWriter() { flush_quietly(); }

void BalanceRowWriter::append(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), buf_.size() - used_);
    std::memcpy(buf_.data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
    if (used_ == buf_.size()) flush();
  }
}

void BalanceRowWriter::write(const AccountBalance& balance) {
  if (!header_written_) {
    header_written_ = true;
    append("id,balance\n");
  }
  auto hex = balance.id.to_hex();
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
