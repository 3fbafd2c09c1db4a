#include "r42/signing/signer.hpp"

#include <exception>
#include <utility>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/protos/signature.hpp"
#include "r42/signing/error.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::signing {

namespace tx = r42::sdk::transaction;

namespace {

// The endorsement key also signs ledger requests, so it signs nothing but a true contract: the
// canonical encoding of a list of ledger transfers. Other bytes could be a request in disguise.
void check_transactions(const std::string& transactions) {
  tx::CreateLedgerTransfers transfers;
  try {
    transfers = protos::decode<tx::CreateLedgerTransfers>(transactions);
  } catch (const protos::DecodeError&) {
    std::throw_with_nested(EndorseError::undecodable());
  }
  // Equal length first: the encoding is written only when it can match.
  if (protos::encoded_len(transfers) != transactions.size() || protos::encode_to_vec(transfers) != transactions) {
    throw EndorseError::not_canonical();
  }
}

}  // namespace

tx::Signature Signer::sign_payload(std::string_view payload) const {
  std::string signature = sign(payload);
  tx::Signature out;
  out.set_public_key(std::string(public_key()));
  out.set_signature(std::move(signature));
  out.set_algorithm(static_cast<tx::Signature::Algorithm>(algorithm()));
  return out;
}

bool Signer::endorse(r42::sdk::metadata::Contract& contract, std::string ledger_id) const {
  const std::string_view key = public_key();
  bool endorsed = false;
  // Every endorsement that bears our key must verify: a contract that carries a forged or
  // damaged one in our name is refused rather than passed on as endorsed.
  for (const auto& endorsement : contract.endorsements()) {
    if (!endorsement.has_signature() || endorsement.signature().public_key() != key) continue;
    if (!protos::verify(endorsement.signature(), contract.transactions())) {
      throw EndorseError::invalid_endorsement(endorsement.ledger_id());
    }
    endorsed = true;
  }
  if (endorsed) return false;

  check_transactions(contract.transactions());
  tx::Signature signature = sign_payload(contract.transactions());
  auto* endorsement = contract.add_endorsements();
  endorsement->set_ledger_id(std::move(ledger_id));
  *endorsement->mutable_signature() = std::move(signature);
  return true;
}

bool verify_signature(std::int32_t algorithm, std::string_view public_key, std::string_view msg,
                      std::string_view signature) {
  tx::Signature s;
  s.set_public_key(std::string(public_key));
  s.set_signature(std::string(signature));
  s.set_algorithm(static_cast<tx::Signature::Algorithm>(algorithm));
  return protos::verify(s, msg).has_value();
}

}  // namespace r42::signing
