// Fuzzes the reading of the REST replies of the ledger as the HTTP ledger client receives them:
// the first byte picks the route, the rest is the body of its 2xx reply, which goes through the
// client's own reading (decode_reply, then the route's conversion). For every input:
// - reading either yields the route's value or throws R42Error, of the kinds that a reply can
//   cause (Decoding, Transaction, InvalidAccountId, InvalidTransaction), nothing else;
// - a decoded reply re-encodes canonically;
// - every converted view prints in each output format or is refused by the writer.
//
// With R42_FUZZ_SEEDS set to a folder, the program writes its seed files there (replies as the
// tests build them) and ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../src/requests.hpp"
#include "r42/protos/codec.hpp"
#include "r42/sdk/http/replies.hpp"
#include "views.hpp"

namespace {

namespace sdk = r42::sdk;
namespace tx = r42::sdk::transaction;
namespace model = r42::sdk::model;
using r42::sdk::R42Error;
using r42::sdk::http::decode_reply;

// Every failure report from this target, through sdk::fuzz::broken and check_canonical, starts
// with this name.
constexpr const char* kTarget = "rest_reply_fuzz";

// The reply decoded as the client decodes it, checked to re-encode canonically.
template <class M>
M decoded(std::string_view body) {
  // A body that does not decode throws out of here before the canonical check, and the error
  // reaches LLVMFuzzerTestOneInput, which sorts it by kind.
  M message = decode_reply<M>(body);
  // Every message the client accepts must re-encode stably, or the process aborts.
  sdk::fuzz::check_canonical(kTarget, message);
  return message;
}

// A route whose reply converts into one view.
template <class View, class M>
void one(std::string_view body) {
  // Conversion runs on the decoded message; if it throws, the route ends just as it does on a
  // decoding failure.
  sdk::fuzz::show(sdk::into_view<View>(decoded<M>(body)));
}

// A route whose reply lists messages that convert into views; `list` picks the list.
template <class View, class M, class List>
void many(std::string_view body, List list) {
  // The reply is kept in a local because `list` returns a pointer into it, and the list's contents
  // are then moved out.
  auto reply = decoded<M>(body);
  // After the move the reply's list is left moved-from, so nothing reads the reply again.
  for (const auto& view : sdk::into_views<View>(std::move(*list(reply)))) sdk::fuzz::show(view);
}

// Builds a captureless lambda, so it converts to the Route function pointer that kRoutes holds.
// For example, `accounts` makes the picker call reply.mutable_accounts().
#define R42_LIST_ROUTE(View, M, field) \
  [](std::string_view body) { many<View, M>(body, [](M& reply) { return reply.mutable_##field(); }); }

// This route reads the reply through transaction_response rather than decode_reply, and checks
// whatever message that returns. The seeds give it one reply with an error and one with a
// timestamp.
void submission(std::string_view body) { sdk::fuzz::check_canonical(kTarget, sdk::http::transaction_response(body)); }
// These three routes have no view: they only decode and touch one field.
void bulk(std::string_view body) { (void)decoded<sdk::BulkTransactionsResponse>(body); }
void chain_info(std::string_view body) { (void)decoded<sdk::ChainInfo>(body).block_height(); }
void offline_key(std::string_view body) { (void)decoded<sdk::OfflineKey>(body).offline_pk(); }

// The listing of list_accounts: the records whose id is an account id are looked up.
void account_listing(std::string_view body) {
  // Each listed record whose id listed_id accepts must give back the same bytes through
  // to_be_string.
  auto listing = decoded<sdk::ListAccountMetadataResponse>(body);
  for (const auto& record : listing.accounts()) {
    // Records whose id listed_id does not accept are skipped without complaint.
    if (auto id = sdk::requests::listed_id(record.id())) {
      if (id->to_be_string() != record.id()) sdk::fuzz::broken(kTarget, "a listed id reads back to other bytes");
    }
  }
}

void groups(std::string_view body) {
  // Groups come from the client's transaction_groups, and each transaction in each group is
  // printed. The seed includes an empty group, so a group with no transactions is covered.
  for (const auto& group : sdk::http::transaction_groups(body)) {
    for (const auto& transaction : group) sdk::fuzz::show(transaction);
  }
}

using Route = void (*)(std::string_view);
// The order here is what the first input byte selects, and RouteIndex must list the same order for
// the seeds to reach the intended route.
const Route kRoutes[] = {
    submission,
    bulk,
    chain_info,
    offline_key,
    one<sdk::types::Account, tx::IndexedAccount>,
    one<sdk::types::AccountInfo, model::AccountInfo>,
    account_listing,
    R42_LIST_ROUTE(sdk::types::AccountMetadata, sdk::ListAccountMetadataResponse, accounts),
    one<sdk::types::Transfer, tx::FinalizedTransfer>,
    R42_LIST_ROUTE(sdk::types::Transfer, tx::FinalizedTransfers, transfers),
    one<sdk::types::Action, tx::Action>,
    R42_LIST_ROUTE(sdk::types::Action, tx::Actions, actions),
    R42_LIST_ROUTE(sdk::types::Transaction, sdk::FinalizedTransactions, transactions),
    groups,
    one<sdk::types::Bank, model::Bank>,
    R42_LIST_ROUTE(sdk::types::Bank, sdk::ListBanksResponse, banks),
    one<sdk::types::Role, sdk::Role>,
    R42_LIST_ROUTE(sdk::types::Role, sdk::ListRolesResponse, roles),
    one<sdk::types::RoleBinding, sdk::RoleBinding>,
    R42_LIST_ROUTE(sdk::types::RoleBinding, sdk::ListRoleBindingsResponse, role_bindings),
    one<sdk::types::AccountSet, model::AccountSet>,
    R42_LIST_ROUTE(sdk::types::AccountSet, sdk::ListAccountSetsResponse, account_sets),
    one<sdk::types::AccountMetadata, model::AccountMetadata>,
};
// Derived from the array, so the modulo in LLVMFuzzerTestOneInput always stays in range.
constexpr std::size_t kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);

// The routes' places in kRoutes, for the seeds.
enum RouteIndex : char {
  // The char underlying type lets the seed writer put the index straight into the first byte. Each
  // index is below kRouteCount, so the modulo maps it back to itself.
  kSubmission = 0,
  kBulk = 1,
  kChainInfo = 2,
  kOfflineKey = 3,
  kIndexedAccount = 4,
  kAccountInfo = 5,
  kAccountListing = 6,
  kAccountMetadataList = 7,
  kTransfer = 8,
  kTransfers = 9,
  kAction = 10,
  kActions = 11,
  kTransactions = 12,
  kGroups = 13,
  kBank = 14,
  kBanks = 15,
  kRole = 16,
  kRoles = 17,
  kRoleBinding = 18,
  kRoleBindings = 19,
  kAccountSet = 20,
  kAccountSets = 21,
  kAccountMetadata = 22,
};
// This only catches a change in count. Swapping two entries in kRoutes would still compile.
static_assert(kRouteCount == kAccountMetadata + 1);

// ---------------------------------------------------------------------------------------------
// Seeds: replies as the tests build them.

namespace fs = std::filesystem;

using sdk::fuzz::kIssuance;
using sdk::fuzz::kLeaf;
// This id is one byte shorter than the 16-byte kIssuance and kLeaf, so the listing seed mixes id
// lengths.
const std::string kShort = kIssuance.substr(0, 15);
// The length is given explicitly because the literal begins with a zero byte, and the const char*
// constructor would stop there and yield an empty string.
const std::string kUuid("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

tx::IndexedAccount indexed(const std::string& id) {
  tx::IndexedAccount m;
  m.set_id(id);
  m.set_balance(5);
  m.set_balance_limit(1000);
  m.mutable_instrument()->set_code("USD");
  m.mutable_instrument()->set_decimal_places(2);
  m.mutable_issuance()->set_issued_balance(10);
  return m;
}

// The int is cast to the state enum, and the seeds pass 0, 1 and 2 to cover three states.
tx::FinalizedTransfer transfer(int state) {
  tx::FinalizedTransfer m;
  m.set_tx_id(3);
  m.set_context_id("\x0a\xff");
  m.set_timestamp(1700000000123456);
  m.set_state(static_cast<tx::FinalizedTransfer::TransferState>(state));
  auto& step = *m.add_transfer_steps();
  step.set_from_account_id(kIssuance);
  step.set_to_account_id(kLeaf);
  step.set_amount(10);
  return m;
}

tx::Action action() {
  tx::Action m;
  m.set_tx_id(4);
  m.set_name("pay");
  m.set_context_id("\x0a");
  m.set_from_account(kIssuance);
  m.set_payload("\x01\x02");
  m.mutable_target()->set_account_id(kLeaf);
  return m;
}


model::Bank bank() {
  model::Bank m;
  m.set_id(kUuid);
  m.set_owner("\x01\x02\x03");
  m.set_short_name("CB");
  m.set_display_name("Central Bank");
  auto& ref = *m.add_accounts();
  ref.set_account_id(kIssuance);
  ref.set_account_type(static_cast<model::BankAccountRef::BankAccountType>(1));
  return m;
}

sdk::Role role() {
  sdk::Role m;
  m.set_id("\x0a");
  m.set_owner("\x01\x02");
  m.set_name("admin");
  auto& rule = *m.add_rules();
  rule.set_collection("banks");
  rule.add_verbs(sdk::Rule::READ);
  return m;
}

sdk::RoleBinding role_binding() {
  sdk::RoleBinding m;
  m.set_id(kUuid);
  m.set_owner("\x01\x02");
  m.set_name("admins");
  m.set_role("\x0a\x0b");
  m.add_subjects("\x01\x02\x03");
  auto& e = *m.add_expressions();
  e.set_collection("banks");
  e.set_expression("true");
  m.set_is_universal(true);
  return m;
}

model::AccountSet account_set() {
  model::AccountSet m;
  m.set_id(kUuid);
  m.set_owner("\x01\x02\x03");
  m.add_accounts(kIssuance);
  m.add_accounts(kLeaf);
  return m;
}

model::AccountMetadata account_metadata(const std::string& id) {
  model::AccountMetadata m;
  m.set_id(id);
  m.set_owner("\x01\x02");
  m.set_profile_image_url("https://img/a,b");
  m.set_name("alice");
  m.set_public_name("Alice");
  return m;
}

// Each seed file is the route byte followed by the encoded reply, which is exactly what
// LLVMFuzzerTestOneInput splits apart.
void write_seeds(const fs::path& folder) {
  fs::create_directories(folder);
  auto seed = [&](const std::string& name, RouteIndex route, const google::protobuf::Message& reply) {
    // trunc makes rerunning the writer replace earlier seeds instead of appending to them.
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << static_cast<char>(route) << r42::protos::encode_to_vec(reply);
    // A failed write aborts instead of leaving a partial seed behind.
    if (!out.flush()) sdk::fuzz::broken(kTarget, "cannot write a seed");
  };
  // A submission reply carrying an error code and message, next to the accepted one below.
  tx::TransactionResponse refused;
  refused.set_tx_id(9);
  refused.mutable_error()->set_code(tx::TransactionError::NOT_FOUND);
  refused.mutable_error()->set_message("gone");
  seed("submission-refused", kSubmission, refused);
  tx::TransactionResponse accepted;
  accepted.set_tx_id(9);
  accepted.set_timestamp(1700000000123456);
  seed("submission", kSubmission, accepted);
  sdk::ChainInfo info;
  info.set_block_height(12);
  seed("chain-info", kChainInfo, info);
  seed("indexed-account", kIndexedAccount, indexed(kLeaf));
  model::AccountInfo account_info;
  account_info.set_account_id(kLeaf);
  account_info.set_parent_account_id(kIssuance);
  account_info.set_public_name("Alice");
  account_info.set_code("EUR");
  account_info.set_decimal_places(2);
  seed("account-info", kAccountInfo, account_info);
  sdk::ListAccountMetadataResponse listing;
  // One listing feeds two routes: account_listing, which checks ids, and the generic list route,
  // which prints views.
  for (const auto& id : {kIssuance, kShort, kLeaf}) *listing.add_accounts() = account_metadata(id);
  listing.mutable_next_request()->set_name("more");
  seed("account-listing", kAccountListing, listing);
  seed("account-metadata-list", kAccountMetadataList, listing);
  seed("transfer", kTransfer, transfer(0));
  tx::FinalizedTransfers transfers;
  *transfers.add_transfers() = transfer(1);
  *transfers.add_transfers() = transfer(2);
  seed("transfers", kTransfers, transfers);
  seed("action", kAction, action());
  tx::Actions actions;
  *actions.add_actions() = action();
  seed("actions", kActions, actions);
  seed("transactions", kTransactions, sdk::fuzz::transactions());
  sdk::GroupedFinalizedTransactions grouped;
  *grouped.add_groups() = sdk::fuzz::transactions();
  // An empty group, so the groups route sees both a filled group and an empty one.
  grouped.add_groups();
  seed("groups", kGroups, grouped);
  seed("bank", kBank, bank());
  sdk::ListBanksResponse banks;
  *banks.add_banks() = bank();
  seed("banks", kBanks, banks);
  seed("role", kRole, role());
  sdk::ListRolesResponse roles;
  *roles.add_roles() = role();
  seed("roles", kRoles, roles);
  seed("role-binding", kRoleBinding, role_binding());
  sdk::ListRoleBindingsResponse bindings;
  *bindings.add_role_bindings() = role_binding();
  seed("role-bindings", kRoleBindings, bindings);
  seed("account-set", kAccountSet, account_set());
  sdk::ListAccountSetsResponse sets;
  *sets.add_account_sets() = account_set();
  seed("account-sets", kAccountSets, sets);
  // A 2-byte id, unlike the 16-byte ids used in the listing.
  seed("account-metadata", kAccountMetadata, account_metadata("\x0a\x0b"));
}

}  // namespace

// libFuzzer calls this once before any input. With R42_FUZZ_SEEDS set, the run writes the seeds
// and exits with status 0 without fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("R42_FUZZ_SEEDS")) {
    write_seeds(seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no route byte, so it returns before data[0] is read.
  if (size == 0) return 0;
  // The body excludes the route byte, so a 1-byte input gives an empty body.
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    // The modulo maps any byte onto a route. For example, 23 % 23 = 0 picks submission, and 24
    // picks bulk.
    kRoutes[data[0] % kRouteCount](body);
  } catch (const R42Error& e) {
    using Kind = R42Error::Kind;
    // Only the kinds that a reply's content can cause pass; any other kind aborts.
    switch (e.kind()) {
      case Kind::Decoding:
      case Kind::Transaction:
      case Kind::InvalidAccountId:
      case Kind::InvalidTransaction: break;
      default: sdk::fuzz::broken(kTarget, "a reply failed with an R42Error of another kind");
    }
  } catch (const std::exception& e) {
    // The message is printed before aborting, because abort gives no other trace of which
    // exception was thrown.
    std::fprintf(stderr, "%s: %s\n", kTarget, e.what());
    sdk::fuzz::broken(kTarget, "an error other than R42Error");
  }
  return 0;
}
