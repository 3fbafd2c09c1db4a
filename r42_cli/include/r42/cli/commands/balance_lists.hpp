// The records of `find balances`: the account ids it reads from standard input, in each format,
// and the balances it writes back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "r42/sdk/output/format.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands::find {

// One answer: the id as it was read (not the ledger's) and the account's balance.
struct AccountBalance {
  static constexpr std::string_view record_name = "AccountBalance";
  sdk::types::AccountId id;
  std::uint64_t balance = 0;

  void describe(sdk::output::Fields& f) const {
    f.field("id", id);
    f.field("balance", balance);
  }
};

namespace accounts {

// One input record: an account id, read by the HexAccountId rule; every other field is skipped.
struct Account {
  static constexpr std::string_view record_name = "Account";
  sdk::types::AccountId id;
};

// Input that does not read as a list of accounts; the message is the whole text.
class AccountReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands over at most `size` bytes of input into `buffer`; 0 at the end of the input.
using ReadSome = std::function<std::size_t(char* buffer, std::size_t size)>;

// Reads CSV records one at a time, as far as the input has arrived: a header row, then one
// account per row, its id in the column named exactly `id`. Fields may be quoted with `"` (a
// quote inside doubled), rows end with "\n" or "\r\n" (the last one may lack it) and empty lines
// are passed over. Every row must be as wide as the header. A record (the header too) may be at
// most kMaxRecordSize bytes long, its line end included: an id is 32 hex digits, and a line
// that never ends is not held whole.
class CsvAccountReader {
 public:
  static constexpr std::uint64_t kMaxRecordSize = std::uint64_t{1} << 20;

  explicit CsvAccountReader(ReadSome read) : read_(std::move(read)) {}

  // The next account, or nothing at the end of the input. Throws AccountReadError naming the
  // record (the header is record 0), its line and the byte offset where it starts.
  std::optional<Account> next();

 private:
  struct Position {
    std::uint64_t byte = 0;
    std::uint64_t line = 1;
  };

  int peek(std::size_t ahead = 0);
  int get();
  // Reads the next row into row_ and ends_; false at the end of the input.
  bool read_row(Position& start);
  std::string_view field(std::size_t i) const;
  [[noreturn]] void fail(const char* kind, const Position& at, const std::string& message,
                         std::uint64_t record) const;

  ReadSome read_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  Position here_;
  std::uint64_t record_ = 0;
  bool header_read_ = false;
  std::size_t width_ = 0;
  std::vector<std::size_t> id_columns_;
  // The fields of the row read last, one after another, and where each ends.
  std::string row_;
  std::vector<std::size_t> ends_;
};

// The whole input as a list of accounts in `format` (json, yaml or raw). Throws
// AccountReadError.
std::vector<Account> read_account_list(sdk::output::Format format, std::string_view input);
std::vector<Account> read_json_accounts(std::string_view input);
std::vector<Account> read_yaml_accounts(std::string_view input);
std::vector<Account> read_ron_accounts(std::string_view input);

// The csv output of `find balances`: `id,balance` before the first row, then one row per
// balance. Rows are held in an 8,192-byte buffer that is passed on whenever it is full and by
// `flush`; the destructor passes on what is left without reporting a failure.
class BalanceRowWriter {
 public:
  using PassOn = std::function<void(std::string_view)>;
  // `pass_on` defaults to standard output, under its lock.
  explicit BalanceRowWriter(PassOn pass_on = {});
  BalanceRowWriter(const BalanceRowWriter&) = delete;
  BalanceRowWriter& operator=(const BalanceRowWriter&) = delete;
  ~BalanceRowWriter();

  // Throws sdk::output::WriteError.
  void write(const AccountBalance& balance);
  void flush();
  void flush_quietly() noexcept;

 private:
  void append(std::string_view text);

  PassOn pass_on_;
  bool header_written_ = false;
  std::size_t used_ = 0;
  std::array<char, 8192> buf_{};
};

// `find balances`: the ids of standard input in `format`, and the balance of each account in the
// same format, one lookup at a time in input order. The ledger client is taken first.
void list_balances(sdk::output::Format format, Context& context);
// The same with the input read from file descriptor `input_fd`.
void list_balances(sdk::output::Format format, Context& context, int input_fd);

}  // namespace accounts

}  // namespace r42::cli::commands::find
