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

// Every record document type of the ledger's document store, once: its message type, its
// collection and the collection's name as document operations carry it. Each use expands
// X(type, collection, name) for all five, in the order of the collections' values.
#define R42_DOCUMENT_KINDS(X)                                               \
  X(r42::sdk::model::AccountMetadata, AccountMetadata, "account-metadata") \
  X(r42::sdk::model::AccountSet, AccountSets, "account-sets")              \
  X(r42::sdk::RoleBinding, RoleBindings, "role-bindings")                  \
  X(r42::sdk::Role, Roles, "roles")                                        \
  X(r42::sdk::model::Bank, Banks, "banks")

// The document collections of the ledger's document store.
enum class Collection : std::uint8_t {
#define R42_COLLECTION(type, collection, name) collection,
  R42_DOCUMENT_KINDS(R42_COLLECTION)
#undef R42_COLLECTION
};

// The collection's name, as document operations carry it: "account-metadata", ...
std::string_view to_string(Collection collection) noexcept;

// The collection of each record document type; only the document messages have one.
template <class D>
struct Pack;
#define R42_PACK(type, collection, name)                        \
  template <>                                                   \
  struct Pack<type> {                                           \
    static constexpr Collection COLLECTION = Collection::collection; \
  };
R42_DOCUMENT_KINDS(R42_PACK)
#undef R42_PACK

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
