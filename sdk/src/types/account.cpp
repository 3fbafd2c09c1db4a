/*
 * Turns ledger protobuf messages into the SDK's account views and writes those views out field by
 * field. Each try_from takes its message by value so strings can be moved out, and throws
 * ConversionError::invalid_transaction when a required part is absent. AccountUpdate::try_from
 * checks a finalized transaction's request and response, then hands the request data and the
 * created-account bytes to AccountUpdateType::try_from. That function picks one variant by data
 * case, and write_to later serializes the variant under its name and index.
 */
#include "r42/sdk/types/account.hpp"

#include "r42/sdk/types/conversion_error.hpp"
#include "r42/sdk/types/hex.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::types {

namespace tx = r42::sdk::transaction;

void Issuance::describe(output::Fields& f) const {
  f.field("balance", balance);
  f.field("issuance_accounts", issuance_accounts);
  f.field("holding_accounts", holding_accounts);
}

// Fails unless an instrument is present, since code and decimals come from it; the issuance part
// is optional and stays empty when the message has none.
Account Account::try_from(tx::IndexedAccount indexed) {
  if (!indexed.has_instrument()) throw ConversionError::invalid_transaction();
  Account account;
  account.id = account_id_from(indexed.id());
  account.balance = indexed.balance();
  account.frozen = indexed.frozen();
  // Moving the code out is allowed because indexed is this function's own copy; decimal_places,
  // read next, is a separate field and is unaffected.
  account.code = std::move(*indexed.mutable_instrument()->mutable_code());
  account.decimals = indexed.instrument().decimal_places();
  account.balance_limit = indexed.balance_limit();
  if (indexed.has_issuance()) {
    const auto& issuance = indexed.issuance();
    // The message's issued_balance, non_leaf_children and leaf_children fill balance,
    // issuance_accounts and holding_accounts, in that order.
    account.issuance = Issuance{issuance.issued_balance(), issuance.non_leaf_children(), issuance.leaf_children()};
  }
  return account;
}

void Account::describe(output::Fields& f) const {
  f.field("id", id);
  f.field("balance", balance);
  f.field("frozen", frozen);
  f.field("code", code);
  f.field("decimals", decimals);
  f.field("balance_limit", balance_limit);
  f.field("issuance", issuance);
}

AccountInfo AccountInfo::try_from(r42::sdk::model::AccountInfo info) {
  AccountInfo view;
  view.account_id = account_id_from(info.account_id());
  // An empty parent id is read as the account being its own parent, so a root account gets its own
  // id here rather than a conversion of empty bytes.
  view.parent_account_id =
      info.parent_account_id().empty() ? view.account_id : account_id_from(info.parent_account_id());
  view.public_name = std::move(*info.mutable_public_name());
  view.profile_image_url = std::move(*info.mutable_profile_image_url());
  view.code = std::move(*info.mutable_code());
  view.decimal_places = info.decimal_places();
  return view;
}

base::debug::Node AccountInfo::debug() const {
  using base::debug::Node;
  return Node::record("AccountInfo", {
                                         {"account_id", account_id.debug()},
                                         {"parent_account_id", parent_account_id.debug()},
                                         {"public_name", Node::str(public_name)},
                                         {"profile_image_url", Node::str(profile_image_url)},
                                         {"code", Node::str(code)},
                                         {"decimal_places", Node::number(decimal_places)},
                                     });
}

AccountUpdateType AccountUpdateType::try_from(const tx::TransactionData& data, std::string_view created) {
  switch (data.data_case()) {
    case tx::TransactionData::kCreateLedgerAccount: {
      NewAccount created_account;
      try {
        // from_be_bytes throws unless created is exactly 16 bytes of a valid id; an empty string,
        // for example, fails with InvalidLen and the account id keeps NewAccount's default.
        created_account.account_id = AccountId::from_be_bytes(created);
      } catch (const AccountIdError&) {
        // The creation happened; an id that does not read only leaves it unnamed.
      }
      return created_account;
    }
    case tx::TransactionData::kSetFreezeState: {
      const auto& m = data.set_freeze_state();
      return SetFrozen{account_id_from(m.account_id()), m.frozen()};
    }
    case tx::TransactionData::kSetInstrument: {
      const auto& m = data.set_instrument();
      return SetInstrument{account_id_from(m.account_id()), m.code(), m.decimal_places()};
    }
    case tx::TransactionData::kSetBalanceLimit: {
      const auto& m = data.set_balance_limit();
      return SetBalanceLimit{account_id_from(m.account_id()), m.balance_limit()};
    }
    // Any other data case, DATA_NOT_SET included, is no account update.
    default: throw ConversionError::invalid_transaction();
  }
}

void AccountUpdateType::write_to(output::Serializer& s) const {
  constexpr std::string_view name = "AccountUpdateType";
  auto variant = [&](std::string_view variant_name) {
    // The written index is the alternative's position in value_, so reordering the variant's
    // alternatives changes the serialized index even though the names stay the same.
    return output::Variant{name, static_cast<std::uint32_t>(value_.index()), variant_name};
  };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, SetFrozen>) {
          output::write_struct_variant(s, variant("SetFrozen"), [&](output::Fields& f) {
            f.field("account_id", v.account_id);
            f.field("is_frozen", v.is_frozen);
          });
        } else if constexpr (std::is_same_v<V, SetBalanceLimit>) {
          output::write_struct_variant(s, variant("SetBalanceLimit"), [&](output::Fields& f) {
            f.field("account_id", v.account_id);
            f.field("limit", v.limit);
          });
        } else if constexpr (std::is_same_v<V, SetInstrument>) {
          output::write_struct_variant(s, variant("SetInstrument"), [&](output::Fields& f) {
            f.field("account_id", v.account_id);
            f.field("code", v.code);
            f.field("decimals", v.decimals);
          });
        } else {
          // Any alternative not matched above is written as NewAccount, with only its account id.
          output::write_struct_variant(s, variant("NewAccount"),
                                       [&](output::Fields& f) { f.field("account_id", v.account_id); });
        }
      },
      value_);
}

AccountUpdate AccountUpdate::try_from(r42::sdk::FinalizedTransaction finalized) {
  // Both halves are needed: the request supplies the data and context id, and the response
  // supplies the outcome, tx id, timestamp and created account.
  if (!finalized.has_response() || !finalized.has_request()) throw ConversionError::invalid_transaction();
  const auto& request = finalized.request();
  const auto& response = finalized.response();
  // Checked here so that a transaction with no data fails before any response field is read.
  if (!request.has_data() || request.data().data_case() == tx::TransactionData::DATA_NOT_SET) {
    throw ConversionError::invalid_transaction();
  }
  return AccountUpdate{
      .tx_id = response.tx_id(),
      .context_id = byte_vec(request.context_id()),
      .success = !response.has_error(),
      .timestamp = SystemTime::from_micros(response.timestamp()),
      .update_type = AccountUpdateType::try_from(request.data(), response.account_created()),
  };
}

void AccountUpdate::describe(output::Fields& f) const {
  f.field("tx_id", tx_id);
  // context_id is kept as raw bytes but written as hex text.
  f.field("context_id", hex_encode(context_id));
  f.field("success", success);
  f.field("timestamp", timestamp);
  f.field("update_type", update_type);
}

}  // namespace r42::sdk::types
