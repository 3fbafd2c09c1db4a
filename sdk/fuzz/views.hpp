// What the reply fuzz targets share: the re-encoding check of a decoded message, the printing
// of a converted view as the command line prints it, and seed messages.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/output/value.hpp"
#include "sdk/api.pb.h"

namespace r42::sdk::fuzz {

[[noreturn]] inline void broken(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// A decoded message re-encodes canonically: its encoding decodes back to a message of the same
// encoding.
template <class M>
void check_canonical(const char* target, const M& message) {
  std::string bytes = protos::encode_to_vec(message);
  M again;
  try {
    again = protos::decode<M>(bytes);
  } catch (const protos::DecodeError&) {
    broken(target, "a canonical encoding does not decode");
  }
  if (protos::encode_to_vec(again) != bytes) broken(target, "the encoding is not stable");
}

template <class V>
concept Printable = output::Record<V> || output::SelfWriting<V>;

// Prints a view in every format, or has the writer refuse it; shows its debug form, if it has one.
template <class V>
void show(const V& view) {
  if constexpr (Printable<V>) {
    for (auto format : {output::Format::Json, output::Format::Yaml, output::Format::Raw, output::Format::Csv}) {
      output::StringSink sink;
      try {
        output::write_item(sink, format, [&](output::Serializer& s) { output::write(s, view); });
      } catch (const output::PrintError&) {
      }
    }
  }
  if constexpr (requires { view.debug(); }) (void)view.debug().compact();
}

// Valid account ids: [1, 2] and [1, 2, 3; 4].
inline const std::string kIssuance("\x01\x80\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02", 16);
inline const std::string kLeaf("\x01\x80\x00\x02\x80\x00\x03\x00\x00\x00\x00\x04\x00\x00\x00\x05", 16);

// Finalized transactions of each kind the views sort: a transfer, an account write, an action.
inline FinalizedTransactions transactions() {
  FinalizedTransactions batch;
  auto finalized = [&](auto fill) {
    auto& m = *batch.add_transactions();
    m.mutable_request()->set_context_id("\x0a\xff");
    fill(*m.mutable_request()->mutable_data());
    m.mutable_response()->set_tx_id(9);
    m.mutable_response()->set_timestamp(1700000000123456);
    return &m;
  };
  finalized([](transaction::TransactionData& d) {
    auto& step = *d.mutable_transfer()->add_transfer_steps();
    step.set_from_account_id(kIssuance);
    step.set_to_account_id(kLeaf);
    step.set_amount(10);
  });
  finalized([](transaction::TransactionData& d) { d.mutable_create_ledger_account(); })
      ->mutable_response()
      ->set_account_created(kIssuance);
  finalized([](transaction::TransactionData& d) {
    d.mutable_set_freeze_state()->set_account_id(kLeaf);
    d.mutable_set_freeze_state()->set_frozen(true);
  });
  finalized([](transaction::TransactionData& d) {
    auto& invoke = *d.mutable_invoke_action();
    invoke.set_name("pay");
    invoke.set_from_account(kIssuance);
    invoke.mutable_target()->mutable_any_account();
  });
  return batch;
}

}  // namespace r42::sdk::fuzz
