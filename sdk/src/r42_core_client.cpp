#include "r42/sdk/r42_core_client.hpp"

#include <array>
#include <cstring>
#include <list>
#include <utility>

#include <openssl/rand.h>


namespace r42::sdk {

namespace {

// A fresh nonce for every transaction, uniform over all 64-bit values. The ledger refuses a
// nonce it has seen (replay protection), so it comes from OpenSSL's generator, which keeps its
// state per thread and is seeded from the operating system, independently in every process.
std::uint64_t draw_nonce() {
  std::array<unsigned char, sizeof(std::uint64_t)> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    R42Error::raise(R42Error(signing::SigningError::internal()));
  }
  std::uint64_t nonce;
  std::memcpy(&nonce, bytes.data(), sizeof nonce);
  return nonce;
}

// The account id of a write request: the 16 big-endian bytes.
std::string id_bytes(const types::AccountId& id) { return id.to_be_string(); }

}  // namespace

std::uint64_t transaction_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch());
  if (since_epoch < nanoseconds::zero()) R42Error::raise(R42Error(SystemTimeError(-since_epoch)));
  const auto nanos = static_cast<std::uint64_t>(since_epoch.count());
  const std::uint64_t secs = nanos / 1'000'000'000;
  const std::uint64_t subsec_nanos = nanos % 1'000'000'000;
  return secs * 1'000'000 + subsec_nanos / 1'000;
}

// ---------------------------------------------------------------------------------------------
// Signing and submission

SignedTransaction R42CoreClient::signed_transaction(transaction::TransactionData data, std::string context_id) const {
  transaction::TransactionRequestPayload payload;
  payload.set_timestamp(transaction_timestamp(std::chrono::system_clock::now()));
  payload.set_nonce(draw_nonce());
  payload.set_context_id(std::move(context_id));
  *payload.mutable_data() = std::move(data);

  const Signer signer = this->signer();
  try {
    return signer.sign_request(std::move(payload));
  } catch (const signing::SigningError& e) {
    R42Error::raise(R42Error(e));
  }
}

transaction::TransactionResponse R42CoreClient::submit(transaction::TransactionData data,
                                                       std::string context_id) const {
  RequestEnvelope envelope = signed_transaction(std::move(data), std::move(context_id)).into_envelope();
  return create_transaction(std::move(envelope));
}

// ---------------------------------------------------------------------------------------------
// The ready-made writes

std::uint64_t R42CoreClient::transfer(transaction::CreateTransfer transfer, std::string context_id) const {
  return submit(into_transaction_data(std::move(transfer)), std::move(context_id)).tx_id();
}

types::AccountId R42CoreClient::create_account(transaction::CreateLedgerAccount account, std::string context_id) const {
  const auto response = submit(into_transaction_data(std::move(account)), std::move(context_id));
  try {
    return types::AccountId::from_be_bytes(response.account_created());
  } catch (const types::AccountIdError& e) {
    R42Error::raise(R42Error(e));
  }
}

std::uint64_t R42CoreClient::initiate_transfer(transaction::CreateTransfer transfer, std::string context_id) const {
  transaction::TransactionData data;
  *data.mutable_initiate_transfer() = std::move(transfer);
  return submit(std::move(data), std::move(context_id)).tx_id();
}

std::uint64_t R42CoreClient::commit_transfer(std::uint64_t pending_tx_id, bool accept, std::string context_id) const {
  transaction::TransactionData data;
  auto& commit = *data.mutable_commit_transfer();
  commit.set_pending_tx_id(pending_tx_id);
  commit.set_new_state(accept ? transaction::CommitTransfer::ACCEPTED : transaction::CommitTransfer::REJECTED);
  return submit(std::move(data), std::move(context_id)).tx_id();
}

std::uint64_t R42CoreClient::freeze_account(types::AccountId account, bool frozen, std::string context_id) const {
  transaction::TransactionData data;
  auto& freeze = *data.mutable_set_freeze_state();
  freeze.set_account_id(id_bytes(account));
  freeze.set_frozen(frozen);
  return submit(std::move(data), std::move(context_id)).tx_id();
}

std::uint64_t R42CoreClient::set_account_limit(types::AccountId account, std::uint64_t balance_limit,
                                               std::string context_id) const {
  transaction::TransactionData data;
  auto& limit = *data.mutable_set_balance_limit();
  limit.set_account_id(id_bytes(account));
  limit.set_balance_limit(balance_limit);
  return submit(std::move(data), std::move(context_id)).tx_id();
}

std::uint64_t R42CoreClient::set_account_instrument(types::AccountId account, std::string code,
                                                    std::uint32_t decimal_places,
                                                    std::optional<std::string> description,
                                                    std::string context_id) const {
  transaction::TransactionData data;
  auto& instrument = *data.mutable_set_instrument();
  instrument.set_account_id(id_bytes(account));
  instrument.set_code(std::move(code));
  instrument.set_decimal_places(decimal_places);
  instrument.set_description(std::move(description).value_or(std::string()));
  return submit(std::move(data), std::move(context_id)).tx_id();
}

std::uint64_t R42CoreClient::action(transaction::InvokeAction action, std::string context_id) const {
  return submit(into_transaction_data(std::move(action)), std::move(context_id)).tx_id();
}

std::uint64_t R42CoreClient::documents(DocumentOperations operations, std::string context_id) const {
  return submit(into_transaction_data(std::move(operations)), std::move(context_id)).tx_id();
}

TokenIssue R42CoreClient::create_token(types::AccountId account, std::uint64_t value,
                                       std::optional<std::string> address, std::string context_id) const {
  // The signer is asked for first, so that a client without one fails before anything else;
  // this handle is released before signing takes its own.
  {
    const Signer signer = this->signer();
    if (!address) address.emplace(signer.public_key());
  }
  transaction::TransactionData data;
  auto& token = *data.mutable_create_token();
  token.set_address(std::move(*address));
  token.set_account_id(id_bytes(account));
  token.set_value(value);
  auto response = submit(std::move(data), std::move(context_id));
  TokenIssue issue{response.tx_id(), std::nullopt};
  if (response.has_token()) issue.token = std::move(*response.mutable_token());
  return issue;
}

std::uint64_t R42CoreClient::redeem_token(transaction::RedeemableToken token, types::AccountId account,
                                          std::string context_id) const {
  transaction::TransactionData data;
  auto& redeem = *data.mutable_redeem_token();
  *redeem.mutable_token() = std::move(token);
  redeem.set_account_id(id_bytes(account));
  return submit(std::move(data), std::move(context_id)).tx_id();
}

// ---------------------------------------------------------------------------------------------
// Transfer enrichment

namespace {

using Lookup = std::function<std::optional<model::AccountInfo>()>;
using BeginLookup = std::function<Lookup(const std::string& id)>;

// One step's enrichment by started lookups: the accounts' lookups start at once, their parents'
// once both have answered.
class StepLookups {
 public:
  StepLookups(const BeginLookup& begin, const transaction::TransferStep& step)
      : begin_(begin), pending_{begin(step.from_account_id()), begin(step.to_account_id())} {}

  // Waits for the phase under way and starts the next; false once both are over.
  bool advance() {
    if (parents_) {
      for (std::size_t i = 0; i < 2; ++i) {
        if (pending_[i]) parent_infos_[i] = pending_[i]();
      }
      return false;
    }
    for (std::size_t i = 0; i < 2; ++i) infos_[i] = pending_[i]();
    for (std::size_t i = 0; i < 2; ++i) {
      const bool parent = infos_[i] && !infos_[i]->parent_account_id().empty();
      pending_[i] = parent ? begin_(infos_[i]->parent_account_id()) : Lookup();
    }
    parents_ = true;
    return true;
  }

  types::EnhancedTransferStep result() && {
    return types::EnhancedTransferStep{
        .from_info = std::move(infos_[0]),
        .from_parent_info = std::move(parent_infos_[0]),
        .to_info = std::move(infos_[1]),
        .to_parent_info = std::move(parent_infos_[1]),
    };
  }

 private:
  const BeginLookup& begin_;
  std::array<Lookup, 2> pending_;
  bool parents_ = false;
  std::array<std::optional<model::AccountInfo>, 2> infos_, parent_infos_;
};

}  // namespace

namespace {

// The default lookup: the blocking call, made when it is waited for (again after a failure).
class CallOnWait final : public lookups::Pending<model::AccountInfo> {
 public:
  CallOnWait(const R42CoreClient& client, transaction::GetAccountRequest request)
      : client_(client), request_(std::move(request)) {}
  model::AccountInfo wait() override { return client_.get_raw_account_info(request_); }
  // Nothing runs before the wait: there is nothing to wait for until then.
  bool ready_by(std::chrono::steady_clock::time_point) override { return true; }
  void resend() override {}

 private:
  const R42CoreClient& client_;
  transaction::GetAccountRequest request_;
};

}  // namespace

R42CoreClient::StartedLookup R42CoreClient::start_lookup(transaction::GetAccountRequest request) const {
  return std::make_unique<CallOnWait>(*this, std::move(request));
}

std::function<std::optional<model::AccountInfo>()> R42CoreClient::begin_look_up(lookups::Run& run,
                                                                                const std::string& id) const {
  // An account the ledger does not show (or cannot be asked about) stays without details; what
  // that means is for the conversion of the enriched transfer to decide.
  transaction::GetAccountRequest request;
  request.set_id(id);
  std::shared_ptr<lookups::Lookup<model::AccountInfo>> lookup;
  try {
    lookup = std::make_shared<lookups::Lookup<model::AccountInfo>>(run, start_lookup(std::move(request)));
  } catch (const R42Error&) {
    return [] { return std::nullopt; };
  }
  return [lookup = std::move(lookup)]() -> std::optional<model::AccountInfo> {
    try {
      return lookup->wait();
    } catch (const R42Error&) {
      return std::nullopt;
    }
  };
}

types::EnhancedTransferStep R42CoreClient::enhance_step(lookups::Run& run, const transaction::TransferStep& step) const {
  const BeginLookup begin = [this, &run](const std::string& id) { return begin_look_up(run, id); };
  StepLookups lookups(begin, step);
  while (lookups.advance()) {
  }
  return std::move(lookups).result();
}

types::EnhancedTransferStep R42CoreClient::enhance_transfer_step(const transaction::TransferStep& step) const {
  lookups::Run run;
  return enhance_step(run, step);
}

types::EnhancedTransfer R42CoreClient::enhance_transfer(transaction::FinalizedTransfer transfer) const {
  lookups::Run run;
  types::EnhancedTransfer enhanced;
  enhanced.enhanced_steps.reserve(static_cast<std::size_t>(transfer.transfer_steps_size()));
  for (const auto& step : transfer.transfer_steps()) enhanced.enhanced_steps.push_back(enhance_step(run, step));
  enhanced.finalized_transfer = std::move(transfer);
  return enhanced;
}

std::vector<types::EnhancedTransfer> R42CoreClient::enhance_transfers(transaction::FinalizedTransfers transfers) const {
  auto& list = *transfers.mutable_transfers();
  const auto count = static_cast<std::size_t>(list.size());

  // The lookups run by themselves: this thread keeps up to kMaxTransfersInFlight transfers
  // going, waiting for each in turn and starting its next phase or step as soon as it can.
  std::vector<types::EnhancedTransfer> enhanced(count);
  struct Underway {
    std::size_t index;
    int step = 0;
    std::optional<StepLookups> lookups;
  };
  std::list<Underway> underway;
  lookups::Run run;
  const BeginLookup begin = [this, &run](const std::string& id) { return begin_look_up(run, id); };
  // Starts the next step of `u`'s transfer; false when it has none left.
  auto next_step = [&](Underway& u) {
    const auto& steps = enhanced[u.index].finalized_transfer.transfer_steps();
    if (u.step == steps.size()) return false;
    u.lookups.emplace(begin, steps[u.step]);
    return true;
  };
  std::size_t next = 0;
  for (;;) {
    while (underway.size() < kMaxTransfersInFlight && next < count) {
      auto& out = enhanced[next];
      out.finalized_transfer = std::move(list[static_cast<int>(next)]);
      out.enhanced_steps.reserve(static_cast<std::size_t>(out.finalized_transfer.transfer_steps_size()));
      Underway u{next++, 0, std::nullopt};
      if (next_step(u)) underway.push_back(std::move(u));
    }
    if (underway.empty()) break;
    for (auto it = underway.begin(); it != underway.end();) {
      if (it->lookups->advance()) {
        ++it;
        continue;
      }
      enhanced[it->index].enhanced_steps.push_back(std::move(*it->lookups).result());
      ++it->step;
      it = next_step(*it) ? std::next(it) : underway.erase(it);
    }
  }
  return enhanced;
}

// ---------------------------------------------------------------------------------------------
// Free forms

transaction::TransactionData into_transaction_data(transaction::CreateTransfer transfer) {
  transaction::TransactionData data;
  *data.mutable_transfer() = std::move(transfer);
  return data;
}

transaction::TransactionData into_transaction_data(transaction::CreateLedgerAccount account) {
  transaction::TransactionData data;
  *data.mutable_create_ledger_account() = std::move(account);
  return data;
}

transaction::TransactionData into_transaction_data(transaction::InvokeAction action) {
  transaction::TransactionData data;
  *data.mutable_invoke_action() = std::move(action);
  return data;
}

transaction::TransactionData into_transaction_data(DocumentOperations operations) {
  transaction::TransactionData data;
  *data.mutable_document_operations() = std::move(operations);
  return data;
}

std::uint64_t transfer(const R42CoreClient& client, builders::Ctx<builders::TransferBuilder> ctx) {
  return client.transfer(std::move(ctx.builder).into_message(), std::move(ctx.context_id));
}

std::uint64_t initiate_transfer(const R42CoreClient& client, builders::Ctx<builders::TransferBuilder> ctx) {
  return client.initiate_transfer(std::move(ctx.builder).into_message(), std::move(ctx.context_id));
}

types::AccountId create_account(const R42CoreClient& client, builders::Ctx<builders::AccountBuilder> ctx) {
  return client.create_account(std::move(ctx.builder).into_message(), std::move(ctx.context_id));
}

std::uint64_t action(const R42CoreClient& client, builders::Ctx<builders::ActionBuilder> ctx) {
  return client.action(std::move(ctx.builder).into_message(), std::move(ctx.context_id));
}

std::uint64_t documents(const R42CoreClient& client, builders::Ctx<builders::DocumentBuilder> ctx) {
  return client.documents(std::move(ctx.builder).into_message(), std::move(ctx.context_id));
}

types::Bank get_bank(const R42CoreClient& client, types::DocumentId id) {
  auto bytes = std::move(id).into_vec();
  return client.get_bank(std::string(bytes.begin(), bytes.end()));
}

}  // namespace r42::sdk
