// The shared set-up of the gRPC ledger client tests: a client against a fresh fake ledger.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "r42/protos/services.hpp"
#include "r42/sdk/grpc_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/scratch_dir.hpp"

// The client's tests live in this namespace, and so share these names.
namespace r42::sdk::grpc_testing {

namespace query = protos::services::query;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using Name = builders::NameFilter;
using NameOrOwner = builders::NameOrOwnerFilter;
using TransferFilter = builders::TxnFilter<builders::TransferFilter>;
using ActionsFilter = builders::TxnFilter<builders::ActionsFilter>;
using namespace std::string_literals;

inline signing::DynSignerWrapper test_signer() {
  return signing::DynSignerWrapper(
      std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt)));
}

// The 16 wire bytes of the root account `root`.
inline std::string account_bytes(std::uint64_t root) { return types::AccountId::from_root(root).to_be_string(); }

// The varint of the largest transaction id.
inline const std::string kMaxVarint("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);

// A call expected to send exactly one signed request: to `path`, with `payload` as the signed
// payload.
struct PayloadCase {
  std::string name;
  std::function<void()> call;
  std::string path;
  std::string payload;
};

// Runs each case on its own and checks the one call the fake received.
inline void expect_payloads(r42::testing::FakeLedger& ledger, std::initializer_list<PayloadCase> cases) {
  for (const auto& k : cases) {
    ledger.clear_calls();
    k.call();
    auto calls = ledger.calls();
    ASSERT_EQ(calls.size(), 1u) << k.name;
    EXPECT_EQ(calls[0].path, k.path) << k.name;
    EXPECT_EQ(calls[0].signature_verified, true) << k.name;
    EXPECT_EQ(calls[0].envelope().payload(), k.payload) << k.name;
  }
}

// The R42Error that `f` throws.
template <class F>
std::optional<R42Error> error_of(F&& f) {
  try {
    f();
  } catch (const R42Error& e) {
    return e;
  }
  return std::nullopt;
}

// The status of the R42Error that `f` throws.
template <class F>
RpcStatus status_thrown(F&& f) {
  try {
    f();
  } catch (const R42Error& e) {
    if (const auto* status = e.cause<RpcStatus>()) return *status;
    ADD_FAILURE() << "not a status: " << e.debug().compact();
    return RpcStatus(StatusCode::Ok, "");
  }
  ADD_FAILURE() << "nothing thrown";
  return RpcStatus(StatusCode::Ok, "");
}

// Each test runs in a fresh working directory (without config.toml, so that no call waits for
// a token task) against its own fake ledger.
class GrpcClientTest : public ::testing::Test {
 protected:
  GrpcClientTest() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~GrpcClientTest() override { std::filesystem::current_path(previous_); }

  std::unique_ptr<GrpcClient> client(std::optional<signing::DynSignerWrapper> signer = test_signer()) {
    return GrpcClient::new_with_access_token(rpc::Endpoint::plaintext(ledger_.address()), std::move(signer),
                                             std::nullopt);
  }

  r42::testing::ScratchDir dir_;
  std::filesystem::path previous_;
  r42::testing::FakeLedger ledger_;
};

}  // namespace r42::sdk::grpc_testing
