// The RPCs of the ledger's transaction and query services and of the directory service: path,
// request, signed payload, reply and call kind of each, in schema order. The transports and
// the service clients are built on these.
#pragma once

#include <array>
#include <string_view>

namespace r42::protos::services {

// Whether a call yields one reply or a stream of replies. The underlying type is bool, so Unary is
// false and ServerStreaming is true.
enum class Kind : bool { Unary, ServerStreaming };

// One RPC's description, always built through R42_RPC below. Every member views a string literal,
// so each Method is a constant expression whose views stay valid for the whole program.
struct Method {
  std::string_view service;  // full service name
  std::string_view name;     // RPC name
  // For GET_TRANSFER this is "/r42.sdk.R42QueryService/GetTransfer".
  std::string_view path;     // "/", the service name, "/", the RPC name
  std::string_view request;  // full name of the request message
  // Full name of the message whose canonical encoding the request envelope carries as its
  // signed payload (for BulkCreateTransactions, each envelope of the batch); empty for RPCs
  // that are sent without a signature.
  std::string_view payload;
  std::string_view reply;  // full name of the reply message (of each item, for a stream)
  Kind kind;

  // Signing rests only on payload. The unsigned-query and directory macros pass "", so
  // GET_CHAIN_INFO, GET_OFFLINE_KEY and every directory RPC give false; every other entry gives
  // true.
  bool is_signed() const noexcept { return !payload.empty(); }
};

// The service names are macros because R42_RPC joins them with other literals during preprocessing
// to build path. They are undefined at the end of the header, along with every helper macro.
#define R42_TX_SERVICE "r42.sdk.R42TxService"
#define R42_QUERY_SERVICE "r42.sdk.R42QueryService"
#define R42_DIRECTORY_SERVICE "r42.directory.DirectoryService"
// #name turns the bare RPC identifier into the name string, and adjacent literals form the path.
// For example, R42_RPC(R42_TX_SERVICE, CreateTransaction, ...) gives
// "/r42.sdk.R42TxService/CreateTransaction". kind is pasted after Kind::, so it must be exactly
// Unary or ServerStreaming.
#define R42_RPC(service, name, request, payload, reply, kind) \
  Method { service, #name, "/" service "/" #name, request, payload, reply, Kind::kind }

// These string-view copies of the service names remain usable after the macros are undefined.
inline constexpr std::string_view TX_SERVICE = R42_TX_SERVICE;
inline constexpr std::string_view QUERY_SERVICE = R42_QUERY_SERVICE;
inline constexpr std::string_view DIRECTORY_SERVICE = R42_DIRECTORY_SERVICE;

// Transaction RPCs are all unary. They take the request type explicitly because it differs between
// the two.
#define R42_TX_RPC(name, request, payload, reply) \
  R42_RPC(R42_TX_SERVICE, name, request, payload, reply, Unary)
// Signed queries always send a RequestEnvelope. The payload argument names the message whose
// encoding the envelope carries as its signed bytes.
#define R42_QUERY_RPC(name, payload, reply, kind) \
  R42_RPC(R42_QUERY_SERVICE, name, "r42.sdk.RequestEnvelope", payload, reply, kind)
// Unsigned queries send google.protobuf.Empty with an empty payload, so is_signed() is false, and
// they are always unary.
#define R42_UNSIGNED_QUERY_RPC(name, reply) \
  R42_RPC(R42_QUERY_SERVICE, name, "google.protobuf.Empty", "", reply, Unary)
// Directory RPCs name their own request message and always pass an empty payload.
#define R42_DIRECTORY_RPC(name, request, reply) \
  R42_RPC(R42_DIRECTORY_SERVICE, name, request, "", reply, Unary)

namespace tx {
// The request is the envelope itself, and its signed payload is a TransactionRequestPayload.
inline constexpr Method CREATE_TRANSACTION =
    R42_TX_RPC(CreateTransaction, "r42.sdk.RequestEnvelope",
               "r42.sdk.transaction.TransactionRequestPayload",
               "r42.sdk.transaction.TransactionResponse");
// This uses the same payload type as CreateTransaction, but the request is the BulkTransactions
// batch rather than a single envelope.
inline constexpr Method BULK_CREATE_TRANSACTIONS =
    R42_TX_RPC(BulkCreateTransactions, "r42.sdk.BulkTransactions",
               "r42.sdk.transaction.TransactionRequestPayload", "r42.sdk.BulkTransactionsResponse");
}  // namespace tx

namespace query {
// The first argument is the payload carried inside the RequestEnvelope, not the request message;
// the request is always the envelope.
inline constexpr Method GET_TRANSFER =
    R42_QUERY_RPC(GetTransfer, "r42.sdk.transaction.GetTransferRequest",
                  "r42.sdk.transaction.FinalizedTransfer", Unary);
inline constexpr Method LIST_TRANSFERS =
    R42_QUERY_RPC(ListTransfers, "r42.sdk.transaction.ListTransferRequest",
                  "r42.sdk.transaction.FinalizedTransfers", Unary);
// For a server-streaming call, reply names the type of each streamed item. ObserveTransfers,
// ObserveAccounts and ObserveMetrics all take an ObserveAccountsRequest payload.
inline constexpr Method OBSERVE_TRANSFERS =
    R42_QUERY_RPC(ObserveTransfers, "r42.sdk.ObserveAccountsRequest",
                  "r42.sdk.FinalizedTransactions", ServerStreaming);
// The three account lookups share GetAccountRequest as their payload and differ only in their
// reply type.
inline constexpr Method GET_INDEXED_ACCOUNT =
    R42_QUERY_RPC(GetIndexedAccount, "r42.sdk.transaction.GetAccountRequest",
                  "r42.sdk.transaction.IndexedAccount", Unary);
inline constexpr Method GET_ACCOUNT_METADATA =
    R42_QUERY_RPC(GetAccountMetadata, "r42.sdk.transaction.GetAccountRequest",
                  "r42.sdk.model.AccountMetadata", Unary);
inline constexpr Method GET_ACCOUNT_INFO =
    R42_QUERY_RPC(GetAccountInfo, "r42.sdk.transaction.GetAccountRequest",
                  "r42.sdk.model.AccountInfo", Unary);
inline constexpr Method LIST_ACCOUNT_METADATA =
    R42_QUERY_RPC(ListAccountMetadata, "r42.sdk.ListAccountMetadataRequest",
                  "r42.sdk.ListAccountMetadataResponse", Unary);
inline constexpr Method OBSERVE_ACCOUNTS =
    R42_QUERY_RPC(ObserveAccounts, "r42.sdk.ObserveAccountsRequest",
                  "r42.sdk.FinalizedTransactions", ServerStreaming);
inline constexpr Method GET_ACTION =
    R42_QUERY_RPC(GetAction, "r42.sdk.transaction.GetActionRequest", "r42.sdk.transaction.Action",
                  Unary);
inline constexpr Method LIST_ACTIONS =
    R42_QUERY_RPC(ListActions, "r42.sdk.transaction.ListActionsRequest",
                  "r42.sdk.transaction.Actions", Unary);
inline constexpr Method OBSERVE_ACTIONS =
    R42_QUERY_RPC(ObserveActions, "r42.sdk.ObserveActionsRequest", "r42.sdk.FinalizedTransactions",
                  ServerStreaming);
// Unsigned: the request is Empty and is_signed() is false.
inline constexpr Method GET_CHAIN_INFO = R42_UNSIGNED_QUERY_RPC(GetChainInfo, "r42.sdk.ChainInfo");
// In the schema, but never called by the client.
inline constexpr Method GET_TRANSACTION =
    R42_QUERY_RPC(GetTransaction, "r42.sdk.GetTransactionRequest", "r42.sdk.FinalizedTransaction",
                  Unary);
inline constexpr Method LIST_TRANSACTIONS =
    R42_QUERY_RPC(ListTransactions, "r42.sdk.ListTransactionsRequest",
                  "r42.sdk.FinalizedTransactions", Unary);
inline constexpr Method GROUP_TRANSACTIONS =
    R42_QUERY_RPC(GroupTransactions, "r42.sdk.GroupTransactionsRequest",
                  "r42.sdk.GroupedFinalizedTransactions", Unary);
inline constexpr Method GET_ACCOUNT_SET =
    R42_QUERY_RPC(GetAccountSet, "r42.sdk.GetAccountSetRequest", "r42.sdk.model.AccountSet", Unary);
inline constexpr Method LIST_ACCOUNT_SETS =
    R42_QUERY_RPC(ListAccountSets, "r42.sdk.ListAccountSetsRequest",
                  "r42.sdk.ListAccountSetsResponse", Unary);
inline constexpr Method GET_ROLE_BINDING =
    R42_QUERY_RPC(GetRoleBinding, "r42.sdk.GetRoleBindingRequest", "r42.sdk.RoleBinding", Unary);
inline constexpr Method LIST_ROLE_BINDINGS =
    R42_QUERY_RPC(ListRoleBindings, "r42.sdk.ListRoleBindingsRequest",
                  "r42.sdk.ListRoleBindingsResponse", Unary);
inline constexpr Method GET_ROLE =
    R42_QUERY_RPC(GetRole, "r42.sdk.GetRoleRequest", "r42.sdk.Role", Unary);
inline constexpr Method LIST_ROLES =
    R42_QUERY_RPC(ListRoles, "r42.sdk.ListRolesRequest", "r42.sdk.ListRolesResponse", Unary);
inline constexpr Method OBSERVE_RESOURCES =
    R42_QUERY_RPC(ObserveResources, "r42.sdk.ObserveResourcesRequest",
                  "r42.sdk.FinalizedTransactions", ServerStreaming);
// Unlike the other observe calls, this one streams TransactionMetrics rather than
// FinalizedTransactions.
inline constexpr Method OBSERVE_METRICS =
    R42_QUERY_RPC(ObserveMetrics, "r42.sdk.ObserveAccountsRequest", "r42.sdk.TransactionMetrics",
                  ServerStreaming);
inline constexpr Method LIST_BANKS =
    R42_QUERY_RPC(ListBanks, "r42.sdk.ListBanksRequest", "r42.sdk.ListBanksResponse", Unary);
inline constexpr Method GET_BANK =
    R42_QUERY_RPC(GetBank, "r42.sdk.GetBankRequest", "r42.sdk.model.Bank", Unary);
// The second unsigned query: the request is Empty, with no envelope.
inline constexpr Method GET_OFFLINE_KEY =
    R42_UNSIGNED_QUERY_RPC(GetOfflineKey, "r42.sdk.OfflineKey");
}  // namespace query

// Directory requests travel without an envelope and without a signature.
namespace directory {
// CreateLedger, CheckAlias and CreateAlias reply with google.protobuf.Empty, which carries no
// fields.
inline constexpr Method CREATE_LEDGER =
    R42_DIRECTORY_RPC(CreateLedger, "r42.directory.Ledger", "google.protobuf.Empty");
inline constexpr Method LIST_LEDGERS =
    R42_DIRECTORY_RPC(ListLedgers, "google.protobuf.Empty", "r42.directory.ListLedgersResponse");
inline constexpr Method CHECK_ALIAS =
    R42_DIRECTORY_RPC(CheckAlias, "r42.directory.CheckAliasRequest", "google.protobuf.Empty");
inline constexpr Method CREATE_ALIAS =
    R42_DIRECTORY_RPC(CreateAlias, "r42.directory.Alias", "google.protobuf.Empty");
inline constexpr Method SEARCH_ALIASES =
    R42_DIRECTORY_RPC(SearchAliases, "r42.directory.SearchAliasesRequest",
                      "r42.directory.SearchAliasesResponse");
// The request is Empty. This call and the two below all reply with an ObjectUrlResponse.
inline constexpr Method CREATE_OBJECT_URL =
    R42_DIRECTORY_RPC(CreateObjectUrl, "google.protobuf.Empty", "r42.directory.ObjectUrlResponse");
inline constexpr Method GET_OBJECT_URL =
    R42_DIRECTORY_RPC(GetObjectUrl, "r42.directory.GetObjectUrlRequest",
                      "r42.directory.ObjectUrlResponse");
inline constexpr Method CREATE_IMAGE_URL =
    R42_DIRECTORY_RPC(CreateImageUrl, "r42.directory.CreateImageUrlRequest",
                      "r42.directory.ObjectUrlResponse");
}  // namespace directory

#undef R42_DIRECTORY_RPC
#undef R42_UNSIGNED_QUERY_RPC
#undef R42_QUERY_RPC
#undef R42_TX_RPC
#undef R42_RPC
#undef R42_DIRECTORY_SERVICE
#undef R42_QUERY_SERVICE
#undef R42_TX_SERVICE

// Every RPC of each service, in schema order.
inline constexpr std::array TX_METHODS{tx::CREATE_TRANSACTION, tx::BULK_CREATE_TRANSACTIONS};
// These 26 entries follow the order of the query constants above, and GET_TRANSACTION is included.
// The array's size is deduced from its initializers, so a new query constant appears here only if
// it is added to this list.
inline constexpr std::array QUERY_METHODS{
    query::GET_TRANSFER,        query::LIST_TRANSFERS,      query::OBSERVE_TRANSFERS,
    query::GET_INDEXED_ACCOUNT, query::GET_ACCOUNT_METADATA, query::GET_ACCOUNT_INFO,
    query::LIST_ACCOUNT_METADATA, query::OBSERVE_ACCOUNTS,  query::GET_ACTION,
    query::LIST_ACTIONS,        query::OBSERVE_ACTIONS,     query::GET_CHAIN_INFO,
    query::GET_TRANSACTION,     query::LIST_TRANSACTIONS,   query::GROUP_TRANSACTIONS,
    query::GET_ACCOUNT_SET,     query::LIST_ACCOUNT_SETS,   query::GET_ROLE_BINDING,
    query::LIST_ROLE_BINDINGS,  query::GET_ROLE,            query::LIST_ROLES,
    query::OBSERVE_RESOURCES,   query::OBSERVE_METRICS,     query::LIST_BANKS,
    query::GET_BANK,            query::GET_OFFLINE_KEY};
// These are the eight directory RPCs; is_signed() is false for each of them.
inline constexpr std::array DIRECTORY_METHODS{
    directory::CREATE_LEDGER,  directory::LIST_LEDGERS,      directory::CHECK_ALIAS,
    directory::CREATE_ALIAS,   directory::SEARCH_ALIASES,    directory::CREATE_OBJECT_URL,
    directory::GET_OBJECT_URL, directory::CREATE_IMAGE_URL};

}  // namespace r42::protos::services
