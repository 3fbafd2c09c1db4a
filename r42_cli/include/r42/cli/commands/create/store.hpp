// The writing of one new record document: what `create account-metadata`, `account-set` and
// `bank` do (and `role`, `role-binding`, and `create account` for its metadata).
#pragma once

#include <string>
#include <utility>

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The document that an argument record builds from itself and the default owner.
template <class Args>
using BuiltDocument = decltype(std::declval<Args&&>().build_from_options(std::string()));

// In this order: the run's signer ("signer missing" without one, also when the record names an
// owner) gives the default owner; the record builds the document (its error ends the command
// unchanged, nothing sent); the ledger client is taken; one signed transaction inserts the
// document into its collection, with the run's context id. Then:
//   success: "Created <collection> resource:\n" on standard error, the document id in lower-case
//     hex and "\n" on standard output;
//   refused as ALREADY_EXISTS: "Item exists already\n" on standard error; success, whatever
//     `--if-not-exists` says;
//   refused with another code: "Err <code as sent> creating resource: <message>\n" on standard
//     error, then Error "failed resource creation";
//   any other failure of the write: "Err <error text>\n", then Error "failed resource creation".
template <class Args, class Doc = BuiltDocument<Args>>
void store_create(Args args, Context& context);

// store_create, telling whether it printed the document id (false: the ledger holds the
// document already).
template <class Args, class Doc = BuiltDocument<Args>>
bool store_document(Args args, Context& context);

}  // namespace r42::cli::commands
