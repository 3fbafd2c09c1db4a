/*
 * Builds the SDK operations that insert or delete a document and create a collection, naming each
 * collection through the R42_DOCUMENT_KINDS table. insert and delete_ are templates whose
 * instances are emitted here for every listed kind, so callers link against them without seeing
 * the bodies.
 */
#include "r42/protos/document.hpp"

#include <utility>

#include "r42/protos/codec.hpp"
#include "r42/protos/descriptor.hpp"
#include "sdk/document.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"

namespace r42::protos {

std::string_view to_string(Collection collection) noexcept {
  switch (collection) {
#define R42_COLLECTION_NAME(type, collection, name) \
  case Collection::collection:                      \
    return name;
    // Each kind in the list expands to one case returning its collection name; a value outside the
    // list falls through to an empty view.
    R42_DOCUMENT_KINDS(R42_COLLECTION_NAME)
#undef R42_COLLECTION_NAME
  }
  return {};
}

namespace operation {

template <Document D>
r42::sdk::Operation insert(D document) {
  r42::sdk::Operation op;
  auto* insert = op.mutable_insert_document();
  insert->set_collection(std::string(to_string(Pack<D>::COLLECTION)));
  insert->set_document(encode_to_vec(document));
  return op;
}

template <Document D>
r42::sdk::Operation delete_(std::string id) {
  r42::sdk::Operation op;
  auto* del = op.mutable_delete_document();
  del->set_collection(std::string(to_string(Pack<D>::COLLECTION)));
  del->mutable_primary_key()->set_bytes_value(std::move(id));
  return op;
}

#define R42_DOCUMENT_OPERATIONS(D, collection, name) \
  template r42::sdk::Operation insert<D>(D);         \
  template r42::sdk::Operation delete_<D>(std::string);
R42_DOCUMENT_KINDS(R42_DOCUMENT_OPERATIONS)
#undef R42_DOCUMENT_OPERATIONS

r42::sdk::Operation new_collection(std::string name, std::string descriptor_name,
                                   std::vector<r42::sdk::IndexMetadata> index_metadata) {
  r42::sdk::Operation op;
  auto* collection = op.mutable_insert_collection();
  collection->set_name(std::move(name));
  collection->set_descriptor_name(std::move(descriptor_name));
  *collection->mutable_file_descriptor_set() = file_descriptor_set();
  // Reserving up front avoids regrowth while each index is moved in; the cast matches the repeated
  // field's int size.
  collection->mutable_index_metadata()->Reserve(static_cast<int>(index_metadata.size()));
  for (auto& index : index_metadata) {
    *collection->add_index_metadata() = std::move(index);
  }
  collection->set_primary_key_path("id");
  return op;
}

}  // namespace operation
}  // namespace r42::protos
