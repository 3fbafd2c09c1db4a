// The record documents: their packed bytes, their ids and their decoding.
#include "r42/protos/pack.hpp"

#include <gtest/gtest.h>

#include <string>

#include "msg_test_util.hpp"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"

namespace {

using namespace r42::protos::testing;
namespace model = r42::sdk::model;
using r42::protos::pack;
using r42::protos::set_id;

TEST(RecordPack, Bytes) {
  // A record with every field at its default packs to the empty string.
  EXPECT_EQ(pack(model::AccountMetadata()), "");
  EXPECT_EQ(pack(r42::sdk::Role()), "");

  model::AccountMetadata metadata;
  metadata.set_name("x");
  // name is field 10, so its key is 0x52.
  EXPECT_EQ(to_spaced_hex(pack(metadata)), "52 01 78");

  model::AccountSet set;
  set.add_accounts("");
  set.add_accounts("\x01");
  set.set_id("\xaa");
  // Repeated bytes elements are written in order, the empty one included, and the id follows at
  // field 7.
  EXPECT_EQ(to_spaced_hex(pack(set)), "12 00 12 01 01 3a 01 aa");

  model::Bank bank;
  bank.add_accounts();
  bank.add_accounts()->set_account_type(model::BankAccountRef::DRM);
  // A default account-ref element is written with length zero, while the second element carries
  // account_type DRM as 1.
  EXPECT_EQ(to_spaced_hex(pack(bank)), "2a 00 2a 02 10 01");

  r42::sdk::RoleBinding binding;
  binding.set_is_universal(true);
  EXPECT_EQ(to_spaced_hex(pack(binding)), "30 01");
  binding.set_is_universal(false);
  // false is a bool's default, so it is left out.
  EXPECT_EQ(to_spaced_hex(pack(binding)), "");

  r42::sdk::Role role;
  role.add_rules()->add_verbs(r42::sdk::Rule::READ);
  // Verbs are packed, so READ (0) is still written inside a length-delimited field rather than
  // dropped as a default.
  EXPECT_EQ(to_spaced_hex(pack(role)), "22 03 22 01 00");
  role.mutable_rules(0)->add_instance_keys();
  // The empty instance key is written ahead of the packed verbs, following field-number order.
  EXPECT_EQ(to_spaced_hex(pack(role)), "22 05 1a 00 22 01 00");
}

// set_id writes the id field of each record, and only that; an empty id clears it.
template <class D>
void set_id_writes(const char* expected) {
  D record;
  set_id(record, "\xaa");
  EXPECT_EQ(to_spaced_hex(pack(record)), expected) << D::descriptor()->name();
  // An empty id is not written, so the record packs to nothing again.
  set_id(record, "");
  EXPECT_EQ(pack(record), "") << D::descriptor()->name();
}

TEST(RecordPack, SetId) {
  // Each record keeps its id under a different field number, which is why the first byte differs
  // from record to record.
  set_id_writes<model::AccountMetadata>("62 01 aa");
  set_id_writes<model::AccountSet>("3a 01 aa");
  set_id_writes<model::Bank>("0a 01 aa");
  set_id_writes<r42::sdk::Role>("0a 01 aa");
  set_id_writes<r42::sdk::RoleBinding>("0a 01 aa");

  model::Bank bank;
  bank.set_short_name("b");
  set_id(bank, "\x01");
  set_id(bank, "\x02");
  // The second set_id replaces the first, and the id (field 1) is packed ahead of short_name
  // (field 3).
  EXPECT_EQ(to_spaced_hex(pack(bank)), "0a 01 02 1a 01 62");
}

TEST(RecordPack, Decoding) {
  // Re-encoding packs unpacked verbs, keeps enum numbers that have no name, and keeps only the low
  // 32 bits of overlong varints. It also turns any nonzero bool into 1, keeps the last singular
  // string and drops undefined fields.
  run({
      {"unpacked verbs re-encode packed", reencode<r42::sdk::Rule>, "20 00 20 06", "22 02 00 06"},
      {"a verb without a name", reencode<r42::sdk::Rule>, "20 09", "22 01 09"},
      {"an account type without a name", reencode<model::BankAccountRef>, "10 09", "10 09"},
      {"decimal_places keeps the low 32 bits", reencode<model::AccountInfo>, "30 82 80 80 80 10",
       "30 02"},
      {"is_universal 2 is true", reencode<r42::sdk::RoleBinding>, "30 02", "30 01"},
      {"the last name wins", reencode<model::AccountMetadata>, "52 01 61 52 01 62", "52 01 62"},
      {"an undefined field is dropped", reencode<model::AccountMetadata>, "a0 01 01 52 01 61",
       "52 01 61"},
      {"accounts sent as a varint", reencode<model::AccountSet>, "10 01",
       decode_error("AccountSet.accounts: invalid wire type: Varint (expected LengthDelimited)")},
      {"an instance key's member", reencode<r42::sdk::Role>, "22 04 1a 02 0a 05",
       decode_error("Value.value: Rule.instance_keys: Role.rules: buffer underflow")},
  });
}

}  // namespace
