#include "r42/sdk/r42_core_client.hpp"

#include <array>
#include <cstring>
#include <functional>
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

// The default lookup: the blocking call, made when it is waited for (again after a failure).
class CallOnWait final : public lookups::Pending<model::AccountInfo> {
 public:
  CallOnWait(const R42CoreClient& client, transaction::GetAccountRequest request)
      : client_(client), request_(std::move(request)) {}
  // Nothing runs before the wait: it may come at once, and again after each failure.
  void tell(lookups::Bell& bell, std::uint64_t id) override {
    bell_ = &bell;
    id_ = id;
    bell.ring(id);
  }
  model::AccountInfo wait() override {
    wire_.sent = lookups::Clock::now();
    try {
      model::AccountInfo info = client_.get_raw_account_info(request_);
      wire_.ended = lookups::Clock::now();
      return info;
    } catch (...) {
      wire_.ended = lookups::Clock::now();
      throw;
    }
  }
  lookups::Wire wire() const override { return wire_; }
  void resend(int) override {
    if (bell_ != nullptr) bell_->ring(id_);
  }

 private:
  const R42CoreClient& client_;
  transaction::GetAccountRequest request_;
  lookups::Bell* bell_ = nullptr;
  std::uint64_t id_ = 0;
  lookups::Wire wire_;
};

using StartLookup =
    std::function<std::unique_ptr<lookups::Pending<model::AccountInfo>>(transaction::GetAccountRequest)>;

// The steps of transfers enriched by lookups that all run in one lookups::Engine, so that a
// lookup waiting out a back-off holds no other up. Each transfer's steps go one after another,
// each step in two phases: the source and destination accounts together, then, once both have
// answered, the parents of those found with a parent. A lookup that fails (or cannot even start)
// leaves its detail absent, and an absent account has no parent to look up.
class Enrichment {
 public:
  Enrichment(StartLookup start, std::size_t transfers_at_once)
      : start_(std::move(start)), lookups_(run_), slots_(transfers_at_once) {}

  // Adds the enriched steps of every transfer of `transfers` to it, up to as many transfers at
  // once as it has slots, the next starting as one is done.
  void run(std::vector<types::EnhancedTransfer>& transfers) {
    std::size_t next = 0;
    for (;;) {
      // A transfer that needs no lookup leaves its slot free at once, for the next.
      for (std::size_t s = 0; s < slots_.size() && next < transfers.size();) {
        if (!slots_[s].transfer) {
          auto& transfer = transfers[next++];
          transfer.enhanced_steps.reserve(static_cast<std::size_t>(transfer.finalized_transfer.transfer_steps_size()));
          slots_[s] = Slot{};
          slots_[s].transfer = &transfer;
          advance(s);
        }
        if (slots_[s].transfer) ++s;
      }
      if (lookups_.empty()) return;
      auto ended = lookups_.next();
      Slot& slot = slots_[ended.key / 2];
      (slot.phase == Phase::Parents ? slot.parent_infos : slot.infos)[ended.key % 2] = std::move(ended.reply);
      --slot.pending;
      advance(ended.key / 2);
    }
  }

 private:
  enum class Phase { Between, Accounts, Parents };

  // A transfer under way: its step and that step's phase, the lookups of the phase still
  // pending, and the answers so far.
  struct Slot {
    types::EnhancedTransfer* transfer = nullptr;
    int step = 0;
    Phase phase = Phase::Between;
    int pending = 0;
    std::array<std::optional<model::AccountInfo>, 2> infos, parent_infos;
  };

  // Starts the lookup of account `id` for side `side` (0: source, 1: destination) of slot `s`.
  void look_up(std::size_t s, std::size_t side, const std::string& id) {
    transaction::GetAccountRequest request;
    request.set_id(id);
    try {
      lookups_.add(2 * s + side, start_(std::move(request)));
      ++slots_[s].pending;
    } catch (const R42Error&) {
      // Not started: the detail stays absent.
    }
  }

  // Moves slot `s` on for as long as none of its lookups is pending (a phase may start none):
  // the parents' phase after the accounts', the next step after the parents' (the step's result
  // taken), and the slot freed once no step is left.
  void advance(std::size_t s) {
    Slot& slot = slots_[s];
    while (slot.transfer && slot.pending == 0) {
      switch (slot.phase) {
        case Phase::Accounts:
          slot.phase = Phase::Parents;
          for (std::size_t side = 0; side < 2; ++side) {
            const auto& info = slot.infos[side];
            if (info && !info->parent_account_id().empty()) look_up(s, side, info->parent_account_id());
          }
          break;
        case Phase::Parents:
          slot.transfer->enhanced_steps.push_back(types::EnhancedTransferStep{
              .from_info = std::move(slot.infos[0]),
              .from_parent_info = std::move(slot.parent_infos[0]),
              .to_info = std::move(slot.infos[1]),
              .to_parent_info = std::move(slot.parent_infos[1]),
          });
          ++slot.step;
          slot.phase = Phase::Between;
          break;
        case Phase::Between: {
          const auto& steps = slot.transfer->finalized_transfer.transfer_steps();
          if (slot.step == steps.size()) {
            slot = Slot{};
            break;
          }
          slot.phase = Phase::Accounts;
          slot.infos = {};
          slot.parent_infos = {};
          look_up(s, 0, steps[slot.step].from_account_id());
          look_up(s, 1, steps[slot.step].to_account_id());
          break;
        }
      }
    }
  }

  StartLookup start_;
  lookups::Run run_;
  lookups::Engine<model::AccountInfo> lookups_;
  std::vector<Slot> slots_;
};

}  // namespace

R42CoreClient::StartedLookup R42CoreClient::start_lookup(transaction::GetAccountRequest request) const {
  return std::make_unique<CallOnWait>(*this, std::move(request));
}

void R42CoreClient::enrich(std::vector<types::EnhancedTransfer>& transfers) const {
  // An account the ledger does not show (or cannot be asked about) stays without details; what
  // that means is for the conversion of the enriched transfer to decide.
  Enrichment enrichment([this](transaction::GetAccountRequest request) { return start_lookup(std::move(request)); },
                        kMaxTransfersInFlight);
  enrichment.run(transfers);
}

types::EnhancedTransferStep R42CoreClient::enhance_transfer_step(const transaction::TransferStep& step) const {
  std::vector<types::EnhancedTransfer> one(1);
  *one[0].finalized_transfer.add_transfer_steps() = step;
  enrich(one);
  return std::move(one[0].enhanced_steps[0]);
}

types::EnhancedTransfer R42CoreClient::enhance_transfer(transaction::FinalizedTransfer transfer) const {
  std::vector<types::EnhancedTransfer> one(1);
  one[0].finalized_transfer = std::move(transfer);
  enrich(one);
  return std::move(one[0]);
}

std::vector<types::EnhancedTransfer> R42CoreClient::enhance_transfers(transaction::FinalizedTransfers transfers) const {
  auto& list = *transfers.mutable_transfers();
  std::vector<types::EnhancedTransfer> enhanced(static_cast<std::size_t>(list.size()));
  for (std::size_t i = 0; i < enhanced.size(); ++i) {
    enhanced[i].finalized_transfer = std::move(list[static_cast<int>(i)]);
  }
  enrich(enhanced);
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
