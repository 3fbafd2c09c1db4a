/*
 * Reads a message's bytes, written as an integer array, decodes them as one of four ledger record
 * kinds and prints the result. A Deserialize value is an index into kKinds, which gives that
 * kind's command name, alias, help text and debug name. run parses the text into bytes and decodes
 * the whole buffer as the protobuf message for the chosen kind. It then converts that message into
 * the CLI's collection type and hands it to PrettyPrint in the requested format.
 */
#include "r42/cli/commands/convert/deserialize.hpp"

#include <string>
#include <vector>

#include "r42/cli/collections/account_sets.hpp"
#include "r42/cli/collections/accounts.hpp"
#include "r42/cli/collections/role_bindings.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/output/print.hpp"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"

namespace r42::cli::commands::convert {

namespace {

struct KindTexts {
  std::string_view command, alias, about, debug;
};

// Rows are looked up by value_, so row i holds the texts of kind i. A new kind needs the array
// grown to 5 and a row at that kind's index.
constexpr std::array<KindTexts, 4> kKinds = {{
    {"account-metadata", "am", "Deserialize an account record", "AccountMetadata"},
    {"account-set", "as", "Deserialize an account set record", "AccountSet"},
    {"role", "r", "Deserialize a role record", "Role"},
    {"role-binding", "rb", "Deserialize a role bindings record", "RoleBinding"},
}};

// The whole byte string as one message of type M; DecodeError otherwise.
template <typename M>
M decode(const std::vector<std::uint8_t>& bytes) {
  // The vector's bytes are viewed as chars without copying, and the view lasts only for the decode
  // call.
  return protos::decode<M>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

const std::array<std::string_view, 4> Deserialize::batch_names = {"accountMetadata", "accountSet", "role",
                                                                  "roleBinding"};

std::string_view Deserialize::command_name() const { return kKinds[value_].command; }
std::string_view Deserialize::alias() const { return kKinds[value_].alias; }
std::string_view Deserialize::about() const { return kKinds[value_].about; }
base::debug::Node Deserialize::debug() const { return base::debug::Node::atom(std::string(kKinds[value_].debug)); }

void Deserialize::run(Deserialize kind, std::string_view data, sdk::output::Format format) {
  // Only the int-array form is read here: it is how logs show a message's bytes.
  auto bytes = utils::vec_from_int_array(data);
  using sdk::output::PrettyPrint;
  // Each case returns straight from run once the record is printed.
  switch (kind.value()) {
    case AccountMetadata:
      return PrettyPrint::print(
          collections::accounts::AccountMetadata::from(decode<r42::sdk::model::AccountMetadata>(bytes)), format);
    case AccountSet:
      // Account sets and roles go through try_from, while the other two kinds use from.
      return PrettyPrint::print(
          collections::account_sets::AccountSet::try_from(decode<r42::sdk::model::AccountSet>(bytes)), format);
    case Role:
      return PrettyPrint::print(collections::roles::Role::try_from(decode<r42::sdk::Role>(bytes)), format);
    case RoleBinding:
      return PrettyPrint::print(
          collections::role_bindings::RoleBinding::from(decode<r42::sdk::RoleBinding>(bytes)), format);
  }
}

}  // namespace r42::cli::commands::convert
