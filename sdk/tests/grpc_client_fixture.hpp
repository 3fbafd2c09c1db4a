// The shared set-up of the gRPC ledger client tests: a client against a fresh fake ledger.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "r42/sdk/grpc_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::sdk::grpc_testing {

inline signing::DynSignerWrapper test_signer() {
  return signing::DynSignerWrapper(
      std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt)));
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
