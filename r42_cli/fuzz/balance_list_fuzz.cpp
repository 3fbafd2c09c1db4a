// Fuzzes the readers of the account lists that `find balances` takes on standard input. The
// first byte picks the format (csv, json, yaml, raw) and, for csv, how many bytes the input
// hands over at a time; the rest is the input. For every input:
// - a reader yields the accounts or throws AccountReadError, nothing else;
// - the csv reader reads the same accounts and fails with the same text however the input
//   arrives, a byte at a time or all at once;
// - what a reader accepts, the writer of `find balances` prints in the same format (one record
//   per account, its balance beside its id) and the reader reads back to the same ids.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "r42/cli/commands/balance_lists.hpp"
#include "r42/sdk/output/print.hpp"

namespace {

using namespace r42::cli::commands::find;
using namespace r42::cli::commands::find::accounts;
using r42::sdk::output::Format;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "balance_list_fuzz: %s\n", what);
  std::abort();
}

// The ids read, as text, one a line, then "!" and the error when there is one.
struct Outcome {
  std::vector<Account> accounts;
  std::string error;
  bool ok = true;
};

Outcome read_csv(std::string_view in, std::size_t chunk) {
  Outcome out;
  std::size_t at = 0;
  CsvAccountReader reader([&](char* buffer, std::size_t size) {
    std::size_t n = std::min({size, chunk, in.size() - at});
    in.copy(buffer, n, at);
    at += n;
    return n;
  });
  try {
    while (auto account = reader.next()) out.accounts.push_back(*account);
  } catch (const AccountReadError& e) {
    out.ok = false;
    out.error = e.what();
  }
  return out;
}

Outcome read_whole(Format format, std::string_view in) {
  Outcome out;
  try {
    out.accounts = read_account_list(format, in);
  } catch (const AccountReadError& e) {
    out.ok = false;
    out.error = e.what();
  }
  return out;
}

bool same_ids(const std::vector<Account>& a, const std::vector<Account>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Account& x, const Account& y) { return x.id == y.id; });
}

// The accounts as `find balances` prints their balances in `format`.
std::string written(Format format, const std::vector<Account>& accounts) {
  std::string text;
  if (format == Format::Csv) {
    BalanceRowWriter writer([&](std::string_view part) { text.append(part); });
    for (const auto& a : accounts) writer.write(AccountBalance{a.id, 18446744073709551615u});
    writer.flush();
    if (accounts.empty()) text = "id,balance\n";
    return text;
  }
  std::vector<AccountBalance> balances;
  for (const auto& a : accounts) balances.push_back(AccountBalance{a.id, 7});
  r42::sdk::output::StringSink sink;
  r42::sdk::output::write_item(sink, format, [&](r42::sdk::output::Serializer& s) {
    r42::sdk::output::write(s, balances);
  });
  return sink.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr Format kFormats[] = {Format::Csv, Format::Json, Format::Yaml, Format::Raw};
  Format format = kFormats[data[0] & 3];
  std::size_t chunk = 1 + (data[0] >> 2);
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  Outcome read;
  try {
    if (format == Format::Csv) {
      read = read_csv(in, in.size() + 1);
      Outcome piecewise = read_csv(in, chunk);
      if (piecewise.ok != read.ok || piecewise.error != read.error || !same_ids(piecewise.accounts, read.accounts)) {
        broken("the csv reader depends on how the input arrives");
      }
    } else {
      read = read_whole(format, in);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "balance_list_fuzz: %s\n", e.what());
    broken("an error other than AccountReadError");
  }
  if (!read.ok) return 0;

  std::string text = written(format, read.accounts);
  Outcome again = format == Format::Csv ? read_csv(text, text.size() + 1) : read_whole(format, text);
  if (!again.ok) {
    std::fprintf(stderr, "balance_list_fuzz: %s\n%s\n", again.error.c_str(), text.c_str());
    broken("the written list does not read back");
  }
  if (!same_ids(again.accounts, read.accounts)) broken("the written list reads back to other ids");
  return 0;
}
