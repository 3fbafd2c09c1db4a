// Fuzzes the readers of the command line's values. The first byte picks the reader, the rest is
// the text typed. For every input the reader either yields a value or throws; a value that it
// accepts, written in the form the program prints it (or the plainest form it reads), reads
// back to the same value, and readers of one form agree with each other.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "r42/cli/collections/banks.hpp"
#include "r42/cli/collections/expression.hpp"
#include "r42/cli/collections/pretty_id.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/commands/create/records.hpp"
#include "r42/cli/commands/show.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/resource_id.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace {

namespace cli = r42::cli;
namespace types = r42::sdk::types;
using cli::collections::PrettyId;

// The text is printed with a length because a string_view need not end in a zero byte; abort makes
// the fuzzer keep the input as a crash.
[[noreturn]] void broken(const char* what, std::string_view text) {
  std::fprintf(stderr, "cli_values_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// The value `read` makes of `text`, or nothing when it throws.
template <typename Read>
auto attempt(Read&& read, std::string_view text) -> std::optional<decltype(read(text))> {
  // Only std::exception counts as a refusal; anything else thrown passes through and stops the
  // run.
  try {
    return read(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// `read` accepts `printed`, the form of a value it accepted, and yields that value again.
template <typename Read, typename Value>
void reads_back(Read&& read, const std::string& printed, const Value& value, std::string_view text) {
  // Kept in an optional because the read may throw; broken never returns, so *again is reached
  // only after a successful read.
  std::optional<std::decay_t<decltype(read(printed))>> again;
  try {
    again = read(printed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cli_values_fuzz: %s\n", e.what());
    // The temporary string lives until the end of the full expression, so c_str stays valid while
    // broken prints it.
    broken(("refuses its own printed form " + printed).c_str(), text);
  }
  if (!(*again == value)) broken(("reads its printed form to another value " + printed).c_str(), text);
}

// Gives the list form the array readers take: bytes {10, 255} become "[10, 255]", or "[0x0a,
// 0xff]" with hex, where buf fits "0x", two digits and the terminator.
std::string joined(const std::vector<std::uint8_t>& bytes, bool hex) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    if (hex) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x", bytes[i]);
      out += buf;
    } else {
      out += std::to_string(bytes[i]);
    }
  }
  return out + "]";
}

// An accepted chain must also build an AccountId, the two chain texts of one id must match, and
// the printed chain must read back to the same raw value.
void account_chain(std::string_view text) {
  auto raw = attempt(cli::utils::account_id_from_str, text);
  if (!raw) return;
  std::optional<types::AccountId> id;
  try {
    id = types::AccountId::from_raw(*raw);
  } catch (const std::exception&) {
    broken("an accepted chain is no valid account id", text);
  }
  std::string chain = cli::utils::account_chain_text(*raw);
  if (chain != id->chain_text()) broken("two chain texts of one id differ", text);
  reads_back(cli::utils::account_id_from_str, chain, *raw, text);
}

// Three readers of one text: whatever the strict reader accepts, the option reader must accept as
// the same id, and show's converter is compared only on texts of 32 characters.
void account_hex(std::string_view text) {
  auto id = attempt(types::AccountId::from_str, text);
  auto shown = attempt(cli::commands::show::account::Account::try_convert, text);
  auto strict = attempt(types::HexAccountId::read, text);
  if (strict && !(id && *id == *strict)) broken("the structured reader accepts what the option reader does not", text);
  if (shown && text.size() == 32 && !(id && *id == *shown)) broken("show and the option reader differ", text);
  if (!id) return;
  // The printed form must satisfy both the option reader and the strict reader.
  reads_back(types::AccountId::from_str, id->to_string(), *id, text);
  reads_back(types::HexAccountId::read, id->to_string(), *id, text);
}

void int_array(std::string_view text) {
  if (auto bytes = attempt(cli::utils::vec_from_int_array, text)) {
    reads_back(cli::utils::vec_from_int_array, joined(*bytes, false), *bytes, text);
  }
}

void hex_array(std::string_view text) {
  if (auto bytes = attempt(cli::utils::vec_from_hex_array, text)) {
    reads_back(cli::utils::vec_from_hex_array, joined(*bytes, true), *bytes, text);
  }
}

// Both record id readers must accept the same texts, read the same bytes and agree on whether the
// id is a UUID; the bytes must rebuild the same PrettyId.
void record_id(std::string_view text) {
  auto id = attempt(PrettyId::from_str, text);
  auto resource = attempt(types::ResourceId::from_str, text);
  if (id.has_value() != resource.has_value()) broken("the record id readers disagree", text);
  if (!id) return;
  auto bytes = id->bytes();
  auto other = resource->bytes();
  if (!std::equal(bytes.begin(), bytes.end(), other.begin(), other.end()) || id->is_uuid() != (resource->kind() == types::ResourceId::Kind::Uuid)) {
    broken("the record id readers read different ids", text);
  }
  if (!(PrettyId::from_bytes(bytes) == *id)) broken("the id's bytes give another id", text);
  reads_back(PrettyId::from_str, id->to_string(), *id, text);
}

void uuid(std::string_view text) {
  // parse reports failure with an empty optional rather than by throwing, so only the visitor's
  // read goes through attempt.
  auto u = types::Uuid::parse(text);
  auto visited = attempt(types::UuidVisitor::read, text);
  if (u.has_value() != visited.has_value() || (u && !(*u == *visited))) broken("the UUID readers disagree", text);
  if (u) reads_back(types::UuidVisitor::read, u->to_string(), *u, text);
}

// Rebuilds a command line from the parsed fields, with one -i per instance, one -x per excluded
// instance, then the collection and one -v per verb, and expects it to parse back to an equal
// value.
void rule(std::string_view text) {
  using cli::collections::roles::RuleArgs;
  auto r = attempt(RuleArgs::from_str, text);
  if (!r) return;
  (void)r->debug().compact();
  (void)r->to_rbac_rule();
  std::string line = "rule";
  if (r->instances) {
    for (const auto& u : *r->instances) line += " -i " + u.to_string();
  }
  if (r->excluded_instances) {
    for (const auto& u : *r->excluded_instances) line += " -x " + u.to_string();
  }
  line += " --collection=" + r->collection;
  for (auto verb : r->verbs) line += " -v " + std::string(cli::collections::roles::verb_name(verb));
  reads_back(RuleArgs::from_str, line, *r, text);
}

void bank_account(std::string_view text) {
  using cli::commands::BankAccountRefArgs;
  auto ref = attempt(BankAccountRefArgs::from_str, text);
  if (!ref) return;
  (void)ref->debug().compact();
  std::string line = "accounts --account-type=" +
                     std::string(cli::collections::banks::bank_account_type_name(ref->account_type)) + " --id=" + ref->id;
  reads_back(BankAccountRefArgs::from_str, line, *ref, text);
  // to_refs may refuse a reference with cli::Error, which is allowed here; any other exception
  // escapes and stops the run.
  try {
    (void)BankAccountRefArgs::to_refs({*ref});
  } catch (const cli::Error&) {
  }
}

void expression(std::string_view text) {
  using cli::collections::Expression;
  auto e = attempt(Expression::from_str, text);
  if (!e) return;
  (void)e->debug().compact();
  (void)e->to_protos();
  // When a key repeats in the entries, object[k] keeps only the last value.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [k, v] : e->entries) object[k] = v;
  reads_back(Expression::from_str, object.dump(), *e, text);
}

// The same text is tried both as a bank account type and as a verb, and each name that is accepted
// must read back from its printed name.
void names(std::string_view text) {
  namespace banks = cli::collections::banks;
  namespace roles = cli::collections::roles;
  if (auto type = attempt(banks::bank_account_type_from_str, text)) {
    reads_back(banks::bank_account_type_from_str, std::string(banks::bank_account_type_name(*type)), *type, text);
  }
  if (auto verb = attempt(roles::verb_from_str, text)) {
    reads_back(roles::verb_from_str, std::string(roles::verb_name(*verb)), *verb, text);
  }
}

void number(std::string_view text) {
  if (auto n = attempt(cli::utils::parse_u64, text)) reads_back(cli::utils::parse_u64, std::to_string(*n), *n, text);
}

void public_key(std::string_view text) {
  auto key = attempt(types::PublicKey::from_str, text);
  if (!key) return;
  // The wrapper reads to bytes, so the round trip compares key bytes rather than whole keys.
  auto read = [](std::string_view t) { return types::PublicKey::from_str(t).bytes(); };
  reads_back(read, key->to_string(), key->bytes(), text);
}

// The first input byte modulo the twelve entries picks one, so reordering the entries changes
// which reader a saved input reaches.
const std::function<void(std::string_view)> kReaders[] = {
    account_chain, account_hex, int_array, hex_array, record_id, uuid,
    rule,          bank_account, expression, names,   number,    public_key,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // data[0] is read below, so an empty input is skipped.
  if (size == 0) return 0;
  constexpr std::size_t n = sizeof kReaders / sizeof kReaders[0];
  // The values come from the process's arguments, which end at their first zero byte.
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // If there is no zero byte, find returns npos and substr keeps the whole text; with twelve
  // readers, a first byte of 13 picks account_hex.
  kReaders[data[0] % n](text.substr(0, text.find('\0')));
  return 0;
}
