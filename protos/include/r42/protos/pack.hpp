// The Pack interface of the five record documents (account metadata, account sets, banks,
// roles, role bindings): their collection (Pack<D>::COLLECTION, with the operation builders),
// their stored bytes and how they are given an id.
#pragma once

#include <string>
#include <utility>

#include "r42/protos/codec.hpp"
#include "r42/protos/document.hpp"

namespace r42::protos {

// The record's canonical encoding, the bytes that document operations carry. Allocated once at
// its exact size; the record is not changed.
template <Document D>
std::string pack(const D& document) {
  return encode_to_vec(document);
}

// Makes `id` the record's id (its primary key), releasing the previous one; nothing else
// changes. An empty id clears the field, so the record then packs without it.
template <Document D>
void set_id(D& document, std::string id) {
  document.set_id(std::move(id));
}

}  // namespace r42::protos
