/*
 * Maps a conversion error to R42Error: its account-id error when it carries one, otherwise an
 * invalid transaction.
 */
#include "r42/sdk/convert.hpp"

namespace r42::sdk {

R42Error to_r42_error(const types::ConversionError& error) {
  if (auto account_id_error = error.account_id_error()) return R42Error(*account_id_error);
  return R42Error::invalid_transaction();
}

}  // namespace r42::sdk
