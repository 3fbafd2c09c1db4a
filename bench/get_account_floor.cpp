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

#include "r42/testing/hex.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::sdk::RequestEnvelope;
using r42::sdk::transaction::GetAccountRequest;
using r42::sdk::transaction::IndexedAccount;
using r42::sdk::transaction::Signature;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 83-byte Ed25519 document with its public key: the fixed head, the seed, the head of the
// public key field and the public key. OpenSSL 3.0 reads only the form without the public key.
constexpr unsigned char kEd25519Head[] = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                          0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr unsigned char kEd25519PublicHead[] = {0x81, 0x21, 0x00};

Pkey read_key(const std::string& der) {
  if (der.size() == 83 && std::memcmp(der.data(), kEd25519Head, sizeof kEd25519Head) == 0 &&
      std::memcmp(der.data() + 48, kEd25519PublicHead, sizeof kEd25519PublicHead) == 0) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(der.data()) + 16, 32));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

// The signature of `payload` as the ledger reads it: the raw Ed25519 key, or the uncompressed
// P-256 point with an ASN.1 ECDSA signature over SHA-256.
Signature sign(EVP_PKEY* key, const std::string& payload) {
  Signature out;
  const bool ed25519 = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519;
  std::string public_key(65, '\0');
  std::size_t len = public_key.size();
  bool ok = ed25519 ? EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(public_key.data()), &len)
                    : EVP_PKEY_get_octet_string_param(key, "encoded-pub-key",
                                                      reinterpret_cast<unsigned char*>(public_key.data()),
                                                      public_key.size(), &len);
  if (!ok) throw std::runtime_error("no public key");
  public_key.resize(len);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
  len = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, ed25519 ? nullptr : EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  signature.resize(len);

  out.set_public_key(std::move(public_key));
  out.set_signature(std::move(signature));
  out.set_algorithm(ed25519 ? Signature::ED25519 : Signature::P256_SHA256_ASN1);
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
