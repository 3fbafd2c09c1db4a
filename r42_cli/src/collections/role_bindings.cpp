/*
 * Converts a stored role binding into the record form and writes it out. Ids become PrettyId,
 * subjects become base64 text and expressions are keyed by collection.
 */
#include "r42/cli/collections/role_bindings.hpp"

#include "key_text.hpp"

namespace r42::cli::collections::role_bindings {

RoleBinding RoleBinding::from(r42::sdk::RoleBinding binding) {
  RoleBinding out;
  out.id = PrettyId::from_bytes(binding.id());
  out.name = std::move(*binding.mutable_name());
  out.role = PrettyId::from_bytes(binding.role());
  out.subjects.reserve(static_cast<std::size_t>(binding.subjects_size()));
  for (const auto& subject : binding.subjects()) out.subjects.push_back(key_text(subject));
  for (auto& e : *binding.mutable_expressions()) {
    // A collection repeated in the stored list keeps its later expression.
    out.expressions.entries.insert_or_assign(std::move(*e.mutable_collection()), std::move(*e.mutable_expression()));
  }
  out.is_universal = binding.is_universal();
  return out;
}

void RoleBinding::describe(sdk::output::Fields& f) const {
  f.field("id", id);
  // id, role, expressions and is_universal are always written; name and subjects are written only
  // when non-empty.
  if (!name.empty()) f.field("name", name);
  f.field("role", role);
  if (!subjects.empty()) f.field("subjects", subjects);
  f.field("expressions", expressions);
  f.field("is_universal", is_universal);
}

}  // namespace r42::cli::collections::role_bindings
