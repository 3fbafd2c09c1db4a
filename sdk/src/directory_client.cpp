/*
 * Calls the directory service's unary gRPC methods over one shared channel. Every public method
 * goes through call, which builds fresh metadata for each request, lets the optional interceptor
 * fill it, encodes the request and waits for a reply of the given type. Methods whose reply is
 * Empty discard it, and methods with no input send an Empty request.
 */
#include "r42/sdk/directory_client.hpp"

#include <google/protobuf/empty.pb.h>

#include "r42/protos/codec.hpp"
#include "r42/protos/services.hpp"

namespace r42::sdk {

namespace methods = protos::services::directory;

DirectoryServiceClient::DirectoryServiceClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)) {}

DirectoryServiceClient::DirectoryServiceClient(std::shared_ptr<grpc::Channel> channel, Interceptor interceptor)
    : channel_(std::move(channel)), interceptor_(std::move(interceptor)) {}

template <class Reply>
Reply DirectoryServiceClient::call(const rpc::Method& method, const google::protobuf::Message& request) const {
  Metadata metadata;
  // The interceptor runs again before every call; without one, the request goes out with empty
  // metadata.
  if (interceptor_) interceptor_(metadata);
  // The call is started and waited on at once, so each public method blocks until its reply
  // arrives.
  return rpc::start_unary(channel_, method, protos::encode_to_vec(request), metadata).wait_for<Reply>();
}

void DirectoryServiceClient::create_ledger(const r42::directory::Ledger& ledger) const {
  call<google::protobuf::Empty>(methods::CREATE_LEDGER, ledger);
}

r42::directory::ListLedgersResponse DirectoryServiceClient::list_ledgers() const {
  return call<r42::directory::ListLedgersResponse>(methods::LIST_LEDGERS, google::protobuf::Empty());
}

void DirectoryServiceClient::create_alias(const r42::directory::Alias& alias) const {
  call<google::protobuf::Empty>(methods::CREATE_ALIAS, alias);
}

r42::directory::SearchAliasesResponse DirectoryServiceClient::search_aliases(
    const r42::directory::SearchAliasesRequest& request) const {
  return call<r42::directory::SearchAliasesResponse>(methods::SEARCH_ALIASES, request);
}

r42::directory::ObjectUrlResponse DirectoryServiceClient::create_object_url() const {
  return call<r42::directory::ObjectUrlResponse>(methods::CREATE_OBJECT_URL, google::protobuf::Empty());
}

r42::directory::ObjectUrlResponse DirectoryServiceClient::get_object_url(
    const r42::directory::GetObjectUrlRequest& request) const {
  return call<r42::directory::ObjectUrlResponse>(methods::GET_OBJECT_URL, request);
}

}  // namespace r42::sdk
