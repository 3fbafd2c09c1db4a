// A write builder together with the context id of the transaction that will carry it.
#pragma once

#include <string>

namespace r42::sdk::builders {

// B is an AccountBuilder, ActionBuilder, TransferBuilder or DocumentBuilder. context_id is
// copied unchanged into the transaction; empty when the run has none.
template <class B>
struct Ctx {
  B builder;
  std::string context_id;
};

}  // namespace r42::sdk::builders
