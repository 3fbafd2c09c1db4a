// Query requests and replies, and the method table of the ledger and directory services.
#include "r42/protos/services.hpp"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "directory/api.pb.h"
#include "msg_test_util.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::protos::testing;
namespace tx = r42::sdk::transaction;
namespace sdk = r42::sdk;
namespace services = r42::protos::services;

TEST(QueryRequests, Encoding) {
  // A 16-byte id with every byte 0x01, used for each id field below.
  const std::string id(16, '\x01');
  const std::string id_hex = to_spaced_hex(id);

  tx::GetTransferRequest get_transfer;
  EXPECT_EQ(hex(get_transfer), "");
  get_transfer.set_tx_id(5);
  EXPECT_EQ(hex(get_transfer), "08 05");

  tx::GetAccountRequest get_account;
  EXPECT_EQ(hex(get_account), "");
  get_account.set_id(id);
  EXPECT_EQ(hex(get_account), "0a 10 " + id_hex);

  sdk::ListBanksRequest banks;
  banks.mutable_page()->set_limit(20);
  // page is a submessage holding limit 20, written as the byte 0x14.
  EXPECT_EQ(hex(banks), "0a 02 08 14");

  sdk::ListRolesRequest roles;
  roles.set_name("");
  // name is a member of the filter one-of, so setting it to the empty string still writes it with
  // length zero.
  EXPECT_EQ(hex(roles), "0a 00");
  // clear_filter removes name, which leaves only page under field 4.
  roles.clear_filter();
  roles.mutable_page()->set_limit(20);
  EXPECT_EQ(hex(roles), "22 02 08 14");

  tx::ListTransferRequest transfers;
  transfers.set_account_id(id);
  transfers.set_limit(20);
  transfers.set_max_tx_id(UINT64_MAX);
  // UINT64_MAX needs the full ten varint bytes.
  EXPECT_EQ(hex(transfers), "0a 10 " + id_hex + " 20 14 38 ff ff ff ff ff ff ff ff ff 01");
  transfers.set_include_child_accounts(true);
  // include_child_accounts is written before max_tx_id, following field-number order.
  EXPECT_EQ(hex(transfers), "0a 10 " + id_hex + " 20 14 28 01 38 ff ff ff ff ff ff ff ff ff 01");

  sdk::ObserveAccountsRequest observe;
  observe.mutable_starting_from();
  // A present but empty starting_from is written with length zero.
  EXPECT_EQ(hex(observe), "0a 00");
  observe.clear_starting_from();
  observe.add_involved_accounts("");
  // After starting_from is cleared, the one empty element of involved_accounts is still written.
  EXPECT_EQ(hex(observe), "12 00");
}

TEST(QueryReplies, Decoding) {
  // owner and name replace each other, so only the later name is re-encoded. A failure inside a
  // one-of member is reported under the one-of's name, filter.
  run({
      {"owner then name: the name", reencode<sdk::ListAccountSetsRequest>, "0a 01 07 12 01 61",
       "12 01 61"},
      {"a page limit keeps the low 32 bits", reencode<sdk::Page>, "08 81 80 80 80 10", "08 01"},
      {"a one-of member names the one-of", reencode<sdk::ListRolesRequest>, "0a 01 ff",
       decode_error("ListRolesRequest.filter: invalid string value: data is not UTF-8 encoded")},
      {"the page of a next request", reencode<sdk::ListAccountSetsResponse>, "12 04 22 02 10 00",
       decode_error("Page.last_id: ListAccountSetsRequest.page: "
                    "ListAccountSetsResponse.next_request: invalid wire type: Varint (expected "
                    "LengthDelimited)")},
      {"an empty chain info", reencode<sdk::ChainInfo>, "", ""},
  });

  // The reply holds two roles in input order, and a next_request whose filter is an empty name and
  // whose page limit is 5.
  auto reply = r42::protos::decode<sdk::ListRolesResponse>(
      from_hex("0a 03 1a 01 61 0a 03 1a 01 62 12 06 0a 00 22 02 08 05"));
  ASSERT_EQ(reply.roles_size(), 2);
  EXPECT_EQ(reply.roles(0).name(), "a");
  EXPECT_EQ(reply.roles(1).name(), "b");
  ASSERT_TRUE(reply.has_next_request());
  EXPECT_EQ(reply.next_request().filter_case(), sdk::ListRolesRequest::kName);
  EXPECT_EQ(reply.next_request().page().limit(), 5u);
}

// The table agrees with the carried schema: every RPC, in order, with its types and kind.
template <std::size_t N>
void matches_schema(const std::array<services::Method, N>& table, std::string_view service) {
  // The service is looked up in the generated pool, so its descriptors must be registered first.
  // The table must list the methods in the schema's own order.
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* descriptor = pool->FindServiceByName(std::string(service));
  ASSERT_NE(descriptor, nullptr) << service;
  ASSERT_EQ(static_cast<std::size_t>(descriptor->method_count()), N) << service;
  for (std::size_t i = 0; i < N; ++i) {
    const auto& m = table[i];
    const auto* method = descriptor->method(static_cast<int>(i));
    SCOPED_TRACE(method->full_name());
    EXPECT_EQ(m.service, service);
    EXPECT_EQ(m.name, method->name());
    // The RPC path is "/", the full service name, "/", then the method name.
    EXPECT_EQ(m.path, "/" + method->service()->full_name() + "/" + method->name());
    EXPECT_EQ(m.request, method->input_type()->full_name());
    EXPECT_EQ(m.reply, method->output_type()->full_name());
    // No method streams its requests, and the table's ServerStreaming kind must match whether the
    // server streams.
    EXPECT_FALSE(method->client_streaming());
    EXPECT_EQ(m.kind == services::Kind::ServerStreaming, method->server_streaming());
    // Requests that are envelopes carry a signed payload; the others are sent as they are.
    bool envelope = method->input_type()->full_name() == "r42.sdk.RequestEnvelope" ||
                    method->input_type()->full_name() == "r42.sdk.BulkTransactions";
    EXPECT_EQ(m.is_signed(), envelope);
    if (m.is_signed()) {
      // A signed method's payload must name a message type known to the pool.
      EXPECT_NE(pool->FindMessageTypeByName(std::string(m.payload)), nullptr);
    }
  }
}

TEST(Services, MatchTheSchema) {
  // Make sure the generated files are linked in and registered.
  (void)sdk::RequestEnvelope::descriptor();
  (void)r42::directory::Ledger::descriptor();
  // Each table is checked against its service for method count, order, names, types and kind.
  matches_schema(services::TX_METHODS, services::TX_SERVICE);
  matches_schema(services::QUERY_METHODS, services::QUERY_SERVICE);
  matches_schema(services::DIRECTORY_METHODS, services::DIRECTORY_SERVICE);
  EXPECT_EQ(services::query::GET_INDEXED_ACCOUNT.path,
            "/r42.sdk.R42QueryService/GetIndexedAccount");
  EXPECT_EQ(services::tx::CREATE_TRANSACTION.path, "/r42.sdk.R42TxService/CreateTransaction");
  EXPECT_EQ(services::directory::GET_OBJECT_URL.path,
            "/r42.directory.DirectoryService/GetObjectUrl");
  // These two query methods take plain requests, so they are not signed.
  EXPECT_FALSE(services::query::GET_CHAIN_INFO.is_signed());
  EXPECT_FALSE(services::query::GET_OFFLINE_KEY.is_signed());
  // For OBSERVE_METRICS the payload type differs from the reply type.
  EXPECT_EQ(services::query::OBSERVE_METRICS.payload, "r42.sdk.ObserveAccountsRequest");
  EXPECT_EQ(services::query::OBSERVE_METRICS.reply, "r42.sdk.TransactionMetrics");
}

}  // namespace
