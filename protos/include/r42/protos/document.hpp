// Document operations: the builders with which the client inserts and deletes record
// documents and creates collections, and the collections those records live in.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The generated message classes are declared here only; callers include the generated headers
// ("sdk/document.pb.h", "sdk/model/model.pb.h", "sdk/rbac.pb.h") for the messages they build.
namespace r42::sdk {
class Operation;
class IndexMetadata;
class Role;
class RoleBinding;
}  // namespace r42::sdk
namespace r42::sdk::model {
class AccountMetadata;
class AccountSet;
class Bank;
}  // namespace r42::sdk::model

namespace r42::protos {

// The document collections of the ledger's document store.
enum class Collection : std::uint8_t {
  AccountMetadata = 0,
  AccountSets = 1,
  RoleBindings = 2,
  Roles = 3,
  Banks = 4,
};

// The collection's name, as document operations carry it: "account-metadata", ...
std::string_view to_string(Collection collection) noexcept;

// The collection of each record document type; only the five document messages have one.
template <class D>
struct Pack;
template <>
struct Pack<r42::sdk::model::AccountMetadata> {
  static constexpr Collection COLLECTION = Collection::AccountMetadata;
};
template <>
struct Pack<r42::sdk::model::AccountSet> {
  static constexpr Collection COLLECTION = Collection::AccountSets;
};
template <>
struct Pack<r42::sdk::RoleBinding> {
  static constexpr Collection COLLECTION = Collection::RoleBindings;
};
template <>
struct Pack<r42::sdk::Role> {
  static constexpr Collection COLLECTION = Collection::Roles;
};
template <>
struct Pack<r42::sdk::model::Bank> {
  static constexpr Collection COLLECTION = Collection::Banks;
};

template <class D>
concept Document = requires {
  { Pack<D>::COLLECTION } -> std::convertible_to<Collection>;
};

namespace operation {

// An insert_document operation: the collection of D and the document's encoding. The
// document is consumed.
template <Document D>
r42::sdk::Operation insert(D document);

// A delete_document operation: the collection of D and a primary key whose bytes_value holds
// `id` exactly as given (no length check; an empty id still makes a primary key).
template <Document D>
r42::sdk::Operation delete_(std::string id);

// An insert_collection operation: a collection named `name` whose documents are the message
// type `descriptor_name` of a copy of the carried schema, with the given indexes and the
// primary-key path "id". The first call of the process decodes the schema.
r42::sdk::Operation new_collection(std::string name, std::string descriptor_name,
                                   std::vector<r42::sdk::IndexMetadata> index_metadata);

}  // namespace operation
}  // namespace r42::protos
