// Writes of record documents (account metadata, account sets, banks, roles, role bindings):
// DocumentUpdate, a partial update of one document, and DocumentBuilder, the ordered document
// operations that one transaction carries.
#pragma once

#include <algorithm>
#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "r42/protos/document.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/uuid.hpp"
#include "sdk/document.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"

namespace r42::sdk::builders {

// A partial update of one document of type D: the document holding the id and only the new
// values, and the protocol names of the fields that were set, each once, in the order first
// set. Every setter stores its value and then records its field's name; a scalar set twice
// keeps the later value, a list set twice gets both lists' items.
//
// The constructor and operation() are compiled once, in document.cpp, for every document kind;
// the setters are defined here and compiled where they are used.
template <protos::Document D>
class DocumentUpdate {
 public:
  // The empty document with its id set to the UUID's 16 bytes; empty mask.
  explicit DocumentUpdate(const types::Uuid& id);

  // The update_document operation: D's collection, the id as primary key, the whole document's
  // encoding and the field mask in mask order (present also when empty). The update is only
  // read, so equal calls give equal operations. It carries the update's merge_repeated flag.
  r42::sdk::Operation operation() const;

  const D& document() const { return document_; }
  const std::vector<std::string>& field_mask() const { return mask_; }
  bool merges_repeated() const { return merge_repeated_; }

  // Whether the ledger merges the repeated fields of the document into the stored ones instead
  // of replacing them; false for a new update.
  DocumentUpdate& merge_repeated(bool merge) & {
    merge_repeated_ = merge;
    return *this;
  }
  DocumentUpdate merge_repeated(bool merge) && { return std::move(merge_repeated(merge)); }

  // Every record document has an owner.
  DocumentUpdate& owner(std::string key) & {
    document_.set_owner(std::move(key));
    return mark("owner");
  }
  DocumentUpdate owner(std::string key) && { return std::move(owner(std::move(key))); }

  DocumentUpdate& name(std::string name) &
    requires(std::same_as<D, r42::sdk::model::AccountMetadata> ||
             std::same_as<D, r42::sdk::RoleBinding> || std::same_as<D, r42::sdk::Role>)
  {
    document_.set_name(std::move(name));
    return mark("name");
  }
  DocumentUpdate name(std::string name) &&
    requires(std::same_as<D, r42::sdk::model::AccountMetadata> ||
             std::same_as<D, r42::sdk::RoleBinding> || std::same_as<D, r42::sdk::Role>)
  {
    return std::move(this->name(std::move(name)));
  }

  // Account metadata.
  DocumentUpdate& public_name(std::string name) &
    requires std::same_as<D, r42::sdk::model::AccountMetadata>
  {
    document_.set_public_name(std::move(name));
    return mark("public_name");
  }
  DocumentUpdate public_name(std::string name) &&
    requires std::same_as<D, r42::sdk::model::AccountMetadata>
  {
    return std::move(public_name(std::move(name)));
  }
  DocumentUpdate& profile_image_url(std::string url) &
    requires std::same_as<D, r42::sdk::model::AccountMetadata>
  {
    document_.set_profile_image_url(std::move(url));
    return mark("profile_image_url");
  }
  DocumentUpdate profile_image_url(std::string url) &&
    requires std::same_as<D, r42::sdk::model::AccountMetadata>
  {
    return std::move(profile_image_url(std::move(url)));
  }

  // Account sets: appends each account id as its 16 big-endian bytes.
  DocumentUpdate& accounts(const std::vector<types::AccountId>& accounts) &
    requires std::same_as<D, r42::sdk::model::AccountSet>
  {
    for (const auto& account : accounts) document_.add_accounts(account.to_be_string());
    return mark("accounts");
  }
  DocumentUpdate accounts(const std::vector<types::AccountId>& accounts) &&
    requires std::same_as<D, r42::sdk::model::AccountSet>
  {
    return std::move(this->accounts(accounts));
  }

  // Banks.
  DocumentUpdate& short_name(std::string name) & requires std::same_as<D, r42::sdk::model::Bank>
  {
    document_.set_short_name(std::move(name));
    return mark("short_name");
  }
  DocumentUpdate short_name(std::string name) && requires std::same_as<D, r42::sdk::model::Bank>
  {
    return std::move(short_name(std::move(name)));
  }
  DocumentUpdate& display_name(std::string name) &
    requires std::same_as<D, r42::sdk::model::Bank>
  {
    document_.set_display_name(std::move(name));
    return mark("display_name");
  }
  DocumentUpdate display_name(std::string name) &&
    requires std::same_as<D, r42::sdk::model::Bank>
  {
    return std::move(display_name(std::move(name)));
  }
  DocumentUpdate& accounts(std::vector<r42::sdk::model::BankAccountRef> accounts) &
    requires std::same_as<D, r42::sdk::model::Bank>
  {
    return append(*document_.mutable_accounts(), std::move(accounts), "accounts");
  }
  DocumentUpdate accounts(std::vector<r42::sdk::model::BankAccountRef> accounts) &&
    requires std::same_as<D, r42::sdk::model::Bank>
  {
    return std::move(this->accounts(std::move(accounts)));
  }

  // Role bindings: subjects are public keys.
  DocumentUpdate& subjects(std::vector<std::string> keys) &
    requires std::same_as<D, r42::sdk::RoleBinding>
  {
    return append(*document_.mutable_subjects(), std::move(keys), "subjects");
  }
  DocumentUpdate subjects(std::vector<std::string> keys) &&
    requires std::same_as<D, r42::sdk::RoleBinding>
  {
    return std::move(subjects(std::move(keys)));
  }
  DocumentUpdate& expressions(std::vector<r42::sdk::Expression> expressions) &
    requires std::same_as<D, r42::sdk::RoleBinding>
  {
    return append(*document_.mutable_expressions(), std::move(expressions), "expressions");
  }
  DocumentUpdate expressions(std::vector<r42::sdk::Expression> expressions) &&
    requires std::same_as<D, r42::sdk::RoleBinding>
  {
    return std::move(this->expressions(std::move(expressions)));
  }

  // Roles.
  DocumentUpdate& rules(std::vector<r42::sdk::Rule> rules) & requires std::same_as<D, r42::sdk::Role>
  {
    return append(*document_.mutable_rules(), std::move(rules), "rules");
  }
  DocumentUpdate rules(std::vector<r42::sdk::Rule> rules) && requires std::same_as<D, r42::sdk::Role>
  {
    return std::move(this->rules(std::move(rules)));
  }

 private:
  // Records `field` unless the mask already names it (compared byte for byte).
  DocumentUpdate& mark(std::string_view field) {
    if (std::find(mask_.begin(), mask_.end(), field) == mask_.end()) mask_.emplace_back(field);
    return *this;
  }

  template <class Repeated, class T>
  DocumentUpdate& append(Repeated& list, std::vector<T> items, std::string_view field) {
    list.Reserve(list.size() + static_cast<int>(items.size()));
    for (auto& item : items) *list.Add() = std::move(item);
    return mark(field);
  }

  D document_;
  std::vector<std::string> mask_;
  bool merge_repeated_ = false;
};

// The document operations of one transaction, in the order added.
class DocumentBuilder {
 public:
  DocumentBuilder() = default;

  // Appends an operation unchanged (insert-document and insert-collection operations).
  DocumentBuilder& insert_operation(r42::sdk::Operation operation) &;
  DocumentBuilder insert_operation(r42::sdk::Operation operation) && {
    return std::move(insert_operation(std::move(operation)));
  }

  // Appends the update's operation; the update is not changed.
  template <protos::Document D>
  DocumentBuilder& update(const DocumentUpdate<D>& update) & {
    return insert_operation(update.operation());
  }
  template <protos::Document D>
  DocumentBuilder update(const DocumentUpdate<D>& update) && {
    return std::move(this->update(update));
  }

  // Appends a delete_document operation on `collection` whose primary key holds `key` exactly
  // as given: no check that it is a UUID, and an empty key is still sent.
  DocumentBuilder& delete_custom(protos::Collection collection, std::string key) &;
  DocumentBuilder delete_custom(protos::Collection collection, std::string key) && {
    return std::move(delete_custom(collection, std::move(key)));
  }

  const google::protobuf::RepeatedPtrField<r42::sdk::Operation>& operations() const {
    return operations_.operations();
  }

  // The operations, in order, as one DocumentOperations.
  r42::sdk::DocumentOperations into_message() && { return std::move(operations_); }

 private:
  r42::sdk::DocumentOperations operations_;
};

}  // namespace r42::sdk::builders
