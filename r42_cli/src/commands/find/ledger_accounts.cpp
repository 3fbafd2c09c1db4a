// `find accounts`: the ledger accounts whose account metadata matches the name or owner.
#include "args.hpp"
#include "r42/cli/context.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands::find::ledger_accounts {

void FindAccountArgs::find(Context& context) const {
  // The client comes first: without a server, that is the error reported.
  auto& client = context.client();
  sdk::output::PrettyPrint::print(client.list_accounts(filter_from_options()), format);
}

}  // namespace r42::cli::commands::find::ledger_accounts
