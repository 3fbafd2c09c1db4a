// Fuzzes the strict decoder on one message type, named by the environment variable
// R42_FUZZ_MESSAGE (a full name such as r42.sdk.transaction.OfflineToken; the default is
// r42.sdk.FinalizedTransactions). For every input:
// - decoding either throws DecodeError or yields a message, and the checking pass alone
//   agrees with it;
// - a yielded message is what the generated parser makes of the same input (with the unknown
//   fields dropped); only input with keys or lengths longer than five bytes, which that parser
//   refuses and the decoder rewrites first, is exempt;
// - its canonical encoding has encoded_len() bytes, decodes back to the same message and
//   encodes again to the same bytes;
// - its debug form can be written.
//
// Run, e.g.:
//   R42_FUZZ_MESSAGE=r42.sdk.transaction.OfflineToken
//   build-fuzz/protos/fuzz/decode_fuzz -max_total_time=600 -max_len=4096 <corpus folder>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/protos/message_debug.hpp"
#include "directory/api.pb.h"
#include "sdk/api.pb.h"
#include "sdk/metadata.pb.h"

namespace {

namespace gp = google::protobuf;

const gp::Message* prototype = nullptr;
const r42::protos::detail::MessageTable* table = nullptr;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "decode_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Naming one class of each generated file links the files into the generated pool.
  (void)r42::sdk::FinalizedTransactions::descriptor();
  (void)r42::sdk::metadata::Contract::descriptor();
  (void)r42::directory::Ledger::descriptor();
  const char* name = std::getenv("R42_FUZZ_MESSAGE");
  if (!name) name = "r42.sdk.FinalizedTransactions";
  const gp::Descriptor* d = gp::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  if (!d) {
    std::fprintf(stderr, "decode_fuzz: no message type %s\n", name);
    std::exit(2);
  }
  prototype = gp::MessageFactory::generated_factory()->GetPrototype(d);
  table = &r42::protos::detail::message_table(d);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<gp::Message> strict(prototype->New());
  bool decoded = true;
  try {
    r42::protos::decode_into(*strict, input);
  } catch (const r42::protos::DecodeError& e) {
    decoded = false;
    if (std::string_view(e.what()).rfind("failed to decode Protobuf message: ", 0) != 0) {
      broken("error text without its prefix");
    }
  }
  auto checked = r42::protos::detail::validate(*table, input);
  if (checked.ok != decoded) broken("the checking pass and the decoder disagree");
  if (!decoded) return 0;

  std::string canonical = r42::protos::encode_to_vec(*strict);
  if (r42::protos::encoded_len(*strict) != canonical.size()) broken("encoded_len is not the size");

  if (!checked.needs_rewrite) {
    std::unique_ptr<gp::Message> generated(prototype->New());
    if (!generated->ParsePartialFromString(std::string(input))) {
      broken("the generated parser rejects a decoded input");
    }
    generated->DiscardUnknownFields();
    if (r42::protos::encode_to_vec(*generated) != canonical) {
      broken("the generated parser reads another message");
    }
  }

  std::unique_ptr<gp::Message> again(prototype->New());
  try {
    r42::protos::decode_into(*again, canonical);
  } catch (const r42::protos::DecodeError&) {
    broken("a canonical encoding does not decode");
  }
  if (r42::protos::encode_to_vec(*again) != canonical) broken("the encoding is not stable");

  (void)r42::protos::debug::message(*strict).compact();
  return 0;
}
