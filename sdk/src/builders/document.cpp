#include "r42/sdk/builders/document.hpp"

#include "r42/protos/pack.hpp"

namespace r42::sdk::builders {

template <protos::Document D>
DocumentUpdate<D>::DocumentUpdate(const types::Uuid& id) {
  protos::set_id(document_, std::string(id.bytes.begin(), id.bytes.end()));
}

template <protos::Document D>
r42::sdk::Operation DocumentUpdate<D>::operation() const {
  r42::sdk::Operation operation;
  auto* update = operation.mutable_update_document();
  update->set_collection(std::string(protos::to_string(protos::Pack<D>::COLLECTION)));
  update->mutable_primary_key()->set_bytes_value(document_.id());
  // The whole document: its id and every field that differs from its default, in the mask or
  // not. The mask tells the ledger which of them to take.
  update->set_document(protos::pack(document_));
  auto* mask = update->mutable_field_mask();
  mask->mutable_paths()->Reserve(static_cast<int>(mask_.size()));
  for (const auto& path : mask_) mask->add_paths(path);
  update->set_merge_repeated(merge_repeated_);
  return operation;
}

// Only the members defined here are instantiated, member by member: clang 14 instantiates the
// setters that other document kinds constrain away too when the whole class is instantiated.
// The header declares no instantiation of the class, so a setter is compiled wherever it is
// called, whatever the compiler inlines.
#define R42_DOCUMENT_UPDATE(D, collection, name)             \
  template DocumentUpdate<D>::DocumentUpdate(const types::Uuid&); \
  template r42::sdk::Operation DocumentUpdate<D>::operation() const;
R42_DOCUMENT_KINDS(R42_DOCUMENT_UPDATE)
#undef R42_DOCUMENT_UPDATE

DocumentBuilder& DocumentBuilder::insert_operation(r42::sdk::Operation operation) & {
  *operations_.add_operations() = std::move(operation);
  return *this;
}

DocumentBuilder& DocumentBuilder::delete_custom(protos::Collection collection,
                                                std::string key) & {
  auto* del = operations_.add_operations()->mutable_delete_document();
  del->set_collection(std::string(protos::to_string(collection)));
  del->mutable_primary_key()->set_bytes_value(std::move(key));
  return *this;
}

}  // namespace r42::sdk::builders
