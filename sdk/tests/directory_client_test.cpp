// The directory service client against the fake ledger, which serves the directory service at
// the same address: every method's path and request bytes, the interceptor's metadata, and the
// statuses that end a call.
#include "r42/sdk/directory_client.hpp"

#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include "r42/sdk/grpc/endpoint.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "grpc_client_fixture.hpp"

namespace r42::sdk {
namespace {

using r42::testing::FakeLedger;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using grpc_testing::status_thrown;

// Each test gets its own fake ledger, and every client in the test talks to it over plaintext.
class DirectoryClientTest : public ::testing::Test {
 protected:
  // Every call makes a new channel to the fake's address, so clients in the same test do not share
  // a channel.
  std::shared_ptr<grpc::Channel> channel() { return rpc::make_channel(rpc::Endpoint::plaintext(ledger_.address())); }

  FakeLedger ledger_;
};

// on() sets the reply for a path, and calls() returns every call received in order, with its path
// and raw request bytes.
TEST_F(DirectoryClientTest, EachMethodSendsItsRequestAsItIsToItsPath) {
  r42::directory::ListLedgersResponse ledgers;
  ledgers.add_ledgers()->set_operator_("o1");
  ledgers.add_ledgers()->set_url("u2");
  r42::directory::SearchAliasesResponse aliases;
  aliases.add_aliases()->set_handle("h");
  aliases.set_next_page_token("n");
  r42::directory::ObjectUrlResponse url;
  url.set_presigned_url("p");
  const std::string base = "/r42.directory.DirectoryService/";
  ledger_.on(base + "CreateLedger", Reply::ok(ReplyMessage(google::protobuf::Empty())));
  ledger_.on(base + "ListLedgers", Reply::ok(ReplyMessage(ledgers)));
  ledger_.on(base + "CreateAlias", Reply::ok(ReplyMessage(google::protobuf::Empty())));
  ledger_.on(base + "SearchAliases", Reply::ok(ReplyMessage(aliases)));
  ledger_.on(base + "CreateObjectUrl", Reply::ok(ReplyMessage(url)));
  ledger_.on(base + "GetObjectUrl", Reply::ok(ReplyMessage(url)));

  DirectoryServiceClient client(channel());
  r42::directory::Ledger ledger;
  ledger.set_operator_("o");
  ledger.set_url("u");
  client.create_ledger(ledger);
  EXPECT_EQ(client.list_ledgers().ledgers_size(), 2);
  r42::directory::Alias alias;
  alias.set_handle("h");
  alias.set_alias_type(r42::directory::Alias::PHONE);
  client.create_alias(alias);
  r42::directory::SearchAliasesRequest search;
  search.set_handle_prefix("ab");
  search.set_page_size(20);
  EXPECT_EQ(client.search_aliases(search).next_page_token(), "n");
  EXPECT_EQ(client.create_object_url().presigned_url(), "p");
  r42::directory::GetObjectUrlRequest get;
  get.set_object_id("x");
  EXPECT_EQ(client.get_object_url(get).presigned_url(), "p");

  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 6u);
  // ListLedgers and CreateObjectUrl take no argument and send an empty message, which encodes to
  // zero bytes. The SearchAliases literal is split after \x02 so that the hex escape does not
  // swallow the "ab" that follows.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CreateLedger", std::string("\x0a\x01o\x12\x01u", 6)},
      {"ListLedgers", ""},
      {"CreateAlias", std::string("\x0a\x01h\x50\x02", 5)},
      {"SearchAliases", std::string("\x0a\x02" "ab\x10\x14", 6)},
      {"CreateObjectUrl", ""},
      {"GetObjectUrl", std::string("\x0a\x01x", 3)},
  };
  // The order of calls must match the order of the client calls above, since calls are compared by
  // index.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls[i].path, base + expected[i].first);
    EXPECT_EQ(calls[i].request, expected[i].second) << expected[i].first;
    EXPECT_EQ(calls[i].request_error, "") << expected[i].first;
    // A client without an interceptor adds no metadata of its own.
    EXPECT_EQ(calls[i].header_count("authorization"), 0u) << expected[i].first;
  }
}

// The interceptor runs once per call and may add metadata. The two calls show it is not run once
// per client, and a header count of 1 shows nothing is added twice.
TEST_F(DirectoryClientTest, TheInterceptorRunsBeforeEveryCall) {
  ledger_.on("/r42.directory.DirectoryService/ListLedgers", Reply::ok(ReplyMessage(google::protobuf::Empty())));
  int runs = 0;
  // The lambda holds a reference to runs, which must outlive the client's calls.
  DirectoryServiceClient client(channel(), [&runs](Metadata& metadata) {
    ++runs;
    metadata.emplace_back("authorization", "Bearer t");
  });
  client.list_ledgers();
  client.list_ledgers();
  EXPECT_EQ(runs, 2);
  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.header("authorization"), "Bearer t");
    EXPECT_EQ(call.header_count("authorization"), 1u);
  }
}

// The same path is given a different reply before each call, so each status is checked in turn on
// one client.
TEST_F(DirectoryClientTest, StatusesEndTheCallUnchanged) {
  const std::string path = "/r42.directory.DirectoryService/CreateObjectUrl";
  DirectoryServiceClient client(channel());

  // A successful reply without any message.
  ledger_.on(path, Reply{});
  // A successful status with no message is turned into Internal with "Missing response message.".
  auto missing = status_thrown([&] { client.create_object_url(); });
  EXPECT_EQ(missing.code(), StatusCode::Internal);
  EXPECT_EQ(missing.message(), "Missing response message.");

  ledger_.on(path, Reply::error(grpc::StatusCode::UNAUTHENTICATED, "token expired"));
  auto refused = status_thrown([&] { client.create_object_url(); });
  // A status sent by the server reaches the caller with its code and message unchanged.
  EXPECT_EQ(refused.code(), StatusCode::Unauthenticated);
  EXPECT_EQ(refused.message(), "token expired");

  // A reply that is no ObjectUrlResponse.
  ledger_.on(path, Reply::ok(ReplyMessage(std::string("\x0a\x05x", 3))));
  // A reply that cannot be parsed as ObjectUrlResponse is also reported as Internal.
  EXPECT_EQ(status_thrown([&] { client.create_object_url(); }).code(), StatusCode::Internal);
}

}  // namespace
}  // namespace r42::sdk
