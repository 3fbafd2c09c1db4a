// The ledger client over REST against the fake ledger's HTTP side: the route, method and signed
// payload of every operation, what goes without a signer, how replies and failures of the
// exchange turn into results and errors, concurrent account listing and enrichment lookups.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "grpc_client_fixture.hpp"
#include "r42/base/http.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/http/transport.hpp"
#include "r42/sdk/http_client.hpp"
#include "r42/sdk/lookups.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/nginx.hpp"
#include "r42/testing/refusing_server.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "r42/testing/silent_listener.hpp"
#include "r42/testing/tcp_relay.hpp"
#include "r42/testing/tls_identity.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk {
namespace {

namespace query = protos::services::query;
namespace tx = protos::services::tx;
using r42::testing::FakeLedger;
using r42::testing::HttpReply;
using r42::testing::LedgerCall;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using grpc_testing::account_bytes;
using grpc_testing::error_of;
using grpc_testing::test_signer;
using Name = builders::NameFilter;
using NameOrOwner = builders::NameOrOwnerFilter;
using namespace std::string_literals;

transaction::IndexedAccount indexed(const std::string& id) {
  transaction::IndexedAccount account;
  account.set_id(id);
  account.set_balance(7);
  account.mutable_instrument()->set_code("EUR");
  account.mutable_instrument()->set_decimal_places(2);
  return account;
}

// The account asked for, after `delay`.
FakeLedger::Responder account_answer(std::chrono::milliseconds delay = {}) {
  return [delay](const LedgerCall& call) {
    Reply reply = Reply::ok(ReplyMessage(indexed(call.payload<transaction::GetAccountRequest>().id())));
    reply.delay = delay;
    return reply;
  };
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : ledger_(FakeLedger::Interface::Http) {}

  std::unique_ptr<HttpClient> client(std::optional<signing::DynSignerWrapper> signer = test_signer()) {
    return std::make_unique<HttpClient>("http://" + ledger_.address() + "/", "ws://" + ledger_.address() + "/",
                                        std::move(signer));
  }
  std::string url(const std::string& segment) const {
    return "http://" + ledger_.address() + "/ledger/api/v1/" + segment;
  }

  FakeLedger ledger_;
};

// Every operation's route: the method, the target, the signed payload (or the body of an
// unsigned one), and none of our headers.
TEST_F(HttpClientTest, EachOperationSendsItsRequestToItsRoute) {
  ledger_.set_default(Reply::ok(ReplyMessage(""s)));
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, account_answer());
  auto c = client();
  const auto id = types::AccountId::from_root(3);
  RequestEnvelope signed_envelope =
      c->signed_transaction(into_transaction_data(transaction::CreateTransfer()), "ctx").into_envelope();
  BulkTransactions bulk;
  *bulk.add_transactions() = signed_envelope;

  struct Case {
    std::string name;
    std::function<void()> call;
    std::string method, segment;
    std::optional<std::string> payload;  // the signed payload; none for unsigned requests
    std::string body;                    // the body of unsigned requests
  };
  const std::string account_payload = "\x0a\x10" + account_bytes(3);
  const Case cases[] = {
      {"get_account", [&] { c->get_account(id); }, "GET", "indexed-account", account_payload, ""},
      {"get_indexed_account", [&] { c->get_indexed_account(id); }, "GET", "indexed-account", account_payload, ""},
      {"get_raw_account_info", [&] { c->get_raw_account_info(transaction::GetAccountRequest()); }, "GET",
       "account-info", "", ""},
      {"get_raw_transfer, tx id 0", [&] { c->get_raw_transfer(transaction::GetTransferRequest()); }, "GET",
       "transfer", "", ""},
      {"get_action", [&] { c->get_action(5); }, "GET", "action", "\x08\x05"s, ""},
      {"get_bank", [&] { c->get_bank("ab"); }, "GET", "bank", "\x0a\x02" "ab"s, ""},
      {"get_role", [&] { c->get_role("ab"); }, "GET", "role", "\x0a\x02" "ab"s, ""},
      {"get_role_binding", [&] { c->get_role_binding("ab"); }, "GET", "role-binding", "\x0a\x02" "ab"s, ""},
      {"get_account_set", [&] { c->get_account_set("ab"); }, "GET", "account-set", "\x0a\x02" "ab"s, ""},
      {"get_account_metadata", [&] { c->get_account_metadata("ab"); }, "GET",
       "account-metadata", "\x0a\x02" "ab"s, ""},
      {"list_raw_transfers", [&] { c->list_raw_transfers(builders::TxnFilter<builders::TransferFilter>::by_context("c")); },
       "GET", "transfers", "\x12\x01" "c" "\x20\x14\x38"s + grpc_testing::kMaxVarint, ""},
      {"list_actions", [&] { c->list_actions(builders::TxnFilter<builders::ActionsFilter>::by_context("n", "c")); },
       "GET", "actions", "\x0a\x01" "n" "\x1a\x01" "c" "\x20\x14\x30"s + grpc_testing::kMaxVarint, ""},
      {"list_transactions", [&] { c->list_transactions(ListTransactionsRequest()); }, "GET", "transactions", "", ""},
      {"group_transactions",
       [&] { c->group_transactions({builders::GroupingFilter{id}}); }, "GET",
       "group-transactions", account_payload, ""},
      {"list_banks, no page", [&] { c->list_banks(ListBanksRequest()); }, "GET", "banks", "", ""},
      {"list_roles, limit only", [&] { c->list_roles({Name{"a"}, std::nullopt, 5u}); }, "GET", "roles",
       "\x0a\x01" "a" "\x22\x02\x08\x05"s, ""},
      {"list_role_bindings, last id only", [&] { c->list_role_bindings({Name{"b"}, "z"}); }, "GET", "role-bindings",
       "\x0a\x01" "b" "\x22\x05\x08\x14\x12\x01" "z"s, ""},
      {"list_account_sets", [&] { c->list_account_sets({NameOrOwner::by_owner("\x01"s)}); }, "GET", "account-sets",
       "\x0a\x01\x01"s, ""},
      {"list_account_metadata", [&] { c->list_account_metadata({NameOrOwner::by_name("m")}); }, "GET",
       "accounts-metadata", "\x12\x01" "m"s, ""},
      {"list_accounts", [&] { c->list_accounts({NameOrOwner::by_name("m")}); }, "GET", "accounts-metadata",
       "\x12\x01" "m"s, ""},
      {"get_block_height", [&] { c->get_block_height(); }, "GET", "chain-info", std::nullopt, ""},
      {"get_offline_key", [&] { c->get_offline_key(); }, "GET", "offline-key", std::nullopt, ""},
      {"create_transaction", [&] { c->create_transaction(signed_envelope); }, "POST", "transaction",
       signed_envelope.payload(), ""},
      {"bulk_create_transactions", [&] { c->bulk_create_transactions(bulk); }, "POST", "bulk-transactions",
       signed_envelope.payload(), ""},
      {"bulk_create_transactions, empty", [&] { c->bulk_create_transactions(BulkTransactions()); }, "POST",
       "bulk-transactions", std::nullopt, ""},
  };
  for (const auto& k : cases) {
    ledger_.clear_calls();
    try {
      k.call();
    } catch (const R42Error&) {
      // An empty record may not convert; the request is what counts here.
    }
    auto calls = ledger_.calls();
    ASSERT_EQ(calls.size(), 1u) << k.name;
    const auto& call = calls[0];
    EXPECT_EQ(call.http_method, k.method) << k.name;
    EXPECT_EQ(call.target, "/ledger/api/v1/" + k.segment) << k.name;
    if (k.payload) {
      EXPECT_EQ(call.signature_verified, true) << k.name;
      EXPECT_EQ(call.envelope().payload(), *k.payload) << k.name;
    } else {
      EXPECT_EQ(call.request, k.body) << k.name;
    }
    for (const char* header : {"content-type", "expect", "authorization"}) {
      EXPECT_EQ(call.header_count(header), 0u) << k.name << ": " << header;
    }
  }
}

TEST_F(HttpClientTest, WithoutASignerSignedQueriesSendNothingWhileUnsignedRequestsWork) {
  ChainInfo info;
  info.set_block_height(12);
  ledger_.on(query::GET_CHAIN_INFO.path, Reply::ok(ReplyMessage(info)));
  ledger_.set_default(Reply::ok(ReplyMessage(""s)));
  auto c = client(std::nullopt);
  const auto id = types::AccountId::from_root(1);
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { c->get_account(id); }, [&] { c->get_indexed_account(id); }, [&] { c->get_account_info(id); },
           [&] { c->get_raw_account_info({}); }, [&] { c->get_transfer(1); }, [&] { c->get_raw_transfer({}); },
           [&] { c->get_enhanced_transfer(1); }, [&] { c->get_action(1); }, [&] { c->get_bank("x"); },
           [&] { c->get_role("x"); }, [&] { c->get_role_binding("x"); }, [&] { c->get_account_set("x"); },
           [&] { c->get_account_metadata("x"); }, [&] { c->list_accounts({NameOrOwner::by_name("n")}); },
           [&] { c->list_banks({}); }, [&] { c->list_roles({Name{"n"}}); },
           [&] { c->list_transfers(builders::TxnFilter<builders::TransferFilter>::by_context("c")); },
           [&] { c->get_enhanced_transfers(builders::TxnFilter<builders::TransferFilter>::by_context("c")); },
           [&] { c->list_transactions({}); },
       }) {
    auto e = error_of(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::NoSigner);
  }
  EXPECT_TRUE(ledger_.calls().empty());

  EXPECT_EQ(c->get_block_height(), 12u);
  EXPECT_EQ(c->get_offline_key(), "");
  EXPECT_EQ(c->create_transaction(RequestEnvelope()).tx_id(), 0u);
  EXPECT_EQ(c->bulk_create_transactions(BulkTransactions()).responses_size(), 0);
  EXPECT_EQ(ledger_.calls().size(), 4u);

  c->set_signer(test_signer());
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, account_answer());
  EXPECT_EQ(c->get_account(id).balance, 7u);
  EXPECT_EQ(ledger_.calls().back().signature_verified, true);
}

// Empty bodies decode as messages with every field at its default; what then fails is the
// conversion.
TEST_F(HttpClientTest, AnEmptyReplyBodyIsTheDefaultMessage) {
  ledger_.set_default(Reply::ok(ReplyMessage(""s)));
  auto c = client();
  EXPECT_EQ(c->get_block_height(), 0u);
  EXPECT_EQ(c->get_indexed_account(types::AccountId::from_root(1)).ByteSizeLong(), 0u);
  EXPECT_EQ(error_of([&] { c->get_account(types::AccountId::from_root(1)); })->kind(),
            R42Error::Kind::InvalidTransaction);
  EXPECT_EQ(error_of([&] { c->get_account_info(types::AccountId::from_root(1)); })->kind(),
            R42Error::Kind::InvalidAccountId);
  EXPECT_TRUE(c->list_banks({}).empty());
  EXPECT_TRUE(c->list_transfers(builders::TxnFilter<builders::TransferFilter>::by_context("c")).empty());
  EXPECT_TRUE(c->list_accounts({NameOrOwner::by_name("n")}).empty());
  EXPECT_EQ(ledger_.calls().size(), 7u);
}

TEST_F(HttpClientTest, FailuresOfTheExchangeAreRequestErrorsWithTheUrl) {
  ledger_.on(query::GET_BANK.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no such bank"));
  ledger_.on(query::GET_ROLE.path, Reply::error(grpc::StatusCode::INTERNAL, "boom"));
  ledger_.on_http("/ledger/api/v1/role-binding", HttpReply{302, "", {{"Location", "http://127.0.0.1:1/x"}}});
  ledger_.on_http("/ledger/api/v1/account-set", HttpReply{301, "", {}});
  ledger_.on_http("/ledger/api/v1/account-metadata", HttpReply{307, "", {{"Location", ""}}});
  transaction::IndexedAccount account = indexed(account_bytes(1));
  ledger_.on(query::GET_INDEXED_ACCOUNT.path,
             Reply::ok(ReplyMessage(account.SerializeAsString().substr(0, 5))));
  transaction::TransactionResponse refused;
  refused.set_tx_id(9);
  refused.mutable_error()->set_code(transaction::TransactionError::NOT_FOUND);
  refused.mutable_error()->set_message("gone");
  ledger_.on(tx::CREATE_TRANSACTION.path, Reply::ok(ReplyMessage(refused)));
  auto c = client();

  struct Case {
    std::string name;
    std::function<void()> call;
    R42Error::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"404", [&] { c->get_bank("x"); }, R42Error::Kind::Request,
       "HTTP status client error (404 Not Found) for url (" + url("bank") + ")"},
      {"500", [&] { c->get_role("x"); }, R42Error::Kind::Request,
       "HTTP status server error (500 Internal Server Error) for url (" + url("role") + ")"},
      {"302", [&] { c->get_role_binding("x"); }, R42Error::Kind::Request,
       "error following redirect for url (" + url("role-binding") +
           "): redirects are not followed (302 Found, to http://127.0.0.1:1/x)"},
      {"301 without a Location", [&] { c->get_account_set("x"); }, R42Error::Kind::Request,
       "error following redirect for url (" + url("account-set") + "): redirects are not followed (301 Moved Permanently)"},
      {"307 with an empty Location", [&] { c->get_account_metadata("x"); }, R42Error::Kind::Request,
       "error following redirect for url (" + url("account-metadata") +
           "): redirects are not followed (307 Temporary Redirect)"},
      {"truncated", [&] { c->get_account(types::AccountId::from_root(1)); }, R42Error::Kind::Decoding, ""},
      {"refused transaction", [&] { c->create_transaction(RequestEnvelope()); }, R42Error::Kind::Transaction,
       "NotFound: gone"},
  };
  for (const auto& k : cases) {
    auto e = error_of(k.call);
    ASSERT_TRUE(e) << k.name;
    EXPECT_EQ(e->kind(), k.kind) << k.name;
    if (!k.text.empty()) {
      EXPECT_EQ(std::string(e->what()), k.text) << k.name;
    } else {
      EXPECT_TRUE(std::string(e->what()).starts_with("failed to decode Protobuf message: ")) << e->what();
    }
  }

  // A closed port: nothing answers.
  HttpClient closed("http://127.0.0.1:1/", "ws://127.0.0.1:1/", test_signer());
  auto e = error_of([&] { closed.get_block_height(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), R42Error::Kind::Request);
  EXPECT_TRUE(std::string(e->what()).starts_with("error sending request for url (http://127.0.0.1:1/ledger/api/v1/chain-info): "))
      << e->what();
}

// The server answered a write (200 to 299), so it had it: a reply that cannot be taken leaves the
// write's outcome open, its own error as the source, and the write goes once. A reply that
// refuses the write keeps its error, however large.
TEST_F(HttpClientTest, AnAnsweredWriteWhoseReplyCannotBeTaken) {
  const std::string too_large(http::kMaxReplyBody + 1, 'x');
  struct Case {
    std::string name;
    HttpReply reply;
    std::optional<std::string> source;  // the error under the unknown outcome; none: no such outcome
  };
  const std::vector<Case> cases = {
      {"200, bytes that do not decode", HttpReply{200, "\x08"}, "failed to decode Protobuf message: "},
      {"201, bytes that do not decode", HttpReply{201, "\x08"}, "failed to decode Protobuf message: "},
      {"200, a body over the limit", HttpReply{200, too_large}, "request or response body error for url ("},
      {"400, a body over the limit", HttpReply{400, too_large}, std::nullopt},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ledger_.on_http("/ledger/api/v1/transaction", k.reply);
    ledger_.on_http("/ledger/api/v1/bulk-transactions", k.reply);
    ledger_.clear_calls();
    for (const auto& e : {error_of([&] { c->create_transaction(RequestEnvelope()); }),
                          error_of([&] { c->bulk_create_transactions(BulkTransactions()); })}) {
      ASSERT_TRUE(e);
      if (!k.source) {
        EXPECT_EQ(e->kind(), R42Error::Kind::Request) << e->what();
        continue;
      }
      const auto* unknown = e->cause<UnknownOutcome>();
      ASSERT_NE(unknown, nullptr) << e->what();
      EXPECT_TRUE(unknown->reason().starts_with(*k.source)) << unknown->reason();
      EXPECT_EQ(unknown->why(), UnknownOutcome::Why::Unreadable);
      EXPECT_EQ(e->what(), base::http::unreadable_outcome(unknown->reason()));
      try {
        std::rethrow_exception(unknown->source());
      } catch (const R42Error& source) {
        EXPECT_EQ(source.what(), unknown->reason());
      }
    }
    EXPECT_EQ(ledger_.calls().size(), 2u);
  }
  // A body over the limit: the source names the route.
  ledger_.on_http("/ledger/api/v1/transaction", HttpReply{200, too_large});
  auto e = error_of([&] { c->create_transaction(RequestEnvelope()); });
  ASSERT_TRUE(e && e->cause<UnknownOutcome>());
  EXPECT_EQ(e->cause<UnknownOutcome>()->reason(),
            "request or response body error for url (" + url("transaction") + "): the reply is larger than 4 MiB");
}

// The accounts of the metadata page whose ids are valid, each looked up, all at once, and
// listed in page order.
TEST_F(HttpClientTest, ListAccountsLooksUpEveryUsableIdAtOnceInPageOrder) {
  std::string a = account_bytes(1), b = account_bytes(2);
  std::string too_deep = b;
  too_deep.back() = '\x08';
  ListAccountMetadataResponse page;
  for (const std::string& id : {a, std::string(15, '\x01'), b, too_deep, a}) page.add_accounts()->set_id(id);
  page.mutable_next_request()->set_name("more");
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(page)));
  // No lookup answers before all three have arrived: they must be in flight together.
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, [this, a](const LedgerCall& call) {
    ledger_.wait_for_calls(4, std::chrono::seconds(5));
    // The later ones answer first.
    auto delay = std::chrono::milliseconds(call.payload<transaction::GetAccountRequest>().id() == a ? 50 : 0);
    return account_answer(delay)(call);
  });
  auto c = client();
  auto accounts = c->list_accounts({NameOrOwner::by_name("n")});
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].id.to_be_string(), a);
  EXPECT_EQ(accounts[1].id.to_be_string(), b);
  EXPECT_EQ(accounts[2].id.to_be_string(), a);
  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].target, "/ledger/api/v1/accounts-metadata");
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].target, "/ledger/api/v1/indexed-account");
    EXPECT_EQ(calls[i].signature_verified, true);
  }

  // A second list reuses the open connections.
  std::size_t connections = ledger_.connections();
  ledger_.clear_calls();
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, account_answer());
  EXPECT_EQ(c->list_accounts({NameOrOwner::by_name("n")}).size(), 3u);
  EXPECT_EQ(ledger_.connections(), connections);
}

TEST_F(HttpClientTest, ManyLookupsAreInFlightTogetherAndOneFailureFailsTheList) {
  constexpr std::uint64_t kCount = 40;
  ListAccountMetadataResponse page;
  for (std::uint64_t i = 1; i <= kCount; ++i) page.add_accounts()->set_id(account_bytes(i));
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(page)));
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, [this](const LedgerCall& call) {
    EXPECT_TRUE(ledger_.wait_for_calls(kCount + 1, std::chrono::seconds(5))) << "not all lookups in flight";
    return account_answer()(call);
  });
  auto c = client();
  EXPECT_EQ(c->list_accounts({NameOrOwner::by_name("n")}).size(), kCount);

  // The fake's threads may still be answering lookups that the failed list left behind once the
  // test has returned: its handlers hold copies of what they read, never a local of the test.
  const std::string failing = account_bytes(kCount / 2);
  ledger_.clear_calls();
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, [failing](const LedgerCall& call) {
    if (call.payload<transaction::GetAccountRequest>().id() == failing) {
      return Reply::error(grpc::StatusCode::NOT_FOUND, "");
    }
    return account_answer()(call);
  });
  auto e = error_of([&] { c->list_accounts({NameOrOwner::by_name("n")}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->what()),
            "HTTP status client error (404 Not Found) for url (" + url("indexed-account") + ")");
}

// A lookup answered 503 goes again after a back-off, four times at most, with the same signed
// body; a 500 is final.
TEST_F(HttpClientTest, AListLookupAnswered503GoesAgainAfterABackOff) {
  ListAccountMetadataResponse page;
  for (std::uint64_t i = 1; i <= 3; ++i) page.add_accounts()->set_id(account_bytes(i));
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(page)));
  const std::string busy = account_bytes(2);
  // Shared with the handler, which the fake's threads may still run, for lookups that a failed
  // list left behind, once the test has returned.
  struct Failing {
    std::atomic<int> failures{0};
    std::atomic<grpc::StatusCode> code{grpc::StatusCode::UNAVAILABLE};
  };
  auto failing = std::make_shared<Failing>();
  std::atomic<int>& failures = failing->failures;
  std::atomic<grpc::StatusCode>& code = failing->code;
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, [busy, failing](const LedgerCall& call) {
    if (call.payload<transaction::GetAccountRequest>().id() == busy && failing->failures.fetch_sub(1) > 0) {
      return Reply::error(failing->code.load(), "busy");
    }
    return account_answer()(call);
  });
  auto c = client();
  auto bodies_of_busy = [&] {
    std::vector<std::string> bodies;
    for (const auto& call : ledger_.calls()) {
      if (call.target == "/ledger/api/v1/indexed-account" &&
          call.payload<transaction::GetAccountRequest>().id() == busy) {
        bodies.push_back(call.request);
      }
    }
    return bodies;
  };

  failures = 4;
  EXPECT_EQ(c->list_accounts({NameOrOwner::by_name("n")}).size(), 3u);
  auto bodies = bodies_of_busy();
  ASSERT_EQ(bodies.size(), 5u);
  for (const auto& body : bodies) EXPECT_EQ(body, bodies[0]);

  ledger_.clear_calls();
  failures = 5;
  auto e = error_of([&] { c->list_accounts({NameOrOwner::by_name("n")}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->what()),
            "HTTP status server error (503 Service Unavailable) for url (" + url("indexed-account") +
                ") (gave up after 5 tries: its back-offs were spent)");
  EXPECT_EQ(bodies_of_busy().size(), 5u);

  ledger_.clear_calls();
  failures = 1;
  code = grpc::StatusCode::INTERNAL;
  EXPECT_TRUE(error_of([&] { c->list_accounts({NameOrOwner::by_name("n")}); }));
  EXPECT_EQ(bodies_of_busy().size(), 1u);
}

// Enrichment looks up the account details of each step over this client: two lookups for a
// step without parents, four when both accounts have one, none for a transfer without steps.
TEST_F(HttpClientTest, EnrichedTransfersLookUpEachStepsAccounts) {
  const std::string parent = account_bytes(9);
  const std::string with_parent = types::AccountId::from_root(9).new_leaf(1).to_be_string();
  ledger_.on(query::GET_ACCOUNT_INFO.path, [parent, with_parent](const LedgerCall& call) {
    model::AccountInfo info;
    info.set_account_id(call.payload<transaction::GetAccountRequest>().id());
    if (info.account_id() == with_parent) info.set_parent_account_id(parent);
    info.set_public_name("n");
    return Reply::ok(ReplyMessage(info));
  });
  auto transfer_with = [](std::vector<std::pair<std::string, std::string>> steps) {
    transaction::FinalizedTransfer t;
    t.set_tx_id(4);
    t.set_state(transaction::FinalizedTransfer::ACCEPTED);
    for (const auto& [from, to] : steps) {
      auto* step = t.add_transfer_steps();
      step->set_from_account_id(from);
      step->set_to_account_id(to);
      step->set_amount(1);
    }
    return t;
  };
  auto c = client();
  struct Case {
    std::string name;
    transaction::FinalizedTransfer transfer;
    std::size_t lookups;
  };
  const Case cases[] = {
      {"no steps", transfer_with({}), 0},
      {"no parents", transfer_with({{account_bytes(1), account_bytes(2)}}), 2},
      {"both with a parent", transfer_with({{with_parent, with_parent}}), 4},
  };
  for (const auto& k : cases) {
    ledger_.clear_calls();
    ledger_.on(query::GET_TRANSFER.path, Reply::ok(ReplyMessage(k.transfer)));
    auto expanded = c->get_enhanced_transfer(4);
    EXPECT_EQ(expanded.steps.size(), static_cast<std::size_t>(k.transfer.transfer_steps_size())) << k.name;
    auto calls = ledger_.calls();
    ASSERT_EQ(calls.size(), 1 + k.lookups) << k.name;
    EXPECT_EQ(calls[0].target, "/ledger/api/v1/transfer") << k.name;
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].target, "/ledger/api/v1/account-info") << k.name;
  }

  // The list form: one list request, then the lookups of every transfer.
  transaction::FinalizedTransfers page;
  *page.add_transfers() = transfer_with({{account_bytes(1), account_bytes(2)}});
  *page.add_transfers() = transfer_with({});
  ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(page)));
  ledger_.clear_calls();
  EXPECT_EQ(c->get_enhanced_transfers(builders::TxnFilter<builders::TransferFilter>::by_context("c")).size(), 2u);
  EXPECT_EQ(ledger_.calls().size(), 3u);
}

// Over TLS the server must chain to the system's roots, which SSL_CERT_FILE may name.
TEST(HttpClientTls, TheServerIsVerifiedAgainstTheSystemRoots) {
  r42::testing::ScratchDir dir;
  auto identity = r42::testing::TlsIdentity::create_with_ca(dir.path());
  FakeLedger ledger(FakeLedger::Interface::Http, identity);
  ledger.on(query::GET_INDEXED_ACCOUNT.path, account_answer());
  const std::string base = "https://localhost:" + std::to_string(ledger.port()) + "/";
  {
    r42::testing::EnvVar file("SSL_CERT_FILE", (dir.path() / "none.pem").native());
    r42::testing::EnvVar folder("SSL_CERT_DIR", dir.path().native());
    HttpClient untrusted(base, "wss://x/", test_signer());
    auto e = error_of([&] { untrusted.get_account(types::AccountId::from_root(1)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::Request);
  }
  r42::testing::EnvVar file("SSL_CERT_FILE", identity.ca_file.native());
  HttpClient trusted(base, "wss://x/", test_signer());
  EXPECT_EQ(trusted.get_account(types::AccountId::from_root(1)).balance, 7u);
  EXPECT_EQ(ledger.calls().back().signature_verified, true);
}

// Through nginx over TLS. With HTTP/2, one connection carries a whole listing's lookups; when
// the server lets a connection have fewer streams at once than the multi client would open,
// more connections carry them, no more than that takes; with HTTP/1.1 only, the lookups spread
// over many connections, never more than the multi client's cap.
TEST(HttpClientThroughNginx, OverHttp2OneConnectionCarriesEveryLookup) {
  constexpr std::size_t kCount = 300;
  FakeLedger ledger(FakeLedger::Interface::Http);
  ListAccountMetadataResponse page;
  for (std::uint64_t i = 0; i < kCount; ++i) page.add_accounts()->set_id(account_bytes(1 + i % 100));
  ledger.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(page)));
  ledger.on(query::GET_INDEXED_ACCOUNT.path, account_answer(std::chrono::milliseconds(5)));

  struct Case {
    const char* name;
    int streams;
    bool h2;
  };
  for (const Case c : {Case{"HTTP/2", 128, true}, Case{"HTTP/2, ten streams", 10, true}, Case{"HTTP/1.1", 128, false}}) {
    SCOPED_TRACE(c.name);
    r42::testing::NginxOptions options;
    options.http_upstream = ledger.address();
    options.http2_max_concurrent_streams = c.streams;
    r42::testing::Nginx nginx(options);
    r42::testing::EnvVar cert("SSL_CERT_FILE", nginx.ca_file().native());
    const int port = c.h2 ? nginx.rest_h2_port() : nginx.rest_h1_port();
    HttpClient client("https://127.0.0.1:" + std::to_string(port) + "/", "wss://x/", test_signer());
    EXPECT_EQ(client.list_accounts({NameOrOwner::by_name("n")}).size(), kCount);
    EXPECT_EQ(nginx.access_log(kCount + 1).size(), kCount + 1);
    if (c.h2) {
      const long per_connection = std::min<long>(c.streams, base::http::MultiClient::kMaxStreams);
      const auto most = static_cast<std::size_t>((base::http::MultiClient::kMaxStreams + per_connection - 1) / per_connection);
      if (most == 1) {
        EXPECT_EQ(nginx.connections(port), 1u);
      } else {
        EXPECT_GT(nginx.connections(port), 1u);
        EXPECT_LE(nginx.connections(port), most);
      }
    } else {
      EXPECT_GT(nginx.connections(port), 1u);
      EXPECT_LE(nginx.connections(port), static_cast<std::size_t>(base::http::MultiClient::kMaxHostConnections));
    }
  }
}

// nginx ends a connection once it has served keepalive_requests requests on it, with a GOAWAY
// whose last stream leaves out the lookups sent on it meanwhile, which it never passes on. They
// go again on new connections, each run's lookups reach the ledger once each, and every run
// ends with the whole listing.
TEST(HttpClientThroughNginx, AListingOutlastsTheRequestsNginxServesOnAConnection) {
  constexpr std::size_t kCount = 300;
  constexpr int kPerConnection = 10;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    FakeLedger ledger(FakeLedger::Interface::Http);
    ListAccountMetadataResponse page;
    for (std::uint64_t i = 0; i < kCount; ++i) page.add_accounts()->set_id(account_bytes(1 + i % 100));
    ledger.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(page)));
    ledger.on(query::GET_INDEXED_ACCOUNT.path, account_answer(std::chrono::milliseconds(5)));
    r42::testing::NginxOptions options;
    options.http_upstream = ledger.address();
    options.keepalive_requests = kPerConnection;
    r42::testing::Nginx nginx(options);
    r42::testing::EnvVar cert("SSL_CERT_FILE", nginx.ca_file().native());
    HttpClient client("https://" + nginx.rest_h2_address() + "/", "wss://x/", test_signer());
    std::size_t listed = 0;
    auto e = error_of([&] { listed = client.list_accounts({NameOrOwner::by_name("n")}).size(); });
    ASSERT_FALSE(e) << e->what();
    EXPECT_EQ(listed, kCount);
    EXPECT_EQ(ledger.calls().size(), kCount + 1);
    EXPECT_GE(nginx.connections(nginx.rest_h2_port()), (kCount + 1) / kPerConnection);
  }
}

// A front over HTTP/2 and TLS that dies under a listing, its connection with all the lookups on
// it gone at once: killed while replies arrive and back on its port a moment later, its
// connections reset while replies arrive, or reset while the client writes its requests. The
// lookups whose connection was lost go again after a back-off, on a new connection, and the
// listing comes whole and in order.
TEST(HttpClientThroughNginx, AListingRidesOutAFrontThatDiesUnderIt) {
  constexpr std::size_t kCount = 300;
  enum class Death { KilledAndBack, ResetUnderReplies, ResetUnderRequests };
  struct Case {
    const char* name;
    Death death;
  };
  const Case cases[] = {
      {"killed while replies arrive, back on its port", Death::KilledAndBack},
      {"reset while replies arrive", Death::ResetUnderReplies},
      {"reset while requests are written", Death::ResetUnderRequests},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLedger ledger(FakeLedger::Interface::Http);
    ListAccountMetadataResponse page;
    for (std::uint64_t i = 0; i < kCount; ++i) page.add_accounts()->set_id(account_bytes(1 + i % 100));
    ledger.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(page)));
    // Each reply's header lines come at once, its body a while after them: a death under the
    // replies finds many of them begun and not yet whole.
    ledger.on(query::GET_INDEXED_ACCOUNT.path, [](const LedgerCall& call) {
      const auto account = indexed(call.payload<transaction::GetAccountRequest>().id());
      Reply reply = Reply::ok(ReplyMessage(account, std::chrono::milliseconds(200)));
      reply.headers_first = true;
      return reply;
    });
    r42::testing::NginxOptions options;
    options.http_upstream = ledger.address();
    r42::testing::Nginx nginx(options);
    r42::testing::EnvVar cert("SSL_CERT_FILE", nginx.ca_file().native());
    std::optional<r42::testing::TcpRelay> front(std::in_place, nginx.rest_h2_port());
    const int port = front->port();
    // The client's bytes of some 170 lookups: past the first hundred, whose replies have begun,
    // with more of the listing's lookups still to write.
    if (c.death == Death::ResetUnderRequests) front->cut_request(45000, r42::testing::TcpRelay::Cut::Reset);
    // The other deaths come once 150 lookups have reached the ledger: those that went last, a
    // hundred at most, are under way, most of their replies begun and none whole.
    std::jthread killer;
    if (c.death != Death::ResetUnderRequests) {
      killer = std::jthread([&] {
        if (!ledger.wait_for_calls(151, std::chrono::seconds(10))) return;
        if (c.death == Death::ResetUnderReplies) {
          front->cut(r42::testing::TcpRelay::Cut::Reset);
          return;
        }
        front.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        front.emplace(nginx.rest_h2_port(), port);
      });
    }
    HttpClient client("https://127.0.0.1:" + std::to_string(port) + "/", "wss://x/", test_signer());
    std::vector<types::Account> accounts;
    auto e = error_of([&] { accounts = client.list_accounts({NameOrOwner::by_name("n")}); });
    if (killer.joinable()) killer.join();
    if (e) {
      ADD_FAILURE() << e->what();
      continue;
    }
    ASSERT_EQ(accounts.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      EXPECT_EQ(accounts[i].id.to_be_string(), account_bytes(1 + i % 100)) << i;
      EXPECT_EQ(accounts[i].balance, 7u) << i;
    }
    // Some lookups went twice: the death met the listing.
    EXPECT_GT(ledger.calls().size(), kCount + 1);
  }
}

// nginx may answer a request that has a body before it reads the body, and then reset the
// stream with NO_ERROR: the reply has come whole, so the exchange succeeded. It comes to that
// most often on a new connection, where the body waits for the server's settings.
TEST(TransportThroughNginx, AWholeReplyBeforeTheBodyWasReadIsTheReply) {
  FakeLedger ledger(FakeLedger::Interface::Http);
  r42::testing::NginxOptions options;
  options.http_upstream = ledger.address();
  options.rest_locations =
      "    location /none/ { return 204; }\n"
      "    location /empty/ { return 200; }\n"
      "    location /text/ { return 200 'answered'; }\n";
  r42::testing::Nginx nginx(options);
  r42::testing::EnvVar cert("SSL_CERT_FILE", nginx.ca_file().native());
  const std::string body(200, 'b');
  struct Case {
    const char* path;
    std::string reply;
  };
  for (const Case& c : {Case{"none/", ""}, Case{"empty/", ""}, Case{"text/", "answered"}}) {
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(c.path + std::to_string(i));
      http::Transport transport("https://" + nginx.rest_h2_address() + "/");
      std::string reply;
      auto e = error_of([&] { reply = (i % 2 == 0 ? transport.post(c.path, body) : transport.get(c.path, body)).wait(); });
      ASSERT_FALSE(e) << e->what();
      EXPECT_EQ(reply, c.reply);
    }
  }
}

// A started query rings its bell with its id as each of its sendings ends, and tells how each
// went on the wire, a failed one too.
TEST(TransportLookups, AQueryRingsItsBellAsEachSendingEnds) {
  FakeLedger ledger(FakeLedger::Interface::Http);
  ledger.on_http("/answered", HttpReply{200, "yes", {}});
  ledger.on_http("/refused", HttpReply{404, "", {}});
  http::Transport transport("http://" + ledger.address() + "/");
  lookups::Bell bell;
  auto rung = [&] { return bell.take(lookups::Clock::now() + std::chrono::seconds(10)); };
  const auto started = lookups::Clock::now();

  auto answered = transport.start_query("answered");
  answered->tell(bell, 7);
  EXPECT_EQ(rung(), std::vector<std::uint64_t>{7});
  EXPECT_EQ(answered->wait(), "yes");
  const lookups::Wire first = answered->wire();
  ASSERT_TRUE(first.sent);
  EXPECT_LE(started, *first.sent);
  EXPECT_LE(*first.sent, first.ended);

  auto refused = transport.start_query("refused");
  refused->tell(bell, 8);
  EXPECT_EQ(rung(), std::vector<std::uint64_t>{8});
  EXPECT_TRUE(error_of([&] { refused->wait(); }));
  ASSERT_TRUE(refused->wire().sent);
  const auto failed_at = refused->wire().ended;
  refused->resend(1);
  EXPECT_EQ(rung(), std::vector<std::uint64_t>{8});
  EXPECT_TRUE(error_of([&] { refused->wait(); }));
  ASSERT_TRUE(refused->wire().sent);
  EXPECT_LE(failed_at, *refused->wire().sent);

  // Dropped while it runs: never rung.
  ledger.on_http("/slow", HttpReply{200, "late", {}, std::chrono::milliseconds(300)});
  transport.start_query("slow")->tell(bell, 9);
  EXPECT_TRUE(bell.take(lookups::Clock::now() + std::chrono::milliseconds(600)).empty());
}

// A query still waiting for a free connection when its start bound passes ends unsent, saying so
// in its text and its wire, and so does each resend after the bound; one withdrawn as it waits
// ends at once, unsent. One on its way tells when it went on the wire, and a withdrawal leaves it
// running.
TEST(TransportLookups, AQueryHeldBackEndsUnsentAtItsStartBoundOrWhenWithdrawn) {
  using Clock = lookups::Clock;
  r42::testing::SilentListener silent(256);  // takes every connection, answers none
  const std::string root = "http://" + silent.address() + "/";
  // A query that its bound failed to end would meet the silent peer's time-outs: the test fails
  // in seconds rather than hanging.
  http::Transport transport(root, http::kMaxReplyBody, {std::chrono::seconds(2), std::chrono::seconds(5)});
  const auto before = Clock::now();
  std::vector<std::unique_ptr<lookups::Pending<std::string>>> on_the_way;
  for (long i = 0; i < base::http::MultiClient::kMaxHostConnections; ++i) {
    on_the_way.push_back(transport.start_query("busy"));
  }
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (!std::all_of(on_the_way.begin(), on_the_way.end(), [](const auto& q) { return q->went().has_value(); })) {
    ASSERT_LT(Clock::now(), give_up) << "the queries never went on the wire";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(before, *on_the_way.front()->went());

  auto held = transport.start_query("held");
  EXPECT_FALSE(held->went());
  held->start_by(Clock::now() + std::chrono::milliseconds(100));
  for (int sending = 0; sending < 2; ++sending) {
    SCOPED_TRACE(sending);
    if (sending > 0) held->resend(1);
    auto e = error_of([&] { held->wait(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()), "error sending request for url (" + root +
                                          "held): the request waited for a free connection until its time to start "
                                          "was up, and never went out");
    EXPECT_EQ(lookup_failure(*e), LookupFailure::Unavailable);
    EXPECT_TRUE(timed_out(*e));
    EXPECT_TRUE(held->wire().held);
    EXPECT_FALSE(held->wire().sent);
  }

  lookups::Bell bell;
  on_the_way.front()->tell(bell, 1);
  on_the_way.front()->withdraw();
  auto withdrawn = transport.start_query("withdrawn");
  withdrawn->withdraw();
  auto e = error_of([&] { withdrawn->wait(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->what()),
            "error sending request for url (" + root + "withdrawn): the request was withdrawn before it went out");
  EXPECT_FALSE(withdrawn->wire().sent);
  EXPECT_FALSE(withdrawn->wire().held);
  EXPECT_TRUE(bell.take(Clock::now()).empty());  // the one on its way runs on
  EXPECT_TRUE(on_the_way.front()->went());
}

// A list whose lookups queue for a connection behind its own lookups, every one answered,
// completes however long the last of them wait: what holds a first sending back is the run's own
// lookups, each under its own bounds, so no room bound ends it. Here the last rounds of 64 wait
// for longer than the rule's room.
TEST(TransportLookups, AListQueuedBehindItsOwnAnsweredLookupsCompletes) {
  constexpr auto kAnswer = std::chrono::milliseconds(400);
  constexpr std::size_t kCount = 256;
  FakeLedger ledger(FakeLedger::Interface::Http);
  ledger.on_http("/q", HttpReply{200, "ok", {}, kAnswer});
  http::Transport transport("http://" + ledger.address() + "/", http::kMaxReplyBody,
                            {std::chrono::seconds(2), std::chrono::seconds(5)});
  const lookups::Rule rule{.room = std::chrono::milliseconds(600)};
  lookups::Run run(rule);
  std::size_t answered = 0;
  const auto start = lookups::Clock::now();
  lookups::in_window<std::string>(
      kCount, lookups::kWindow, [&](std::size_t) { return transport.start_query("q"); },
      [&](const std::string& reply) {
        EXPECT_EQ(reply, "ok");
        ++answered;
      },
      run);
  EXPECT_EQ(answered, kCount);
  // 64 connections carry four rounds of answers: the last round waited longer than the room.
  EXPECT_GT(lookups::Clock::now() - start, rule.room + kAnswer);
}

// --- Peers that cannot be reached, or whose TLS refuses this client ------------------------------

// The program's bounds, shortened; the rule's deadline is below the connect bound, as the
// program's is below its own, so a try that waits for the whole bound is the only one.
constexpr http::RequestBounds kShortBounds{std::chrono::seconds(1), std::chrono::seconds(5)};
constexpr lookups::Rule kShortRule{.deadline = std::chrono::milliseconds(500)};

// A TLS server on 127.0.0.1 that refuses every hand-shake with an alert: it offers only a cipher
// suite that needs a pre-shared key, so no suite is shared (handshake_failure).
class AlertingServer {
 public:
  AlertingServer() : thread_([this] { serve(); }) {}
  ~AlertingServer() {
    stopping_ = true;
    thread_.join();
  }
  std::string address() const { return listener_.address(); }
  int connections() const { return connections_; }

 private:
  void serve() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, "PSK-AES128-CBC-SHA");
    while (!stopping_) {
      const int fd = listener_.take();
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      ++connections_;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      const timeval patience{5, 0};  // a client that never speaks holds the server this long at most
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, fd);
      SSL_accept(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
    SSL_CTX_free(context);
  }

  r42::testing::SilentListener listener_{16};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;  // last: it uses the members above
};

// A peer that drops connection attempts, or that takes the connection and never speaks TLS,
// holds a try for the whole connect bound; it is one try, its error says so, and it may go again
// later. A server whose certificate does not chain to the trusted roots, or whose TLS refuses the
// client with an alert, fails the query at once for good after one hand-shake.
TEST(HttpClientTls, UnreachedOrRefusingPeersFailAQueryAfterOneTry) {
  enum class Peer { DropsConnections, NeverSpeaksTls, UntrustedCertificate, RefusesHandshake };
  struct Case {
    const char* name;
    Peer peer;
    const char* error;  // a pattern of the error's text
    int code;           // libcurl's
    LookupFailure failure;
  };
  const Case cases[] = {
      {"dropping connections", Peer::DropsConnections, "after ([0-9]+) ms: Timeout was reached",
       CURLE_OPERATION_TIMEDOUT, LookupFailure::Unavailable},
      {"never speaking TLS", Peer::NeverSpeaksTls, "SSL connection timeout", CURLE_OPERATION_TIMEDOUT,
       LookupFailure::Unavailable},
      {"certificate not trusted", Peer::UntrustedCertificate,
       "SSL certificate problem: unable to get local issuer certificate", CURLE_PEER_FAILED_VERIFICATION,
       LookupFailure::Final},
      {"hand-shake refused", Peer::RefusesHandshake, "error:0A000410:SSL routines::sslv3 alert handshake failure",
       CURLE_SSL_CONNECT_ERROR, LookupFailure::Final},
  };
  r42::testing::ScratchDir dir;
  const auto trusted = r42::testing::TlsIdentity::create_with_ca(dir.path());
  r42::testing::EnvVar roots("SSL_CERT_FILE", trusted.ca_file.native());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<r42::testing::FullListener> full;
    std::optional<r42::testing::SilentListener> silent;
    std::optional<r42::testing::RefusingServer> untrusted;
    std::optional<AlertingServer> alerting;
    std::string address;
    switch (c.peer) {
      case Peer::DropsConnections: address = full.emplace().address(); break;
      case Peer::NeverSpeaksTls: address = silent.emplace(64).address(); break;
      case Peer::UntrustedCertificate: address = untrusted.emplace().address(); break;
      case Peer::RefusesHandshake: address = alerting.emplace().address(); break;
    }
    http::Transport transport("https://" + address + "/", http::kMaxReplyBody, kShortBounds);
    lookups::Run run(kShortRule);
    const auto start = std::chrono::steady_clock::now();
    auto e = error_of([&] { lookups::Lookup<std::string>(run, transport.start_query("q")).wait(); });
    const auto wall = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::Request);
    const std::string text = e->what();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex(c.error))) << text;
    ASSERT_TRUE(e->cause<HttpError>());
    EXPECT_EQ(e->cause<HttpError>()->transport_code(), c.code);
    EXPECT_EQ(lookup_failure(*e), c.failure);
    EXPECT_LE(wall, kShortBounds.connect + std::chrono::seconds(5)) << "hang guard";
    if (c.failure == LookupFailure::Unavailable) {
      EXPECT_GE(wall, kShortBounds.connect - std::chrono::milliseconds(20));
      if (found.size() > 1) {
        EXPECT_GE(wall, std::chrono::milliseconds(std::stol(found[1].str())));
      }
    }
    switch (c.peer) {
      case Peer::DropsConnections: break;  // the attempts never reach the listener
      case Peer::NeverSpeaksTls: {
        std::size_t connections = 0;
        for (int fd; (fd = silent->take()) >= 0; ++connections) ::close(fd);
        EXPECT_EQ(connections, 1u);
        break;
      }
      case Peer::UntrustedCertificate:
        EXPECT_EQ(untrusted->connections(), 1u);
        EXPECT_EQ(untrusted->requests(), 0u);
        break;
      case Peer::RefusesHandshake: EXPECT_EQ(alerting->connections(), 1); break;
    }
  }
}

// The Location is the server's text: its control characters are shown escaped.
TEST(RefusedRedirect, TheLocationIsShownWithItsControlsEscaped) {
  EXPECT_EQ(unfollowed_redirect(301, "https://a.example/\x1b[2J\r\n"),
            "redirects are not followed (301 Moved Permanently, to https://a.example/\\u{1b}[2J\\r\\n)");
}

}  // namespace
}  // namespace r42::sdk
