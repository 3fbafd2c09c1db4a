// The client of the platform's directory service "r42.directory.DirectoryService": ledgers,
// aliases and upload URLs.
//
// Directory requests are plain protocol messages: not signed, not wrapped in an envelope. Each
// method is one unary call on the gRPC call layer (rpc::start_unary): raw bytes, a reply of at
// most 4 MiB, no compression, no deadline. A failure is thrown as R42Error::Status, the
// server's status unchanged; a successful reply without a message is INTERNAL
// "Missing response message.".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "directory/api.pb.h"
#include "r42/sdk/error.hpp"
#include "r42/sdk/grpc/transport.hpp"

namespace grpc {
class Channel;
}  // namespace grpc

namespace r42::sdk {

class DirectoryServiceClient {
 public:
  // Runs before every call on the call's request metadata (empty until then).
  using Interceptor = std::function<void(Metadata&)>;

  // Calls carry no metadata of their own.
  explicit DirectoryServiceClient(std::shared_ptr<grpc::Channel> channel);
  DirectoryServiceClient(std::shared_ptr<grpc::Channel> channel, Interceptor interceptor);

  void create_ledger(const r42::directory::Ledger& ledger) const;
  r42::directory::ListLedgersResponse list_ledgers() const;
  void create_alias(const r42::directory::Alias& alias) const;
  r42::directory::SearchAliasesResponse search_aliases(const r42::directory::SearchAliasesRequest& request) const;
  r42::directory::ObjectUrlResponse create_object_url() const;
  r42::directory::ObjectUrlResponse get_object_url(const r42::directory::GetObjectUrlRequest& request) const;

 private:
  template <class Reply>
  Reply call(const rpc::Method& method, const google::protobuf::Message& request) const;

  std::shared_ptr<grpc::Channel> channel_;
  Interceptor interceptor_;
};

}  // namespace r42::sdk
