// get_account_floor ADDR KEY_FILE ID: the least a client must do for `r42 -s ADDR --no-tls
// -k KEY_FILE get account ID`. It reads the key, signs the GetAccountRequest with OpenSSL,
// sends the signed envelope over a plain HTTP/2 channel and prints the id of the account that
// comes back, in hex. The account benchmark (get_account.py) compares r42 against it.
//
// get_account_floor ADDR KEY_FILE ID COUNT makes COUNT such lookups one after another on one
// channel, each signed anew, and prints the id once: the floor of `find balances` with COUNT
// ids (find_balances.py).
//
// KEY_FILE is a PKCS#8 document in DER: an Ed25519 key with its public key (the layout r42
// writes), or anything OpenSSL reads itself (a P-256 key, for one).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/security/credentials.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "floor_key.hpp"
#include "r42/testing/hex.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::sdk::RequestEnvelope;
using r42::sdk::transaction::GetAccountRequest;
using r42::sdk::transaction::IndexedAccount;
using r42::sdk::transaction::Signature;

using floor_key::Pkey;
using floor_key::read_file;
using floor_key::read_key;

// The signature of `payload` as the ledger reads it.
Signature sign(EVP_PKEY* key, const std::string& payload) {
  floor_key::RawSignature raw = floor_key::sign(key, payload);
  Signature out;
  out.set_public_key(std::move(raw.public_key));
  out.set_signature(std::move(raw.signature));
  out.set_algorithm(raw.ed25519 ? Signature::ED25519 : Signature::P256_SHA256_ASN1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: get_account_floor ADDR KEY_FILE ID [COUNT]\n");
    return 2;
  }
  try {
    Pkey key = read_key(read_file(argv[2]));
    if (!key) throw std::runtime_error("unreadable key");

    const long count = argc == 5 ? std::stol(argv[4]) : 1;
    if (count < 1) throw std::runtime_error("COUNT must be at least 1");

    auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
    grpc::TemplatedGenericStub<RequestEnvelope, IndexedAccount> stub(channel);
    grpc::CompletionQueue queue;
    IndexedAccount reply;
    grpc::Status status;
    for (long i = 0; i < count && status.ok(); ++i) {
      GetAccountRequest request;
      request.set_id(r42::testing::from_hex(argv[3]));
      RequestEnvelope envelope;
      envelope.set_payload(request.SerializeAsString());
      *envelope.mutable_signature() = sign(key.get(), envelope.payload());

      grpc::ClientContext context;
      auto call = stub.PrepareUnaryCall(&context, "/r42.sdk.R42QueryService/GetIndexedAccount", envelope, &queue);
      call->StartCall();
      call->Finish(&reply, &status, nullptr);
      void* tag;
      bool ok;
      queue.Next(&tag, &ok);
    }
    queue.Shutdown();
    void* tag;
    bool ok;
    while (queue.Next(&tag, &ok)) {
    }
    if (!status.ok()) {
      std::fprintf(stderr, "error: %s\n", status.error_message().c_str());
      return 1;
    }
    std::string hex;
    for (unsigned char c : reply.id()) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    std::printf("%s\n", hex.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
