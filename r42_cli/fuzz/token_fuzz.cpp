// Fuzzes the readers of the files that `verify`, `show contract` and `endorse contract` take:
// offline and redeemable token files and contract files. The first byte picks the file kind
// (and, for contracts, the signer that endorses); a redeemable token comes after its master
// token, whose length the next two bytes give (little-endian). For every input:
// - a file decodes strictly or is refused with DecodeError; a decoded token or contract
//   re-encodes canonically: the encoding decodes back to the same message and encodes again
//   to the same bytes, and a token's file content is that encoding;
// - `verify` runs to a verdict or an error on the files as given;
// - a contract converts to its printed form or is refused, and prints in json, yaml and raw;
// - endorsing a contract either is refused, leaving it unchanged, or adds one endorsement
//   whose contract then counts as endorsed by the same signer.
//
// With R42_FUZZ_SEEDS set to a folder, the program writes its seed files there (tokens and
// contracts as the tests build them, token_files.hpp) and ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/base64.hpp"
#include "r42/cli/collections/contracts.hpp"
#include "r42/cli/commands/verify.hpp"
#include "r42/cli/error.hpp"
#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/protos/token.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/signing/key_pair.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "token_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace md = r42::sdk::metadata;
namespace protos = r42::protos;
using r42::cli::commands::VerifyCommand;
using r42::signing::KeyPair;
using r42::testing::token_files::contract_file;
using r42::testing::token_files::ledger_transfers;
using r42::testing::token_files::offline_token;
using r42::testing::token_files::redeemable_token;

// The test keys: RFC 8032's first Ed25519 key (PKCS#8 v2) and a P-256 key (PKCS#8 v1).
const char* const kEd25519Document =
    "MFECAQEwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9ggSEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
const char* const kP256Document =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgmSnh8/mh80JjVNjlZ3Xd8zl8sv6f81spYdzmtqn6FZKhRANCAARpyL3LrU8GdUgoI91YhLMChwGmx9e2SWrKhpmYOhBS8TFoN0kKXVgBqAuyZhAYqrJhAva3+6OhfhDB5A5YOEKu";

fs::path scratch;
std::optional<KeyPair> ed25519, p256;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "token_fuzz: %s\n", what);
  std::abort();
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) broken("cannot write a scratch file");
}

// The encoding of a decoded message decodes to itself and is stable.
template <class M>
std::string canonical(const M& message) {
  std::string bytes = protos::encode_to_vec(message);
  M again;
  try {
    again = protos::decode<M>(bytes);
  } catch (const protos::DecodeError&) {
    broken("a canonical encoding does not decode");
  }
  if (protos::encode_to_vec(again) != bytes) broken("the encoding is not stable");
  return bytes;
}

// `verify` on the files, to its verdict or error.
void run_verify(const VerifyCommand& command) {
  try {
    command.run([](std::string_view) {});
  } catch (const std::exception&) {
  }
}

void offline(std::string_view file) {
  try {
    auto token = protos::token::read_offline_token(file);
    if (protos::token::file_content(token) != canonical(token)) broken("the file content is not the encoding");
    (void)protos::token::text(token);
  } catch (const protos::DecodeError&) {
  }
  write(scratch / "o.tok", file);
  run_verify(VerifyCommand{r42::cli::commands::verify::OfflineToken{(scratch / "o.tok").native()}});
}

void redeemable(std::string_view input) {
  std::size_t master_size = input.size() < 2 ? 0 : (static_cast<std::uint8_t>(input[0]) | static_cast<std::uint8_t>(input[1]) << 8);
  input.remove_prefix(std::min<std::size_t>(2, input.size()));
  master_size = std::min(master_size, input.size());
  std::string_view master = input.substr(0, master_size), file = input.substr(master_size);
  try {
    auto token = protos::token::read_redeemable_token(file);
    if (protos::token::file_content(token) != canonical(token)) broken("the file content is not the encoding");
  } catch (const protos::DecodeError&) {
  }
  write(scratch / "m.tok", master);
  write(scratch / "r.tok", file);
  run_verify(VerifyCommand{r42::cli::commands::verify::RedeemableToken{(scratch / "m.tok").native(),
                                                                       (scratch / "r.tok").native()}});
}

void contract(std::string_view file, const KeyPair& signer) {
  md::Contract contract;
  try {
    contract = protos::decode<md::Contract>(file);
  } catch (const protos::DecodeError&) {
    return;
  }
  const std::string encoded = canonical(contract);

  using r42::cli::collections::contracts::ContractContent;
  try {
    auto content = ContractContent::try_from(contract);
    for (auto format : {r42::sdk::output::Format::Json, r42::sdk::output::Format::Yaml}) {
      r42::sdk::output::StringSink sink;
      r42::sdk::output::write_item(sink, format, [&](r42::sdk::output::Serializer& s) { r42::sdk::output::write(s, content); });
    }
    (void)content.debug().pretty();
  } catch (const protos::DecodeError&) {
  } catch (const r42::cli::Error&) {
  }

  md::Contract endorsed = contract;
  bool added;
  try {
    added = signer.endorse(endorsed, "usd.r42");
  } catch (const std::exception&) {
    if (protos::encode_to_vec(endorsed) != encoded) broken("a refused endorsement changed the contract");
    return;
  }
  if (!added) {
    if (protos::encode_to_vec(endorsed) != encoded) broken("an endorsed contract was changed");
    return;
  }
  if (endorsed.endorsements_size() != contract.endorsements_size() + 1) broken("endorsing did not add one endorsement");
  md::Contract reread = protos::decode<md::Contract>(canonical(endorsed));
  if (signer.endorse(reread, "usd.r42")) broken("the endorsed contract does not count as endorsed");
}

// ---------------------------------------------------------------------------------------------
// Seeds

void write_seeds(const fs::path& folder) {
  fs::create_directories(folder);
  auto seed = [&](const std::string& name, char kind, const std::string& bytes) { write(folder / name, std::string(1, kind) + bytes); };
  auto master = protos::token::file_content(offline_token(*ed25519, 42));
  seed("offline-ed25519", 0, master);
  seed("offline-p256", 0, protos::token::file_content(offline_token(*p256, 7)));
  auto with_master = [&](const std::string& token) {
    std::string size{static_cast<char>(master.size() & 0xff), static_cast<char>(master.size() >> 8)};
    return size + master + token;
  };
  seed("redeemable", 1, with_master(protos::token::file_content(redeemable_token(*ed25519, {42}))));
  seed("redeemable-other-master", 1, with_master(protos::token::file_content(redeemable_token(*p256, {7, 8}))));

  // A contract file with a non-canonical endorsement by some other key, and the same endorsed by
  // each test key.
  std::string file = contract_file(ledger_transfers());
  seed("contract", 2, file);
  md::Contract contract = protos::decode<md::Contract>(file);
  ed25519->endorse(contract, "usd.r42");
  seed("contract-endorsed-ed25519", 2, protos::encode_to_vec(contract));
  p256->endorse(contract, "usd.r42");
  seed("contract-endorsed-p256", 3, protos::encode_to_vec(contract));
}

void remove_scratch() { fs::remove_all(scratch); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ed25519 = KeyPair::from_str(kEd25519Document);
  p256 = KeyPair::from_str(kP256Document);
  if (const char* seeds = std::getenv("R42_FUZZ_SEEDS")) {
    write_seeds(seeds);
    std::exit(0);
  }
  std::string folder = (fs::temp_directory_path() / "token_fuzz.XXXXXX").native();
  if (!::mkdtemp(folder.data())) broken("cannot make a scratch folder");
  scratch = folder;
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: offline(input); break;
    case 1: redeemable(input); break;
    case 2: contract(input, *ed25519); break;
    default: contract(input, *p256); break;
  }
  return 0;
}
