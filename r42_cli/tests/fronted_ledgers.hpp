// The fake ledger behind nginx for the end-to-end tests of long lists: a script that lists many
// accounts or transfers, and the fake run twice from it (gRPC, and REST with --http) with nginx
// in front of both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42/testing/nginx.hpp"
#include "r42_process.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::testing {

// The fake ledger's script of a listing of `count` accounts whose every lookup answers the same
// account, after `delays_ms` in turn (the first again after the last; none: at once); the listing
// is written into r42's folder.
inline std::string listing_script(R42& r42, std::size_t count, const std::vector<int>& delays_ms) {
  r42::sdk::ListAccountMetadataResponse listing;
  for (std::size_t i = 1; i <= count; ++i) {
    listing.add_accounts()->set_id(r42::sdk::types::AccountId::from_root(1).new_leaf(i).to_be_string());
  }
  r42.file("listing.bin", listing.SerializeAsString());
  const std::string account = r42::sdk::types::hex_encode(indexed_account().SerializeAsString());
  std::string lookup = R"("hex": ")" + account + '"';
  if (!delays_ms.empty()) {
    std::string waits;
    for (int ms : delays_ms) waits += (waits.empty() ? "" : ", ") + std::to_string(ms);
    lookup += R"(, "delay_ms": )" + (delays_ms.size() == 1 ? waits : "[" + waits + "]");
  }
  return R"({"ListAccountMetadata": {"file": "listing.bin"}, "GetIndexedAccount": {)" + lookup + "}}";
}

// The same with every lookup answered after `delay_ms` when one is given.
inline std::string listing_script(R42& r42, std::size_t count, std::optional<int> delay_ms = std::nullopt) {
  return listing_script(r42, count, delay_ms ? std::vector<int>{*delay_ms} : std::vector<int>{});
}

// The fake ledger's script of a page of `count` one-step transfers whose every account lookup
// answers, after `delay_ms`, an account with a parent, so that `find transfers -e` makes four
// lookups per transfer; the page is written into r42's folder.
inline std::string transfers_script(R42& r42, std::size_t count, int delay_ms) {
  r42::sdk::transaction::FinalizedTransfers page;
  for (std::size_t i = 0; i < count; ++i) {
    auto& transfer = *page.add_transfers();
    transfer.set_tx_id(1000 + i);
    auto& step = *transfer.add_transfer_steps();
    step.set_from_account_id(kAccountBytes);
    step.set_to_account_id(r42::sdk::types::AccountId::from_root(1).new_leaf(6).to_be_string());
    step.set_amount(100 + i);
  }
  r42.file("transfers.bin", page.SerializeAsString());
  r42::sdk::model::AccountInfo info;
  info.set_account_id(kAccountBytes);
  info.set_parent_account_id(r42::sdk::types::AccountId::from_root(1).to_be_string());
  info.set_public_name("Ops");
  const std::string lookup = r42::sdk::types::hex_encode(info.SerializeAsString());
  return R"({"ListTransfers": {"file": "transfers.bin"}, "GetAccountInfo": {"hex": ")" + lookup +
         R"(", "delay_ms": )" + std::to_string(delay_ms) + "}}";
}

// The fake ledger over gRPC and over REST, both run from `script` (written into r42's folder as
// script.json), and nginx with `options` in front of them; r42 trusts nginx's test CA.
struct FrontedLedgers {
  FrontedLedgers(R42& r42, const std::string& script, NginxOptions options)
      : file(written(r42, script)),
        grpc({"--script", file}),
        rest({"--http", "--script", file}),
        nginx(upstreams(std::move(options), grpc, rest)) {
    r42.env("SSL_CERT_FILE", nginx.ca_file().native());
  }

  std::string file;
  FakeLedgerProcess grpc;
  FakeLedgerProcess rest;
  Nginx nginx;

 private:
  static std::string written(R42& r42, const std::string& script) {
    r42.file("script.json", script);
    return (r42.dir() / "script.json").native();
  }
  static NginxOptions upstreams(NginxOptions options, const FakeLedgerProcess& grpc, const FakeLedgerProcess& rest) {
    options.grpc_upstream = grpc.address();
    options.http_upstream = rest.address();
    return options;
  }
};

}  // namespace r42::testing
