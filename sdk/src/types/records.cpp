// The record views other than accounts and transfers.
#include "r42/protos/message_debug.hpp"
#include "r42/base/panic.hpp"
#include "r42/sdk/output/protocol.hpp"
#include "r42/sdk/types/account_metadata.hpp"
#include "r42/sdk/types/account_set.hpp"
#include "r42/sdk/types/action.hpp"
#include "r42/sdk/types/bank.hpp"
#include "r42/sdk/types/conversion_error.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/sdk/types/role.hpp"
#include "r42/sdk/types/role_binding.hpp"
#include "r42/sdk/types/transaction.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::types {

namespace tx = r42::sdk::transaction;
namespace model = r42::sdk::model;

// ---- actions ----

Target Target::try_from(const tx::Target& target) {
  // Maps the target oneof: an any-account case, an account id, or nothing set.
  switch (target.target_case()) {
    case tx::Target::kAnyAccount: return any();
    case tx::Target::kAccountId: return account(account_id_from(target.account_id()));
    case tx::Target::TARGET_NOT_SET: break;
  }
  // A target with nothing set throws a ConversionError wrapping MissingRoot.
  throw ConversionError(AccountIdError(AccountIdError::Kind::MissingRoot));
}

void Target::write_to(output::Serializer& s) const {
  if (!account_) {
    // With no account the target writes variant index 0, "Any"; otherwise it writes index 1,
    // "Account", wrapping the id.
    output::write_unit_variant(s, {"Target", 0, "Any"});
  } else {
    output::write_newtype_variant(s, {"Target", 1, "Account"}, *account_);
  }
}

Action Action::try_from(tx::Action action) {
  Action view;
  // The sender is parsed first, so a bad account id throws before the missing-target check.
  view.from_account = account_id_from(action.from_account());
  if (!action.has_target()) throw ConversionError::invalid_transaction();
  view.target = Target::try_from(action.target());
  view.tx_id = action.tx_id();
  view.context_id = byte_vec(action.context_id());
  // The message is taken by value, so its strings are moved out rather than copied.
  view.name = std::move(*action.mutable_name());
  view.payload = byte_vec(action.payload());
  return view;
}

Action Action::try_from(r42::sdk::FinalizedTransaction finalized) {
  // Both halves are required: tx_id comes from the response, and everything else from the request.
  if (!finalized.has_response() || !finalized.has_request()) throw ConversionError::invalid_transaction();
  auto& request = *finalized.mutable_request();
  if (!request.has_data() || !request.data().has_invoke_action()) throw ConversionError::invalid_transaction();
  auto& invoke = *request.mutable_data()->mutable_invoke_action();
  Action view;
  // Unlike the plain action path, a missing target does not throw here.
  view.tx_id = finalized.response().tx_id();
  view.context_id = byte_vec(request.context_id());
  view.from_account = account_id_from(invoke.from_account());
  // The ledger accepted the invocation, so the target it names stands; one that names no account
  // is open to any account.
  if (invoke.has_target() && invoke.target().has_account_id()) {
    view.target = Target::account(account_id_from(invoke.target().account_id()));
  }
  view.name = std::move(*invoke.mutable_name());
  view.payload = byte_vec(invoke.payload());
  return view;
}

void Action::describe(output::Fields& f) const {
  f.field("tx_id", tx_id);
  f.field("context_id", hex_encode(context_id));
  f.field("name", name);
  f.field("from_account", from_account);
  f.field("target", target);
  f.field("payload", payload);
}

// ---- banks ----

std::string_view to_string(BankAccountType type) noexcept {
  // Any value other than CentralBankDigitalCurrency prints as DigitalRegulatedMoney.
  return type == BankAccountType::CentralBankDigitalCurrency ? "CentralBankDigitalCurrency" : "DigitalRegulatedMoney";
}

void write_to(output::Serializer& s, BankAccountType type) {
  // The variant index is the enum's numeric value.
  s.write_unit_variant({"BankAccountType", static_cast<std::uint32_t>(type), to_string(type)});
}

void BankAccount::describe(output::Fields& f) const {
  f.field("id", id);
  f.field("account_type", account_type);
}

Bank Bank::try_from(model::Bank bank) {
  Bank view;
  view.id = ResourceId::from_bytes(bank.id());
  view.owner = PublicKey(ByteView(bank.owner()));
  view.short_name = std::move(*bank.mutable_short_name());
  view.display_name = std::move(*bank.mutable_display_name());
  view.accounts.reserve(static_cast<std::size_t>(bank.accounts_size()));
  for (const auto& ref : bank.accounts()) {
    AccountId id = account_id_from(ref.account_id());
    int type = ref.account_type();
    // Only account types 0 and 1 pass, so the cast below sees no other value; any other type
    // throws invalid_transaction and discards the partial view.
    if (type != 0 && type != 1) throw ConversionError::invalid_transaction();
    view.accounts.push_back({id, static_cast<BankAccountType>(type)});
  }
  return view;
}

void Bank::describe(output::Fields& f) const {
  f.field("id", id);
  f.field("owner", owner);
  f.field("short_name", short_name);
  f.field("display_name", display_name);
  f.field("accounts", accounts);
}

// ---- account sets and metadata ----

AccountSet AccountSet::try_from(model::AccountSet set) {
  AccountSet view;
  view.id = ResourceId::from_bytes(set.id());
  view.owner = PublicKey(ByteView(set.owner()));
  view.accounts.reserve(static_cast<std::size_t>(set.accounts_size()));
  // Each id goes through account_id_from; the first bad one throws a ConversionError.
  for (const auto& account : set.accounts()) view.accounts.push_back(account_id_from(account));
  return view;
}

void AccountSet::describe(output::Fields& f) const {
  f.field("id", id);
  f.field("owner", owner);
  f.field("accounts", accounts);
}

AccountMetadata AccountMetadata::try_from(model::AccountMetadata metadata) {
  // Every string is moved out of the by-value message.
  return AccountMetadata{
      .id = ResourceId::from_bytes(metadata.id()),
      .owner = PublicKey(ByteView(metadata.owner())),
      .profile_image_url = std::move(*metadata.mutable_profile_image_url()),
      .name = std::move(*metadata.mutable_name()),
      .public_name = std::move(*metadata.mutable_public_name()),
  };
}

void AccountMetadata::describe(output::Fields& f) const {
  f.field("id", id);
  f.field("owner", owner);
  f.field("profile_image_url", profile_image_url);
  f.field("name", name);
  f.field("public_name", public_name);
}

// ---- roles and role bindings ----

Role Role::try_from(r42::sdk::Role role) {
  Role view;
  view.id = ResourceId::from_bytes(role.id());
  view.owner = PublicKey(ByteView(role.owner()));
  view.name = std::move(*role.mutable_name());
  view.rules.reserve(static_cast<std::size_t>(role.rules_size()));
  // Rules are kept as messages; debug renders each with protos::debug::message.
  for (auto& rule : *role.mutable_rules()) view.rules.push_back(std::move(rule));
  return view;
}

base::debug::Node Role::debug() const {
  using base::debug::Node;
  std::vector<Node> rule_nodes;
  rule_nodes.reserve(rules.size());
  for (const auto& rule : rules) rule_nodes.push_back(protos::debug::message(rule));
  return Node::record("Role", {
                                  {"id", id.debug()},
                                  {"owner", owner.debug()},
                                  {"name", Node::str(name)},
                                  {"rules", Node::list(std::move(rule_nodes))},
                              });
}

RoleBinding RoleBinding::try_from(r42::sdk::RoleBinding binding) {
  RoleBinding view;
  view.id = ResourceId::from_bytes(binding.id());
  view.owner = PublicKey(ByteView(binding.owner()));
  view.name = std::move(*binding.mutable_name());
  // The binding's role bytes become the role_id resource id.
  view.role_id = ResourceId::from_bytes(binding.role());
  view.subjects.reserve(static_cast<std::size_t>(binding.subjects_size()));
  for (const auto& subject : binding.subjects()) view.subjects.push_back(byte_vec(subject));
  view.expressions.reserve(static_cast<std::size_t>(binding.expressions_size()));
  for (auto& expression : *binding.mutable_expressions()) view.expressions.push_back(std::move(expression));
  view.is_universal = binding.is_universal();
  return view;
}

void RoleBinding::describe(output::Fields& f) const {
  f.field("id", id);
  f.field("owner", owner);
  f.field("name", name);
  f.field("role_id", role_id);
  // key returns the serializer positioned at the subjects entry. The list must be closed before
  // the next field is written.
  auto& s = f.key("subjects");
  s.begin_list();
  for (const auto& subject : subjects) s.write_bytes(subject);
  s.end_list();
  f.field("expressions", expressions);
  f.field("is_universal", is_universal);
}

// ---- transactions ----

Transaction::Transaction(Kind kind, Transfer transfer) : kind_(kind), value_(std::move(transfer)) {
  // Only the first three kinds hold a transfer; any later kind panics here.
  if (kind > Kind::CommitTransfer) base::panic("a transfer transaction of a kind that holds no transfer");
}

Transaction Transaction::try_from(r42::sdk::FinalizedTransaction finalized) {
  if (!finalized.has_request() || !finalized.request().has_data()) throw ConversionError::invalid_transaction();
  switch (finalized.request().data().data_case()) {
    // All five transfer-shaped cases become Kind::Transfer; Transfer::try_from then sorts them by
    // their data case.
    case tx::TransactionData::kTransfer:
    case tx::TransactionData::kInitiateTransfer:
    case tx::TransactionData::kCommitTransfer:
    case tx::TransactionData::kCreateToken:
    case tx::TransactionData::kRedeemToken:
      return Transaction(Kind::Transfer, Transfer::try_from(std::move(finalized)));
    case tx::TransactionData::kCreateLedgerAccount:
    case tx::TransactionData::kSetFreezeState:
    case tx::TransactionData::kSetInstrument:
    case tx::TransactionData::kSetBalanceLimit:
      return Transaction(AccountUpdate::try_from(std::move(finalized)));
    case tx::TransactionData::kDocumentOperations: return document_operations();
    case tx::TransactionData::kInvokeAction: return Transaction(Action::try_from(std::move(finalized)));
    case tx::TransactionData::DATA_NOT_SET: break;
  }
  // A request with no data set ends here.
  throw ConversionError::invalid_transaction();
}

void Transaction::write_to(output::Serializer& s) const {
  static constexpr std::string_view names[] = {"Transfer",           "InitiateTransfer", "CommitTransfer",
                                               "AccountUpdate",      "DocumentOperations", "Action"};
  // The variant index is the kind's value, and names is indexed by it, so names must follow Kind's
  // order.
  output::Variant variant{"Transaction", static_cast<std::uint32_t>(kind_), names[static_cast<std::size_t>(kind_)]};
  std::visit(
      [&](const auto& view) {
        // A payload-free transaction writes a unit variant; all others wrap their view.
        if constexpr (std::is_same_v<std::decay_t<decltype(view)>, std::monostate>) {
          output::write_unit_variant(s, variant);
        } else {
          output::write_newtype_variant(s, variant, view);
        }
      },
      value_);
}

}  // namespace r42::sdk::types
