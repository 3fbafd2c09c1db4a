// The block explorer's audit record of one transaction, read from its JSON reply.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace r42::sdk::types {

struct AuditLog {
  std::string tx_id;
  std::string action;
  std::string entity_type;
  std::uint8_t status = 0;
  std::string public_key;
  std::string timestamp;

  friend bool operator==(const AuditLog&, const AuditLog&) = default;
};

// The whole reply body.
struct AuditLogResponse {
  AuditLog data;

  // Reads exactly one JSON value (whitespace around it allowed): an object whose "data" is the
  // record, or the positional form, an array of one record. A record is an object with the six
  // fields in any order or an array of them in declaration order; unknown keys are skipped.
  // Throws AuditLogError; no partial record is returned.
  static AuditLogResponse from_json(std::string_view body);

  friend bool operator==(const AuditLogResponse&, const AuditLogResponse&) = default;
};

// A reply body that does not read as an AuditLogResponse, such as "missing field `timestamp`" or
// "invalid length 5, expected struct AuditLog with 6 elements".
class AuditLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace r42::sdk::types
