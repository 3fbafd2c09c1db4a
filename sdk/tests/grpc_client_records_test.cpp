// The record documents (banks, roles, role bindings, account sets, account metadata) over gRPC
// against the fake ledger.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "grpc_client_fixture.hpp"
#include "r42/protos/services.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"

namespace r42::sdk::grpc_testing {
namespace {

// Sixteen bytes used as a record id; a listed record carrying these bytes converts to a ResourceId
// of kind Uuid, while the three-byte id "raw" converts to kind Hex.
const std::string kUuidBytes = "0123456789abcdef";

using RecordTest = GrpcClientTest;

// With no signer, each of the ten record operations must throw NoSigner before any request leaves
// the client.
TEST_F(RecordTest, EveryRecordOperationNeedsASignerAndSendsNothingWithout) {
  auto c = client(std::nullopt);
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { c->get_bank("x"); },
           [&] { c->list_banks(ListBanksRequest()); },
           [&] { c->get_role("x"); },
           [&] { c->list_roles({Name{"n"}}); },
           [&] { c->get_role_binding("x"); },
           [&] { c->list_role_bindings({Name{"n"}}); },
           [&] { c->get_account_set("x"); },
           [&] { c->list_account_sets({NameOrOwner::by_name("n")}); },
           [&] { c->get_account_metadata("x"); },
           [&] { c->list_account_metadata({NameOrOwner::by_name("n")}); },
       }) {
    // ASSERT_TRUE fails the test if the operation returned normally instead of throwing.
    auto e = error_of(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::NoSigner);
  }
  // Checked once after the loop: not one of the operations may have reached the fake ledger.
  EXPECT_TRUE(ledger_.calls().empty());
}

// Each lookup sends its id unchanged as field 1 to its own method, whatever its length.
TEST_F(RecordTest, LookupsSendTheIdBytesUnchanged) {
  // Each get method answers with an empty record of its type, so every lookup succeeds and only
  // the outgoing request is under test.
  ledger_.on(query::GET_BANK.path, Reply::ok(ReplyMessage(model::Bank())));
  ledger_.on(query::GET_ROLE.path, Reply::ok(ReplyMessage(Role())));
  ledger_.on(query::GET_ROLE_BINDING.path, Reply::ok(ReplyMessage(RoleBinding())));
  ledger_.on(query::GET_ACCOUNT_SET.path, Reply::ok(ReplyMessage(model::AccountSet())));
  ledger_.on(query::GET_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(model::AccountMetadata())));
  auto c = client();
  struct Lookup {
    std::string path;
    std::function<void(std::string)> call;
  };
  // Each entry pairs the method path the call must hit with a call that passes its id on by move.
  const Lookup lookups[] = {
      {"/r42.sdk.R42QueryService/GetBank", [&](std::string id) { c->get_bank(std::move(id)); }},
      {"/r42.sdk.R42QueryService/GetRole", [&](std::string id) { c->get_role(std::move(id)); }},
      {"/r42.sdk.R42QueryService/GetRoleBinding", [&](std::string id) { c->get_role_binding(std::move(id)); }},
      {"/r42.sdk.R42QueryService/GetAccountSet", [&](std::string id) { c->get_account_set(std::move(id)); }},
      {"/r42.sdk.R42QueryService/GetAccountMetadata",
       [&](std::string id) { c->get_account_metadata(std::move(id)); }},
  };
  struct Id {
    std::string bytes;
    std::string payload;
  };
  // Three ids: 16 bytes, five bytes including zero and high bytes, and an empty one; the empty id
  // yields an empty payload because an empty field is not written. The s suffix keeps the embedded
  // zero bytes, which a plain C string would cut off.
  const Id ids[] = {
      {kUuidBytes, "\x0a\x10" + kUuidBytes},
      {"\x00\x01\x02\xff\x80"s, "\x0a\x05\x00\x01\x02\xff\x80"s},
      {"", ""},
  };
  for (const auto& lookup : lookups) {
    for (const auto& id : ids) {
      // Cleared before each call so calls holds just the one request under test.
      ledger_.clear_calls();
      lookup.call(id.bytes);
      auto calls = ledger_.calls();
      ASSERT_EQ(calls.size(), 1u) << lookup.path;
      EXPECT_EQ(calls[0].path, lookup.path);
      EXPECT_TRUE(calls[0].signature_verified) << lookup.path;
      // The id length goes into the failure text because the id bytes may not print.
      EXPECT_EQ(calls[0].envelope().payload(), id.payload) << lookup.path << " id of " << id.bytes.size();
    }
  }

  // A status of the server, such as the one for an unknown id, comes back unchanged.
  ledger_.on(query::GET_ROLE.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no such role"));
  // GET_ROLE now answers NOT_FOUND, and the client must report it as a Status error carrying the
  // server's code and message.
  auto e = error_of([&] { c->get_role("x"); });
  ASSERT_TRUE(e);
  ASSERT_EQ(e->kind(), R42Error::Kind::Status);
  EXPECT_EQ(e->cause<RpcStatus>()->code(), StatusCode::NotFound);
  EXPECT_EQ(e->cause<RpcStatus>()->message(), "no such role");
}

TEST_F(RecordTest, ListsSendTheirPageAndFilterExactly) {
  ledger_.on(query::LIST_BANKS.path, Reply::ok(ReplyMessage(ListBanksResponse())));
  ledger_.on(query::LIST_ROLES.path, Reply::ok(ReplyMessage(ListRolesResponse())));
  ledger_.on(query::LIST_ROLE_BINDINGS.path, Reply::ok(ReplyMessage(ListRoleBindingsResponse())));
  ledger_.on(query::LIST_ACCOUNT_SETS.path, Reply::ok(ReplyMessage(ListAccountSetsResponse())));
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(ListAccountMetadataResponse())));
  auto c = client();
  // Sets page fields only when given, so a request with neither leaves the page unset and encodes
  // to nothing, while limit 0 creates a present but empty page.
  auto bank_page = [](std::optional<std::uint32_t> limit, std::optional<std::string> last_id) {
    ListBanksRequest request;
    if (limit) request.mutable_page()->set_limit(*limit);
    if (last_id) request.mutable_page()->set_last_id(*last_id);
    return request;
  };
  // Each entry gives a case name, the call, the method path it must hit and the exact payload
  // bytes expected.
  grpc_testing::expect_payloads(ledger_, {
      {"banks, no page", [&] { c->list_banks(bank_page(std::nullopt, std::nullopt)); },
       "/r42.sdk.R42QueryService/ListBanks", ""},
      {"banks, limit 0", [&] { c->list_banks(bank_page(0u, std::nullopt)); }, "/r42.sdk.R42QueryService/ListBanks",
       "\x0a\x00"s},
      {"banks, only a last id", [&] { c->list_banks(bank_page(20u, "ab")); }, "/r42.sdk.R42QueryService/ListBanks",
       "\x0a\x06\x08\x14\x12\x02" "ab"s},
      {"roles by name with a limit", [&] { c->list_roles({Name{"admin"}, std::nullopt, 5u}); },
       "/r42.sdk.R42QueryService/ListRoles", "\x0a\x05" "admin" "\x22\x02\x08\x05"s},
      {"roles by an empty name", [&] { c->list_roles({Name{""}}); }, "/r42.sdk.R42QueryService/ListRoles",
       "\x0a\x00"s},
      {"role bindings, only a last id", [&] { c->list_role_bindings({Name{"b"}, "z"}); },
       "/r42.sdk.R42QueryService/ListRoleBindings", "\x0a\x01" "b" "\x22\x05\x08\x14\x12\x01" "z"s},
      {"account sets by owner", [&] { c->list_account_sets({NameOrOwner::by_owner("\x01\x02"s)}); },
       "/r42.sdk.R42QueryService/ListAccountSets", "\x0a\x02\x01\x02"s},
      {"account sets by name", [&] { c->list_account_sets({NameOrOwner::by_name("ops")}); },
       "/r42.sdk.R42QueryService/ListAccountSets", "\x12\x03" "ops"s},
      {"account sets by an empty owner, limit 0",
       [&] { c->list_account_sets({NameOrOwner::by_owner(""), std::nullopt, 0u}); },
       "/r42.sdk.R42QueryService/ListAccountSets", "\x0a\x00\x22\x00"s},
      {"account metadata by name, both page fields",
       [&] { c->list_account_metadata({NameOrOwner::by_name("m"), "q", 3u}); },
       "/r42.sdk.R42QueryService/ListAccountMetadata", "\x12\x01" "m" "\x22\x05\x08\x03\x12\x01" "q"s},
  });
}

TEST_F(RecordTest, ListsKeepReplyOrderAndFollowNoNextPage) {
  ListRolesResponse roles;
  for (const char* name : {"c", "a", "b"}) roles.add_roles()->set_name(name);
  // The reply offers a next request, yet the list must stop after this one page.
  roles.mutable_next_request()->set_name("more");
  ledger_.on(query::LIST_ROLES.path, Reply::ok(ReplyMessage(roles)));
  ListAccountMetadataResponse records;
  records.add_accounts()->set_id(kUuidBytes);
  records.add_accounts()->set_id("raw");
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(records)));
  ledger_.on(query::LIST_BANKS.path, Reply::ok(ReplyMessage(ListBanksResponse())));
  auto c = client();

  // Roles come back in reply order c, a, b, not sorted.
  auto listed = c->list_roles({Name{"x"}});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "c");
  EXPECT_EQ(listed[1].name, "a");
  EXPECT_EQ(listed[2].name, "b");
  EXPECT_EQ(ledger_.calls().size(), 1u);  // the next request is not followed

  // The first record has the 16-byte id and the second the three-byte "raw" id, so their kinds
  // differ.
  auto metadata = c->list_account_metadata({NameOrOwner::by_owner("k")});
  ASSERT_EQ(metadata.size(), 2u);
  EXPECT_EQ(metadata[0].id.kind(), types::ResourceId::Kind::Uuid);
  EXPECT_EQ(metadata[1].id.kind(), types::ResourceId::Kind::Hex);

  // An empty reply yields an empty list, not an error.
  EXPECT_TRUE(c->list_banks(ListBanksRequest()).empty());
}

// A record that does not convert fails its lookup, and in a list the whole page.
TEST_F(RecordTest, AConversionFailureFailsTheLookupAndTheWholePage) {
  model::Bank good;
  good.set_id(kUuidBytes);
  good.set_short_name("good");
  good.add_accounts()->set_account_id(account_bytes(1));
  model::Bank short_account = good;
  // A 15-byte account id, which conversion rejects as InvalidAccountId.
  short_account.mutable_accounts(0)->set_account_id(std::string(15, '\x01'));
  model::Bank bad_type = good;
  // Account type 2, cast into the enum, which conversion rejects as InvalidTransaction.
  bad_type.mutable_accounts(0)->set_account_type(static_cast<model::BankAccountRef::BankAccountType>(2));
  // Both faults at once; the expected InvalidAccountId shows that the id is checked before the
  // type.
  model::Bank both_bad = short_account;
  both_bad.mutable_accounts(0)->set_account_type(static_cast<model::BankAccountRef::BankAccountType>(2));
  std::string too_deep = account_bytes(1);
  // account_bytes(1) with its last byte set to 0x08, which conversion rejects with the depth
  // message asserted below.
  too_deep.back() = '\x08';
  model::AccountSet good_set;
  good_set.add_accounts(account_bytes(2));
  model::AccountSet deep_set;
  deep_set.add_accounts(too_deep);

  struct Case {
    std::string name;
    model::Bank bank;
    R42Error::Kind kind;
  };
  const Case cases[] = {
      {"a 15-byte account id", short_account, R42Error::Kind::InvalidAccountId},
      {"account type 2", bad_type, R42Error::Kind::InvalidTransaction},
      {"a 15-byte account id of type 2: the id first", both_bad, R42Error::Kind::InvalidAccountId},
  };
  auto c = client();
  // Each bad bank fails get_bank alone, and between two good banks it fails list_banks with the
  // same kind, so no partial page is returned.
  for (const auto& k : cases) {
    ledger_.on(query::GET_BANK.path, Reply::ok(ReplyMessage(k.bank)));
    auto single = error_of([&] { c->get_bank("b"); });
    ASSERT_TRUE(single) << k.name;
    EXPECT_EQ(single->kind(), k.kind) << k.name;

    ListBanksResponse page;
    *page.add_banks() = good;
    *page.add_banks() = k.bank;
    *page.add_banks() = good;
    ledger_.on(query::LIST_BANKS.path, Reply::ok(ReplyMessage(page)));
    auto listed = error_of([&] { c->list_banks(ListBanksRequest()); });
    ASSERT_TRUE(listed) << k.name;
    EXPECT_EQ(listed->kind(), k.kind) << k.name;
  }

  // The same rule for account sets: one bad set in the middle fails the whole page.
  ListAccountSetsResponse sets;
  *sets.add_account_sets() = good_set;
  *sets.add_account_sets() = deep_set;
  *sets.add_account_sets() = good_set;
  ledger_.on(query::LIST_ACCOUNT_SETS.path, Reply::ok(ReplyMessage(sets)));
  auto e = error_of([&] { c->list_account_sets({NameOrOwner::by_name("s")}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), R42Error::Kind::InvalidAccountId);
  EXPECT_STREQ(e->what(), "maximum account ID depth exceeded");

  // The good ones convert, with their ids in order.
  ledger_.on(query::GET_BANK.path, Reply::ok(ReplyMessage(good)));
  // With the good bank the lookup converts, and its account id equals from_root(1), the value
  // account_bytes(1) stands for in these tests.
  types::Bank bank = c->get_bank("b");
  EXPECT_EQ(bank.short_name, "good");
  ASSERT_EQ(bank.accounts.size(), 1u);
  EXPECT_EQ(bank.accounts[0].id, types::AccountId::from_root(1));
  ledger_.on(query::GET_ACCOUNT_SET.path, Reply::ok(ReplyMessage(good_set)));
  // The good set converts to exactly one id, from_root(2).
  EXPECT_EQ(c->get_account_set("s").accounts, std::vector<types::AccountId>{types::AccountId::from_root(2)});
}

}  // namespace
}  // namespace r42::sdk::grpc_testing
