/*
 * Stores one record built from create-command args on the ledger and reports the outcome.
 * store_document builds the message, using the signer's public key as the default owner, and sends
 * it as a single insert under the run's context id. On success it prints the new id in hex to
 * standard output. store_create runs the same path and drops the result, and the explicit
 * instantiations below fix which args types can use it.
 */
#include "r42/cli/commands/create/store.hpp"

#include <cstdio>
#include <string_view>

#include "../common.hpp"
#include "r42/cli/commands/create/records.hpp"
#include "r42/cli/commands/create/roles.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/protos/document.hpp"
#include "r42/protos/tx_error.hpp"
#include "r42/sdk/builders/document.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/types/hex.hpp"
#include "sdk/document.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::commands {

// Standard error is written unbuffered (write_stderr) before anything goes to standard output,
// so the two lines keep their order when both streams go to one place.
template <class Args, class Doc>
bool store_document(Args args, Context& context) {
  std::string default_owner(context.signer().public_key());
  Doc document = std::move(args).build_from_options(std::move(default_owner));
  // The id is copied before the document is moved into the insert operation, because it is printed
  // after the send.
  const std::string id = document.id();
  auto& client = context.client();

  constexpr auto collection = protos::Pack<Doc>::COLLECTION;
  sdk::builders::DocumentBuilder builder;
  builder.insert_operation(protos::operation::insert(std::move(document)));
  auto context_id = context.context_id();
  try {
    sdk::documents(client, {std::move(builder), std::string(context_id.begin(), context_id.end())});
  } catch (const std::exception& e) {
    // Only refusals reported by the ledger are inspected; any other exception is printed with
    // what() and ends in the same Error.
    if (const auto* refused = transaction_refusal(e)) {
      // An existing record ends with a message and a false result instead of an exception.
      if (protos::error_code(*refused) == sdk::transaction::TransactionError::ALREADY_EXISTS) {
        write_stderr("Item exists already\n");
        return false;
      }
      // The server's message is escaped so that control characters in it reach the terminal only
      // in escaped form.
      write_stderr("Err " + std::to_string(refused->code()) + " creating resource: " +
                   base::debug::escape_controls(refused->message()) + "\n");
    } else {
      write_stderr("Err " + std::string(e.what()) + "\n");
    }
    throw Error("failed resource creation");
  }
  write_stderr("Created " + std::string(protos::to_string(collection)) + " resource:\n");
  // Each byte of the id becomes two hex digits.
  sdk::output::write_stdout(sdk::types::hex_encode(sdk::types::ByteView(id)) + "\n");
  return true;
}

template <class Args, class Doc>
void store_create(Args args, Context& context) {
  // The bool is dropped, so callers of store_create see an existing record only as the standard
  // error line.
  store_document<Args, Doc>(std::move(args), context);
}

template bool store_document<CreateAccountMetadataArgs>(CreateAccountMetadataArgs, Context&);

template void store_create<CreateAccountMetadataArgs>(CreateAccountMetadataArgs, Context&);
template void store_create<CreateAccountSetArgs>(CreateAccountSetArgs, Context&);
template void store_create<CreateBankArgs>(CreateBankArgs, Context&);
template void store_create<CreateRoleArgs>(CreateRoleArgs, Context&);
template void store_create<CreateRoleBindingArgs>(CreateRoleBindingArgs, Context&);

}  // namespace r42::cli::commands
