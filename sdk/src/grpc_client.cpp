#include "r42/sdk/grpc_client.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <google/protobuf/empty.pb.h>

#include "r42/protos/services.hpp"
#include "r42/sdk/convert.hpp"
#include "r42/sdk/grpc/transport.hpp"
#include "r42/sdk/lookups.hpp"
#include "requests.hpp"

namespace r42::sdk {

namespace {

namespace query = protos::services::query;
namespace tx = protos::services::tx;
using requests::account_request;
using requests::listed_id;
using requests::transfer_request;

// A started call as a lookup: its reply read as R (see PendingCall::wait_for), sent again as it
// was, each sending on the lane that the lanes give it (waiting for one while every lane is at
// the quota its front showed) and its end told to the lanes (dropped, when its list fails while
// it is under way). One that was refused unprocessed goes again on a wider set of lanes.
template <class R>
class CallLookup final : public lookups::Pending<R> {
 public:
  explicit CallLookup(std::unique_ptr<rpc::LaneCall> call) : call_(std::move(call)) {}
  void tell(lookups::Bell& bell, std::uint64_t id) override { call_->tell(bell, id); }
  R wait() override {
    refused_ = false;
    rpc::PendingCall& sent = call_->sent();
    try {
      R reply = sent.wait_for<R>();
      call_->ended(rpc::Lanes::Outcome::Answered);
      return reply;
    } catch (const R42Error& e) {
      refused_ = lookup_failure(e) == LookupFailure::Unseen;
      call_->ended(refused_ ? rpc::Lanes::Outcome::Refused : rpc::Lanes::Outcome::Failed);
      throw;
    }
  }
  lookups::Wire wire() const override { return call_->wire(); }
  void resend(int round) override { call_->send(refused_, round); }
  void withdraw() override { call_->withdraw(); }
  void start_by(lookups::Clock::time_point at) override { call_->start_by(at); }
  std::optional<lookups::Clock::time_point> went() const override { return call_->went(); }

 private:
  std::unique_ptr<rpc::LaneCall> call_;
  bool refused_ = false;
};

// The lookup of `method` with `request` on the lanes, as the resend rule takes it.
template <class R>
std::unique_ptr<lookups::Pending<R>> lane_lookup(const rpc::GrpcTransport& transport, const rpc::Method& method,
                                                 const google::protobuf::Message& request) {
  return std::make_unique<CallLookup<R>>(transport.start_signed_lookup(method, request));
}

// One page of finalized transfers, the request copied from the filter field by field. The
// filter is used up only once the signer is known to be there.
transaction::FinalizedTransfers transfer_page(const rpc::GrpcTransport& transport,
                                              builders::TxnFilter<builders::TransferFilter> filter) {
  (void)transport.signer();  // NoSigner before anything is built or sent
  auto request = std::move(filter).into_request();
  return transport.signed_query<transaction::FinalizedTransfers>(query::LIST_TRANSFERS, request);
}

// An observation: the messages of the server stream, each turned into one item by `convert`
// while the caller reads. A conversion failure is an error item; the stream goes on.
template <class Item, class Message, class Convert>
class Observation final : public Stream<Item>::Source {
 public:
  Observation(rpc::Stream<Message> messages, Convert convert)
      : messages_(std::move(messages)), convert_(std::move(convert)) {}

  std::optional<typename Stream<Item>::Item> next() override {
    using Result = typename Stream<Item>::Item;
    auto message = messages_.next();
    if (!message) return std::nullopt;
    if (!*message) return Result(tl::unexpect, std::move(message->error()));
    try {
      return Result(convert_(std::move(**message)));
    } catch (const R42Error& e) {
      return Result(tl::unexpect, e);
    }
  }

 private:
  rpc::Stream<Message> messages_;
  Convert convert_;
};

template <class Item, class Message, class Convert>
Stream<Item> observe(const rpc::GrpcTransport& transport, const rpc::Method& method,
                     const google::protobuf::Message& request, Convert convert) {
  auto messages = transport.signed_stream<Message>(method, request);
  return Stream<Item>(
      std::make_unique<Observation<Item, Message, Convert>>(std::move(messages), std::move(convert)));
}

// Every transaction of a batch converted, in order; the first that does not convert fails the
// batch.
template <class View>
auto batch_of() {
  return [](FinalizedTransactions batch) {
    return into_views<View>(std::move(*batch.mutable_transactions()));
  };
}

// The message as received.
template <class Message>
auto as_received() {
  return [](Message message) { return message; };
}

// One record of a document collection, fetched by its id bytes, which travel unchanged (an
// empty id is an empty payload), and converted into its view.
template <class View, class Reply, class Request>
View fetch_record(const rpc::GrpcTransport& transport, const rpc::Method& method, std::string id) {
  (void)transport.signer();  // NoSigner before anything is built or sent
  return into_view<View>(transport.signed_query<Reply>(method, requests::record_request<Request>(std::move(id))));
}

// One page of a document collection: the records that `records` takes from the reply, converted
// in reply order; the first that does not convert fails the page. A next-page request in the
// reply is not followed.
template <class View, class Reply, class Request, class Records>
std::vector<View> fetch_page(const rpc::GrpcTransport& transport, const rpc::Method& method, const Request& request,
                             Records records) {
  auto reply = transport.signed_query<Reply>(method, request);
  return into_views<View>(std::move(*records(reply)));
}

// The request of a page builder, built only once the signer is known to be there.
template <class Request, class Filter>
Request page_request(const rpc::GrpcTransport& transport, builders::PageBuilder<Filter> page) {
  (void)transport.signer();  // NoSigner before anything is built or sent
  return std::move(page).template into_request<Request>();
}

}  // namespace

std::unique_ptr<GrpcClient> GrpcClient::new_with_access_token(rpc::Endpoint endpoint, std::optional<Signer> signer,
                                                              std::optional<std::string> access_token) {
  return std::make_unique<GrpcClient>(std::move(endpoint), std::move(signer), std::move(access_token));
}

GrpcClient::GrpcClient(rpc::Endpoint endpoint, std::optional<Signer> signer, std::optional<std::string> access_token,
                       rpc::CallBounds bounds)
    : transport_(std::make_unique<rpc::GrpcTransport>(std::move(endpoint), std::move(signer),
                                                      std::move(access_token), bounds)) {}

GrpcClient::~GrpcClient() = default;

GrpcClient::Signer GrpcClient::signer() const { return transport_->signer(); }

void GrpcClient::set_signer(Signer signer) { transport_->set_signer(std::move(signer)); }

// --- Submission -------------------------------------------------------------------------------

transaction::TransactionResponse GrpcClient::create_transaction(RequestEnvelope envelope) const {
  auto response = transport_->unary<transaction::TransactionResponse>(tx::CREATE_TRANSACTION, envelope);
  // Presence alone decides: an empty error is a failure too.
  if (response.has_error()) R42Error::raise(R42Error(response.error()));
  return response;
}

BulkTransactionsResponse GrpcClient::bulk_create_transactions(BulkTransactions transactions) const {
  return transport_->unary<BulkTransactionsResponse>(tx::BULK_CREATE_TRANSACTIONS, transactions);
}

// --- Chain queries (unsigned) -----------------------------------------------------------------

std::uint64_t GrpcClient::get_block_height() const {
  return transport_->unary<ChainInfo>(query::GET_CHAIN_INFO, google::protobuf::Empty()).block_height();
}

std::string GrpcClient::get_offline_key() const {
  auto reply = transport_->unary<OfflineKey>(query::GET_OFFLINE_KEY, google::protobuf::Empty());
  return std::move(*reply.mutable_offline_pk());
}

// --- Accounts ---------------------------------------------------------------------------------

transaction::IndexedAccount GrpcClient::get_indexed_account(types::AccountId id) const {
  return transport_->signed_query<transaction::IndexedAccount>(query::GET_INDEXED_ACCOUNT, account_request(id));
}

types::Account GrpcClient::get_account(types::AccountId id) const {
  return into_view<types::Account>(get_indexed_account(id));
}

model::AccountInfo GrpcClient::get_raw_account_info(transaction::GetAccountRequest request) const {
  return transport_->signed_query<model::AccountInfo>(query::GET_ACCOUNT_INFO, request);
}

types::AccountInfo GrpcClient::get_account_info(types::AccountId id) const {
  return into_view<types::AccountInfo>(get_raw_account_info(account_request(id)));
}

std::vector<types::Account> GrpcClient::list_accounts(builders::PageBuilder<builders::NameOrOwnerFilter> page) const {
  (void)transport_->signer();  // NoSigner before anything is built or sent
  auto request = std::move(page).into_request<ListAccountMetadataRequest>();
  auto listing = transport_->signed_query<ListAccountMetadataResponse>(query::LIST_ACCOUNT_METADATA, request);

  return requests::listed_accounts(std::move(listing), [&](const types::AccountId& id) {
    return lane_lookup<protos::Checked<transaction::IndexedAccount>>(*transport_, query::GET_INDEXED_ACCOUNT,
                                                                     account_request(id));
  });
}

GrpcClient::StartedLookup GrpcClient::start_lookup(transaction::GetAccountRequest request) const {
  return lane_lookup<model::AccountInfo>(*transport_, query::GET_ACCOUNT_INFO, request);
}

// --- Transfers --------------------------------------------------------------------------------

transaction::FinalizedTransfer GrpcClient::get_raw_transfer(transaction::GetTransferRequest request) const {
  return transport_->signed_query<transaction::FinalizedTransfer>(query::GET_TRANSFER, request);
}

types::Transfer GrpcClient::get_transfer(std::uint64_t tx_id) const {
  (void)transport_->signer();  // NoSigner before anything is built or sent
  return into_view<types::Transfer>(GrpcClient::get_raw_transfer(transfer_request(tx_id)));
}

transaction::FinalizedTransfers GrpcClient::list_raw_transfers(
    builders::TxnFilter<builders::TransferFilter> filter) const {
  return transfer_page(*transport_, std::move(filter));
}

std::vector<types::Transfer> GrpcClient::list_transfers(builders::TxnFilter<builders::TransferFilter> filter) const {
  auto reply = GrpcClient::list_raw_transfers(std::move(filter));
  return into_views<types::Transfer>(std::move(*reply.mutable_transfers()));
}

// The enhanced transfers: the transfer query, then the interface's enrichment on this same
// client, which looks up the account details of every step (a failed lookup leaves its detail
// absent), then the conversion, which fails where a step's own account details are missing.
types::ExpandedTransfer GrpcClient::get_enhanced_transfer(std::uint64_t tx_id) const {
  (void)transport_->signer();  // NoSigner before anything is built or sent
  auto transfer = transport_->signed_query<transaction::FinalizedTransfer>(query::GET_TRANSFER,
                                                                           transfer_request(tx_id));
  return into_view<types::ExpandedTransfer>(enhance_transfer(std::move(transfer)));
}

// The transfers of the page are enriched concurrently; the views keep the page's order.
std::vector<types::ExpandedTransfer> GrpcClient::get_enhanced_transfers(
    builders::TxnFilter<builders::TransferFilter> filter) const {
  return into_views<types::ExpandedTransfer>(enhance_transfers(transfer_page(*transport_, std::move(filter))));
}

// --- Actions ----------------------------------------------------------------------------------

types::Action GrpcClient::get_action(std::uint64_t tx_id) const {
  (void)transport_->signer();  // NoSigner before anything is built or sent
  transaction::GetActionRequest request;
  request.set_tx_id(tx_id);
  return into_view<types::Action>(transport_->signed_query<transaction::Action>(query::GET_ACTION, request));
}

std::vector<types::Action> GrpcClient::list_actions(builders::TxnFilter<builders::ActionsFilter> filter) const {
  (void)transport_->signer();  // NoSigner before anything is built or sent
  auto request = std::move(filter).into_request();
  auto reply = transport_->signed_query<transaction::Actions>(query::LIST_ACTIONS, request);
  return into_views<types::Action>(std::move(*reply.mutable_actions()));
}

// --- Transactions -----------------------------------------------------------------------------

// The request goes out as given: an empty context id, a zero limit or an inverted range is the
// server's to judge.
std::vector<types::Transaction> GrpcClient::list_transactions(ListTransactionsRequest request) const {
  auto reply = transport_->signed_query<FinalizedTransactions>(query::LIST_TRANSACTIONS, request);
  return into_views<types::Transaction>(std::move(*reply.mutable_transactions()));
}

// One list per group of the reply, an empty group included, so that the groups keep their
// places; the first transaction that does not convert, in any group, fails the whole call.
std::vector<std::vector<types::Transaction>> GrpcClient::group_transactions(
    builders::TxnFilter<builders::GroupingFilter> filter) const {
  (void)transport_->signer();  // NoSigner before anything is built or sent
  auto request = std::move(filter).into_request();
  auto reply = transport_->signed_query<GroupedFinalizedTransactions>(query::GROUP_TRANSACTIONS, request);
  std::vector<std::vector<types::Transaction>> groups;
  groups.reserve(static_cast<std::size_t>(reply.groups_size()));
  for (auto& group : *reply.mutable_groups()) {
    groups.push_back(into_views<types::Transaction>(std::move(*group.mutable_transactions())));
  }
  return groups;
}

// --- Record documents -------------------------------------------------------------------------

types::Bank GrpcClient::get_bank(std::string id) const {
  return fetch_record<types::Bank, model::Bank, GetBankRequest>(*transport_, query::GET_BANK, std::move(id));
}

std::vector<types::Bank> GrpcClient::list_banks(ListBanksRequest request) const {
  (void)transport_->signer();  // NoSigner before anything is sent
  return fetch_page<types::Bank, ListBanksResponse>(*transport_, query::LIST_BANKS, request,
                                                    [](ListBanksResponse& r) { return r.mutable_banks(); });
}

types::Role GrpcClient::get_role(std::string id) const {
  return fetch_record<types::Role, Role, GetRoleRequest>(*transport_, query::GET_ROLE, std::move(id));
}

std::vector<types::Role> GrpcClient::list_roles(builders::PageBuilder<builders::NameFilter> page) const {
  auto request = page_request<ListRolesRequest>(*transport_, std::move(page));
  return fetch_page<types::Role, ListRolesResponse>(*transport_, query::LIST_ROLES, request,
                                                    [](ListRolesResponse& r) { return r.mutable_roles(); });
}

types::RoleBinding GrpcClient::get_role_binding(std::string id) const {
  return fetch_record<types::RoleBinding, RoleBinding, GetRoleBindingRequest>(*transport_, query::GET_ROLE_BINDING,
                                                                              std::move(id));
}

std::vector<types::RoleBinding> GrpcClient::list_role_bindings(
    builders::PageBuilder<builders::NameFilter> page) const {
  auto request = page_request<ListRoleBindingsRequest>(*transport_, std::move(page));
  return fetch_page<types::RoleBinding, ListRoleBindingsResponse>(
      *transport_, query::LIST_ROLE_BINDINGS, request,
      [](ListRoleBindingsResponse& r) { return r.mutable_role_bindings(); });
}

types::AccountSet GrpcClient::get_account_set(std::string id) const {
  return fetch_record<types::AccountSet, model::AccountSet, GetAccountSetRequest>(*transport_, query::GET_ACCOUNT_SET,
                                                                                  std::move(id));
}

std::vector<types::AccountSet> GrpcClient::list_account_sets(
    builders::PageBuilder<builders::NameOrOwnerFilter> page) const {
  auto request = page_request<ListAccountSetsRequest>(*transport_, std::move(page));
  return fetch_page<types::AccountSet, ListAccountSetsResponse>(
      *transport_, query::LIST_ACCOUNT_SETS, request,
      [](ListAccountSetsResponse& r) { return r.mutable_account_sets(); });
}

types::AccountMetadata GrpcClient::get_account_metadata(std::string id) const {
  return fetch_record<types::AccountMetadata, model::AccountMetadata, transaction::GetAccountRequest>(
      *transport_, query::GET_ACCOUNT_METADATA, std::move(id));
}

std::vector<types::AccountMetadata> GrpcClient::list_account_metadata(
    builders::PageBuilder<builders::NameOrOwnerFilter> page) const {
  auto request = page_request<ListAccountMetadataRequest>(*transport_, std::move(page));
  return fetch_page<types::AccountMetadata, ListAccountMetadataResponse>(
      *transport_, query::LIST_ACCOUNT_METADATA, request,
      [](ListAccountMetadataResponse& r) { return r.mutable_accounts(); });
}

// --- Observation streams ----------------------------------------------------------------------

Stream<std::vector<types::AccountUpdate>> GrpcClient::observe_accounts(builders::AccountFilter<> filter) const {
  (void)transport_->signer();  // NoSigner before the request is built
  return observe<std::vector<types::AccountUpdate>, FinalizedTransactions>(
      *transport_, query::OBSERVE_ACCOUNTS, std::move(filter).into_request(), batch_of<types::AccountUpdate>());
}

Stream<std::vector<types::Transfer>> GrpcClient::observe_transfers(builders::AccountFilter<> filter) const {
  (void)transport_->signer();  // NoSigner before the request is built
  return observe<std::vector<types::Transfer>, FinalizedTransactions>(
      *transport_, query::OBSERVE_TRANSFERS, std::move(filter).into_request(), batch_of<types::Transfer>());
}

Stream<FinalizedTransactions> GrpcClient::observe_transactions(builders::AccountFilter<> filter) const {
  (void)transport_->signer();  // NoSigner before the request is built
  return observe<FinalizedTransactions, FinalizedTransactions>(
      *transport_, query::OBSERVE_TRANSFERS, std::move(filter).into_request(), as_received<FinalizedTransactions>());
}

Stream<std::vector<types::Action>> GrpcClient::observe_actions(
    builders::AccountFilter<builders::NamedAction> filter) const {
  (void)transport_->signer();  // NoSigner before the request is built
  return observe<std::vector<types::Action>, FinalizedTransactions>(
      *transport_, query::OBSERVE_ACTIONS, std::move(filter).into_request(), batch_of<types::Action>());
}

Stream<FinalizedTransactions> GrpcClient::observe_raw_actions(
    builders::AccountFilter<builders::NamedAction> filter) const {
  (void)transport_->signer();  // NoSigner before the request is built
  return observe<FinalizedTransactions, FinalizedTransactions>(
      *transport_, query::OBSERVE_ACTIONS, std::move(filter).into_request(), as_received<FinalizedTransactions>());
}

Stream<FinalizedTransactions> GrpcClient::observe_resources(ObserveResourcesRequest request) const {
  return observe<FinalizedTransactions, FinalizedTransactions>(*transport_, query::OBSERVE_RESOURCES, request,
                                                               as_received<FinalizedTransactions>());
}

Stream<TransactionMetrics> GrpcClient::observe_metrics(builders::AccountFilter<> filter) const {
  (void)transport_->signer();  // NoSigner before the request is built
  return observe<TransactionMetrics, TransactionMetrics>(*transport_, query::OBSERVE_METRICS,
                                                         std::move(filter).into_request(),
                                                         as_received<TransactionMetrics>());
}

}  // namespace r42::sdk
