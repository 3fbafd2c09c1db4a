/*
 * Parses an audit log reply as a stream of JSON events. The response may be an object with a data
 * key or a one-element array, and the record may be an object with six named keys or a six-element
 * array. A stack of frames tracks the open containers, while key() and take_slot() decide which
 * field the next value fills. Each value callback then writes that field or fails with a message
 * naming the expected type. Values under unknown keys are skipped unstored, a repeated key fails
 * at once, and closing a container checks for missing fields and array length.
 */
#include "r42/sdk/types/audit_log.hpp"

#include <array>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/types/json_sax.hpp"

namespace r42::sdk::types {

namespace {

using namespace json_sax;

// Order matters: position i is bit i of a frame's seen mask and the i-th element of a record
// array, and kStatus is where status sits.
constexpr std::array<std::string_view, 6> kFields = {"tx_id",  "action",     "entity_type",
                                                     "status", "public_key", "timestamp"};
constexpr std::size_t kStatus = 3;

// Reads the reply as the parser streams it, so that duplicate keys are seen and skipped values
// are never stored.
class AuditLogReader final : public json_sax::Reader {
 public:
  AuditLogResponse take() { return std::move(out_); }

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override { return scalar(describe_bool(v)); }

  bool number_integer(number_integer_t v) override { return integer(v, v); }
  bool number_unsigned(number_unsigned_t v) override {
    // An unsigned value above 255 is passed as −1 so the range check fails, while the message
    // still prints the original number, e.g. 300.
    return integer(v, v > 255 ? -1 : static_cast<number_integer_t>(v));
  }

  bool number_float(number_float_t, const string_t& text) override {
    return scalar(describe_float(text));
  }

  bool string(string_t& v) override {
    if (skipping()) return true;
    Slot slot = take_slot();
    // status is excluded, so a string there is reported as expected u8.
    if (slot >= Slot::Field0 && slot != status_slot()) {
      field_ref(slot) = std::move(v);
      return true;
    }
    return unexpected(slot, describe_string(v));
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }

  bool key(string_t& k) override {
    if (skipping()) return true;
    Frame& top = stack_.back();
    if (top.kind == Frame::ResponseObject) {
      // In the response object only data is read; any other key's value is skipped.
      if (k != "data") return pend(Slot::Ignore);
      // For the response frame, seen is a plain flag rather than a field mask.
      if (top.seen) return fail("duplicate field `data`");
      top.seen = 1;
      return pend(Slot::Record);
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (k != kFields[i]) continue;
      // A repeated key fails at once, before its value is read.
      if (top.seen & (1u << i)) return fail("duplicate field `" + std::string(kFields[i]) + "`");
      top.seen |= 1u << i;
      return pend(field_slot_of(i));
    }
    return pend(Slot::Ignore);
  }

  bool end_object() override {
    if (skip_value_close()) return true;
    Frame top = stack_.back();
    stack_.pop_back();
    if (top.kind == Frame::ResponseObject) {
      // An empty response object fails here.
      return top.seen ? true : fail("missing field `data`");
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!(top.seen & (1u << i))) return fail("missing field `" + std::string(kFields[i]) + "`");
    }
    return true;
  }

  bool end_array() override {
    if (skip_value_close()) return true;
    Frame top = stack_.back();
    stack_.pop_back();
    // Extra elements were counted while skipped, so a response array of two elements, for example,
    // fails with invalid length 2.
    std::size_t want = top.kind == Frame::ResponseArray ? 1 : kFields.size();
    if (top.count == want) return true;
    return fail("invalid length " + std::to_string(top.count) + ", expected " +
                (top.kind == Frame::ResponseArray ? "struct AuditLogResponse with 1 element"
                                                  : "struct AuditLog with 6 elements"));
  }

 private:
  // What the next value is read as.
  enum class Slot : std::uint8_t { Response, Record, Ignore, Field0 };

  struct Frame {
    enum Kind : std::uint8_t { ResponseObject, ResponseArray, RecordObject, RecordArray } kind;
    std::size_t count = 0;  // elements so far (arrays)
    unsigned seen = 0;      // keys met so far, one bit per field (objects)
  };

  static Slot field_slot_of(std::size_t i) {
    return static_cast<Slot>(static_cast<std::uint8_t>(Slot::Field0) + i);
  }
  static Slot status_slot() { return field_slot_of(kStatus); }

  bool pend(Slot slot) {
    pending_ = slot;
    return true;
  }

  // The slot of the value that starts now: the top-level value, the next array element, or the
  // value of the key just read.
  Slot take_slot() {
    if (stack_.empty()) return Slot::Response;
    Frame& top = stack_.back();
    switch (top.kind) {
      // Only the first element of a response array is the record; later ones are ignored here but
      // still counted.
      case Frame::ResponseArray: return top.count++ == 0 ? Slot::Record : Slot::Ignore;
      case Frame::RecordArray: {
        std::size_t i = top.count++;
        // Record arrays are positional: element 3 is status, and elements past the sixth are
        // ignored.
        return i < kFields.size() ? field_slot_of(i) : Slot::Ignore;
      }
      // Inside an object, the slot is the one key() chose for the value that follows it.
      default: return pending_;
    }
  }

  std::string& field_ref(Slot slot) {
    AuditLog& r = out_.data;
    std::array<std::string*, 6> refs = {&r.tx_id, &r.action,     &r.entity_type,
                                        nullptr,  &r.public_key, &r.timestamp};
    return *refs[static_cast<std::size_t>(slot) - static_cast<std::size_t>(Slot::Field0)];
  }

  // `status` is the value when it fits a status, else -1.
  template <typename Int>
  bool integer(Int v, number_integer_t status) {
    if (skipping()) return true;
    Slot slot = take_slot();
    std::string text = std::to_string(v);
    if (slot != status_slot()) return unexpected(slot, "integer `" + text + "`");
    // Signed values arrive unchanged, so −1 or 256 fail here as not fitting a u8.
    if (status < 0 || status > 255) return fail("invalid value: integer `" + text + "`, expected u8");
    out_.data.status = static_cast<std::uint8_t>(status);
    return true;
  }

  // null, booleans and floats fit no slot, so they fail unless they are skipped or in an ignored
  // place.
  bool scalar(const std::string& what) {
    if (skipping()) return true;
    return unexpected(take_slot(), what);
  }

  bool open(bool object) {
    if (skipping()) return skip_value_open();
    Slot slot = take_slot();
    switch (slot) {
      case Slot::Response:
        stack_.push_back({object ? Frame::ResponseObject : Frame::ResponseArray});
        return true;
      case Slot::Record: stack_.push_back({object ? Frame::RecordObject : Frame::RecordArray}); return true;
      case Slot::Ignore: return skip_value_open();
      // A nested container in a field place is a type error, e.g. a map given as tx_id.
      default: return unexpected(slot, object ? "map" : "sequence");
    }
  }

  // A value of the wrong kind for `slot`; a skipped value is always fine.
  bool unexpected(Slot slot, const std::string& what) {
    switch (slot) {
      case Slot::Ignore: return true;
      case Slot::Response: return fail("invalid type: " + what + ", expected struct AuditLogResponse");
      case Slot::Record: return fail("invalid type: " + what + ", expected struct AuditLog");
      default:
        return fail("invalid type: " + what +
                    (slot == status_slot() ? ", expected u8" : ", expected a string"));
    }
  }

  std::vector<Frame> stack_;
  Slot pending_ = Slot::Ignore;
  AuditLogResponse out_;
};

}  // namespace

AuditLogResponse AuditLogResponse::from_json(std::string_view body) {
  AuditLogReader reader;
  // A false return from parse is turned into an AuditLogError carrying the reader's error text.
  if (!json_sax::parse(body, reader)) throw AuditLogError(reader.error());
  return reader.take();
}

}  // namespace r42::sdk::types
