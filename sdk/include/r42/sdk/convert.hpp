// The conversions of ledger replies into record views as the client reports them: a view's
// ConversionError becomes the R42Error of the same case.
#pragma once

#include <utility>
#include <vector>

#include "r42/sdk/error.hpp"
#include "r42/sdk/types/conversion_error.hpp"

namespace r42::sdk {

// InvalidAccountId carrying the AccountIdError, or InvalidTransaction.
R42Error to_r42_error(const types::ConversionError& error);

// View::try_from of one message. Throws R42Error.
template <class View, class Message>
View into_view(Message&& message) {
  try {
    return View::try_from(std::forward<Message>(message));
  } catch (const types::ConversionError& e) {
    throw to_r42_error(e);
  }
}

// Every message of a list, in order; the first that does not convert fails the list. Throws
// R42Error.
template <class View, class Messages>
std::vector<View> into_views(Messages&& messages) {
  try {
    return types::try_from_all<View>(std::forward<Messages>(messages));
  } catch (const types::ConversionError& e) {
    throw to_r42_error(e);
  }
}

}  // namespace r42::sdk
