// Fuzzes the reader of the block explorer's audit record, the JSON body of its reply. For every
// input:
// - reading either yields the record or throws AuditLogError, nothing else;
// - what the reader accepts, written back as JSON in the object form and in the positional
//   form, reads back to the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "r42/sdk/types/audit_log.hpp"

namespace {

using r42::sdk::types::AuditLogError;
using r42::sdk::types::AuditLogResponse;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "audit_log_fuzz: %s\n", what);
  std::abort();
}

void reads_back(const std::string& body, const AuditLogResponse& expected) {
  try {
    if (!(AuditLogResponse::from_json(body) == expected)) broken("the written record reads back to another");
  } catch (const AuditLogError& e) {
    std::fprintf(stderr, "audit_log_fuzz: %s\n%s\n", e.what(), body.c_str());
    broken("the written record does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  AuditLogResponse read;
  try {
    read = AuditLogResponse::from_json(body);
  } catch (const AuditLogError&) {
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "audit_log_fuzz: %s\n", e.what());
    broken("an error other than AuditLogError");
  }
  const auto& r = read.data;
  nlohmann::json record = {{"tx_id", r.tx_id},           {"action", r.action},         {"entity_type", r.entity_type},
                           {"status", r.status},         {"public_key", r.public_key}, {"timestamp", r.timestamp}};
  nlohmann::json positional = nlohmann::json::array(
      {r.tx_id, r.action, r.entity_type, r.status, r.public_key, r.timestamp});
  std::string object_form, positional_form;
  try {
    object_form = nlohmann::json{{"data", record}}.dump();
    positional_form = nlohmann::json::array({positional}).dump();
  } catch (const nlohmann::json::exception&) {
    broken("an accepted record holds text that is no UTF-8");
  }
  reads_back(object_form, read);
  reads_back(positional_form, read);
  return 0;
}
