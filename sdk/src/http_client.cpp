/*
 * Gives the ledger's REST and WebSocket calls a typed face. Each REST call builds its path under
 * kApi, signs its query message with the held signer, and sends the encoded envelope as the body
 * of a GET through Transport::query, which may send it again. The reply is decoded as a protobuf
 * message and usually turned into an SDK view with into_view or into_views. Submissions arrive
 * already signed and go out once as POSTs. Observations hand a signed envelope to WSClient, whose
 * payloads Decoded turns into typed items as the caller reads them.
 */
#include "r42/sdk/http_client.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "r42/protos/codec.hpp"
#include "r42/sdk/convert.hpp"
#include "r42/sdk/http/replies.hpp"
#include "r42/sdk/http/ws.hpp"
#include "r42/sdk/sign_request.hpp"
#include "requests.hpp"

namespace r42::sdk {

namespace {

using http::as_received;
using http::batch_of;
using http::decode_reply;
using requests::account_request;
using requests::listed_id;
using requests::record_request;
using requests::transfer_request;

// Transport::start appends the path straight onto the base URL with no separator between them, so
// whatever separates the base from this prefix comes from the base URL itself.
constexpr std::string_view kApi = "ledger/api/v1/";

// For example, api_path("transaction") gives "ledger/api/v1/transaction"; the segment is appended
// as given, with no checking or escaping.
std::string api_path(std::string_view segment) {
  std::string path(kApi);
  path.append(segment);
  return path;
}

// A subscription's payloads, each decoded whole as Message and turned into one item by
// `convert` while the caller reads; a payload that does not decode or convert is an error item,
// and the stream goes on. The subscription's own failure arrives as its last item.
template <class Item, class Message, class Convert>
class Decoded final : public Stream<Item>::Source {
 public:
  // Takes over the raw payload stream, and with it the subscription's queue; convert is called
  // once per good payload.
  Decoded(Stream<std::string> payloads, Convert convert) : payloads_(std::move(payloads)), convert_(std::move(convert)) {}

  // A missing item means the raw stream has ended, so this stream ends too. An error item is
  // passed through unchanged, so the subscription's failure keeps its WsError cause. A payload is
  // decoded and converted by stream_item, whose own error item does not stop the reading.
  std::optional<typename Stream<Item>::Item> next() override {
    auto payload = payloads_.next();
    if (!payload) return std::nullopt;
    if (!*payload) return typename Stream<Item>::Item(tl::unexpect, std::move(payload->error()));
    return http::stream_item<Item, Message>(**payload, convert_);
  }

 private:
  Stream<std::string> payloads_;
  Convert convert_;
};

}  // namespace

// Every reply body is capped at kMaxReplyBody. The signer may be absent: only the calls that sign
// need it, and signer() raises when they run without one.
HttpClient::HttpClient(std::string base_uri, std::string ws_uri, std::optional<Signer> signer,
                       http::RequestBounds bounds)
    : transport_(std::move(base_uri), http::kMaxReplyBody, bounds), ws_uri_(std::move(ws_uri)),
      signer_(std::move(signer)) {}

HttpClient::~HttpClient() = default;

// Returns a copy of the signer, so the caller holds its own even if set_signer replaces this one
// later.
HttpClient::Signer HttpClient::signer() const {
  if (!signer_) R42Error::raise(R42Error::no_signer());
  return *signer_;
}

void HttpClient::set_signer(Signer signer) { signer_ = std::move(signer); }

// --- The request frame ------------------------------------------------------------------------

// Queries go again as the lookups' rule says (Transport::query), with the same signed bytes.
std::string HttpClient::get_with_request(std::string_view segment, RequestEnvelope envelope) const {
  // The envelope is encoded once. Every resend that Transport::query makes goes with these same
  // bytes, so the request is not signed again for a new sending.
  std::string body;
  protos::request_envelope::encode(envelope, body);
  return transport_.query(api_path(segment), std::move(body));
}

// signer() is read before sign_request, so a client without a signer raises NoSigner before any
// bytes are encoded or sent.
std::string HttpClient::signed_get(std::string_view segment, const google::protobuf::Message& query) const {
  return get_with_request(segment, sign_request(signer(), query));
}

template <class Reply>
Reply HttpClient::signed_query(std::string_view segment, const google::protobuf::Message& query) const {
  // The body must decode as Reply; decode_reply decides what a body that does not parse becomes.
  return decode_reply<Reply>(signed_get(segment, query));
}

// --- Submission (already signed: no signer needed) --------------------------------------------

transaction::TransactionResponse HttpClient::create_transaction(RequestEnvelope envelope) const {
  // An envelope signed elsewhere is encoded as given, so this path never needs the client's
  // signer.
  std::string body;
  protos::request_envelope::encode(envelope, body);
  // Goes through post rather than query, so the lookups engine never resends it; read_answer reads
  // the reply with transaction_response.
  return transport_.post(api_path("transaction"), std::move(body)).read_answer(http::transaction_response);
}

BulkTransactionsResponse HttpClient::bulk_create_transactions(BulkTransactions transactions) const {
  // The whole batch message is encoded as the POST body, and the reply is decoded as
  // BulkTransactionsResponse.
  return transport_.post(api_path("bulk-transactions"), protos::encode_to_vec(transactions))
      .read_answer(decode_reply<BulkTransactionsResponse>);
}

// --- Chain queries (unsigned, no body) --------------------------------------------------------

std::uint64_t HttpClient::get_block_height() const {
  // No body is passed, so the GET leaves body_with_get false, and nothing is signed.
  return decode_reply<ChainInfo>(transport_.query(api_path("chain-info"))).block_height();
}

std::string HttpClient::get_offline_key() const {
  auto reply = decode_reply<OfflineKey>(transport_.query(api_path("offline-key")));
  // Moves the key string out of the decoded reply rather than copying it.
  return std::move(*reply.mutable_offline_pk());
}

// --- Accounts ---------------------------------------------------------------------------------

transaction::IndexedAccount HttpClient::get_indexed_account(types::AccountId id) const {
  return signed_query<transaction::IndexedAccount>("indexed-account", account_request(id));
}

types::Account HttpClient::get_account(types::AccountId id) const {
  // Builds on get_indexed_account, so it has the same path, signing and failures.
  return into_view<types::Account>(get_indexed_account(id));
}

model::AccountInfo HttpClient::get_raw_account_info(transaction::GetAccountRequest request) const {
  return signed_query<model::AccountInfo>("account-info", request);
}

namespace {

// A started query as a lookup of the engine, its reply body decoded as Reply.
template <class Reply>
class GetLookup final : public lookups::Pending<Reply> {
 public:
  // Every engine call except wait is passed straight to the wrapped query. wait adds the decoding,
  // so a body that does not decode fails there, after the wire times of that sending have been
  // noted.
  explicit GetLookup(std::unique_ptr<lookups::Pending<std::string>> query) : query_(std::move(query)) {}
  void tell(lookups::Bell& bell, std::uint64_t id) override { query_->tell(bell, id); }
  Reply wait() override { return decode_reply<Reply>(query_->wait()); }
  lookups::Wire wire() const override { return query_->wire(); }
  void resend(int round) override { query_->resend(round); }
  void withdraw() override { query_->withdraw(); }
  void start_by(lookups::Clock::time_point at) override { query_->start_by(at); }
  std::optional<lookups::Clock::time_point> went() const override { return query_->went(); }

 private:
  std::unique_ptr<lookups::Pending<std::string>> query_;
};

}  // namespace

template <class Reply>
std::unique_ptr<lookups::Pending<Reply>> HttpClient::start_lookup_of(std::string_view segment,
                                                                     const google::protobuf::Message& query) const {
  std::string body;
  // The request is signed once, at the start; every later sending of this lookup reuses the
  // encoded body.
  protos::request_envelope::encode(sign_request(signer(), query), body);
  return std::make_unique<GetLookup<Reply>>(transport_.start_query(api_path(segment), std::move(body)));
}

HttpClient::StartedLookup HttpClient::start_lookup(transaction::GetAccountRequest request) const {
  return start_lookup_of<model::AccountInfo>("account-info", request);
}

types::AccountInfo HttpClient::get_account_info(types::AccountId id) const {
  return into_view<types::AccountInfo>(get_raw_account_info(account_request(id)));
}

std::vector<types::Account> HttpClient::list_accounts(builders::PageBuilder<builders::NameOrOwnerFilter> page) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto request = std::move(page).into_request<ListAccountMetadataRequest>();
  auto listing = signed_query<ListAccountMetadataResponse>("accounts-metadata", request);

  // For each listed id the callback starts one indexed-account lookup, each signed on its own when
  // the callback runs. How these lookups are run and joined is left to listed_accounts.
  return requests::listed_accounts(std::move(listing), [&](const types::AccountId& id) {
    return start_lookup_of<transaction::IndexedAccount>("indexed-account", account_request(id));
  });
}

// --- Transfers --------------------------------------------------------------------------------

transaction::FinalizedTransfer HttpClient::get_raw_transfer(transaction::GetTransferRequest request) const {
  return signed_query<transaction::FinalizedTransfer>("transfer", request);
}

types::Transfer HttpClient::get_transfer(std::uint64_t tx_id) const {
  (void)signer();  // NoSigner before anything is built or sent
  // transfer_request builds the request from the id alone; the conversion to types::Transfer
  // happens after the signed query returns.
  return into_view<types::Transfer>(HttpClient::get_raw_transfer(transfer_request(tx_id)));
}

transaction::FinalizedTransfers HttpClient::list_raw_transfers(
    builders::TxnFilter<builders::TransferFilter> filter) const {
  (void)signer();  // NoSigner before anything is built or sent
  // The filter builder is consumed to build the request, so it can only be used once here.
  auto request = std::move(filter).into_request();
  return signed_query<transaction::FinalizedTransfers>("transfers", request);
}

std::vector<types::Transfer> HttpClient::list_transfers(builders::TxnFilter<builders::TransferFilter> filter) const {
  auto reply = HttpClient::list_raw_transfers(std::move(filter));
  // The repeated transfers field is moved out of the reply, so its elements are not copied into
  // the views.
  return into_views<types::Transfer>(std::move(*reply.mutable_transfers()));
}

// The enhanced transfers: the transfer query, then the interface's enrichment on this same
// client (a failed lookup leaves its detail absent), then the conversion, which fails where a
// step's own account details are missing.
types::ExpandedTransfer HttpClient::get_enhanced_transfer(std::uint64_t tx_id) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto transfer = signed_query<transaction::FinalizedTransfer>("transfer", transfer_request(tx_id));
  return into_view<types::ExpandedTransfer>(enhance_transfer(std::move(transfer)));
}

std::vector<types::ExpandedTransfer> HttpClient::get_enhanced_transfers(
    builders::TxnFilter<builders::TransferFilter> filter) const {
  // list_raw_transfers does the signer check and the query, and enhance_transfers adds the lookups
  // to the whole listing before the views are built.
  return into_views<types::ExpandedTransfer>(enhance_transfers(HttpClient::list_raw_transfers(std::move(filter))));
}

// --- Actions ----------------------------------------------------------------------------------

types::Action HttpClient::get_action(std::uint64_t tx_id) const {
  (void)signer();  // NoSigner before anything is built or sent
  transaction::GetActionRequest request;
  request.set_tx_id(tx_id);
  // The reply is decoded as transaction::Action before it becomes a view.
  return into_view<types::Action>(signed_query<transaction::Action>("action", request));
}

std::vector<types::Action> HttpClient::list_actions(builders::TxnFilter<builders::ActionsFilter> filter) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto request = std::move(filter).into_request();
  auto reply = signed_query<transaction::Actions>("actions", request);
  return into_views<types::Action>(std::move(*reply.mutable_actions()));
}

// --- Transactions -----------------------------------------------------------------------------

std::vector<types::Transaction> HttpClient::list_transactions(ListTransactionsRequest request) const {
  // Takes a finished request rather than a builder, so nothing is checked before signed_query
  // raises NoSigner.
  auto reply = signed_query<FinalizedTransactions>("transactions", request);
  return into_views<types::Transaction>(std::move(*reply.mutable_transactions()));
}

std::vector<std::vector<types::Transaction>> HttpClient::group_transactions(
    builders::TxnFilter<builders::GroupingFilter> filter) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto request = std::move(filter).into_request();
  // The raw body goes to transaction_groups, which does its own parsing in place of decode_reply,
  // giving one inner vector per group.
  return http::transaction_groups(signed_get("group-transactions", request));
}

// --- Record documents -------------------------------------------------------------------------

types::Bank HttpClient::get_bank(std::string id) const {
  (void)signer();
  // The record id is moved into a GetBankRequest, and the reply is decoded as model::Bank.
  return into_view<types::Bank>(signed_query<model::Bank>("bank", record_request<GetBankRequest>(std::move(id))));
}

std::vector<types::Bank> HttpClient::list_banks(ListBanksRequest request) const {
  auto reply = signed_query<ListBanksResponse>("banks", request);
  return into_views<types::Bank>(std::move(*reply.mutable_banks()));
}

types::Role HttpClient::get_role(std::string id) const {
  (void)signer();
  // Same shape as get_bank, but the request is a GetRoleRequest and the reply a Role.
  return into_view<types::Role>(signed_query<Role>("role", record_request<GetRoleRequest>(std::move(id))));
}

std::vector<types::Role> HttpClient::list_roles(builders::PageBuilder<builders::NameFilter> page) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto reply = signed_query<ListRolesResponse>("roles", std::move(page).into_request<ListRolesRequest>());
  return into_views<types::Role>(std::move(*reply.mutable_roles()));
}

types::RoleBinding HttpClient::get_role_binding(std::string id) const {
  (void)signer();
  return into_view<types::RoleBinding>(
      signed_query<RoleBinding>("role-binding", record_request<GetRoleBindingRequest>(std::move(id))));
}

std::vector<types::RoleBinding> HttpClient::list_role_bindings(builders::PageBuilder<builders::NameFilter> page) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto reply =
      signed_query<ListRoleBindingsResponse>("role-bindings", std::move(page).into_request<ListRoleBindingsRequest>());
  return into_views<types::RoleBinding>(std::move(*reply.mutable_role_bindings()));
}

types::AccountSet HttpClient::get_account_set(std::string id) const {
  (void)signer();
  return into_view<types::AccountSet>(
      signed_query<model::AccountSet>("account-set", record_request<GetAccountSetRequest>(std::move(id))));
}

std::vector<types::AccountSet> HttpClient::list_account_sets(
    builders::PageBuilder<builders::NameOrOwnerFilter> page) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto reply =
      signed_query<ListAccountSetsResponse>("account-sets", std::move(page).into_request<ListAccountSetsRequest>());
  return into_views<types::AccountSet>(std::move(*reply.mutable_account_sets()));
}

types::AccountMetadata HttpClient::get_account_metadata(std::string id) const {
  (void)signer();
  // The metadata of an account is asked for with a GetAccountRequest that holds the id string,
  // sent to the account-metadata segment.
  return into_view<types::AccountMetadata>(signed_query<model::AccountMetadata>(
      "account-metadata", record_request<transaction::GetAccountRequest>(std::move(id))));
}

std::vector<types::AccountMetadata> HttpClient::list_account_metadata(
    builders::PageBuilder<builders::NameOrOwnerFilter> page) const {
  (void)signer();  // NoSigner before anything is built or sent
  auto reply = signed_query<ListAccountMetadataResponse>("accounts-metadata",
                                                         std::move(page).into_request<ListAccountMetadataRequest>());
  // Uses the same accounts-metadata query as list_accounts, but returns the metadata itself and
  // starts no lookup for each account.
  return into_views<types::AccountMetadata>(std::move(*reply.mutable_accounts()));
}

// --- Observation streams ----------------------------------------------------------------------

template <class Item, class Message, class Convert>
Stream<Item> HttpClient::observe(std::string_view path, const google::protobuf::Message& request,
                                 Convert convert) const {
  // Signing happens here on the caller's thread. observe_with_request then connects on a thread of
  // its own and returns at once, so a failure to connect or subscribe arrives later as the
  // stream's error item and is not thrown here. ws::observe_msgs joins the path onto its observe
  // prefix.
  auto payloads = WSClient::observe_with_request(ws_uri_, std::string(path), sign_request(signer(), request));
  return Stream<Item>(
      std::make_unique<Decoded<Item, Message, Convert>>(std::move(payloads), std::move(convert)));
}

Stream<std::vector<types::AccountUpdate>> HttpClient::observe_accounts(builders::AccountFilter<> filter) const {
  (void)signer();  // NoSigner before the request is built
  // Each payload is decoded as FinalizedTransactions, and batch_of turns it into one vector of
  // account updates; an empty batch can come out as an empty vector.
  return observe<std::vector<types::AccountUpdate>, FinalizedTransactions>(
      "/accounts", std::move(filter).into_request(), batch_of<types::AccountUpdate>());
}

Stream<std::vector<types::Transfer>> HttpClient::observe_transfers(builders::AccountFilter<> filter) const {
  (void)signer();  // NoSigner before the request is built
  return observe<std::vector<types::Transfer>, FinalizedTransactions>(
      "/transfers", std::move(filter).into_request(), batch_of<types::Transfer>());
}

Stream<FinalizedTransactions> HttpClient::observe_transactions(builders::AccountFilter<> filter) const {
  (void)signer();  // NoSigner before the request is built
  // Subscribes to the same "/transfers" path as observe_transfers, but hands each decoded message
  // on as received, without converting it into views.
  return observe<FinalizedTransactions, FinalizedTransactions>("/transfers", std::move(filter).into_request(),
                                                               as_received<FinalizedTransactions>());
}

Stream<std::vector<types::Action>> HttpClient::observe_actions(
    builders::AccountFilter<builders::NamedAction> filter) const {
  (void)signer();  // NoSigner before the request is built
  return observe<std::vector<types::Action>, FinalizedTransactions>("/actions", std::move(filter).into_request(),
                                                                    batch_of<types::Action>());
}

Stream<FinalizedTransactions> HttpClient::observe_raw_actions(
    builders::AccountFilter<builders::NamedAction> filter) const {
  (void)signer();  // NoSigner before the request is built
  return observe<FinalizedTransactions, FinalizedTransactions>("/actions", std::move(filter).into_request(),
                                                               as_received<FinalizedTransactions>());
}

Stream<FinalizedTransactions> HttpClient::observe_resources(ObserveResourcesRequest request) const {
  // There is no separate check up front, but signer() inside observe still raises NoSigner before
  // any thread or connection is started.
  return observe<FinalizedTransactions, FinalizedTransactions>("/resources", request,
                                                               as_received<FinalizedTransactions>());
}

Stream<TransactionMetrics> HttpClient::observe_metrics(builders::AccountFilter<> filter) const {
  (void)signer();  // NoSigner before the request is built
  // Both the wire message and the item type are TransactionMetrics, so as_received passes each
  // decoded message through unchanged.
  return observe<TransactionMetrics, TransactionMetrics>("/metrics", std::move(filter).into_request(),
                                                         as_received<TransactionMetrics>());
}

}  // namespace r42::sdk
