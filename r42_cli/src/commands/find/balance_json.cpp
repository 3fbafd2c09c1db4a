// The json input of `find balances`: one array of accounts, each an object with "id" or the
// positional form, an array holding the id alone.
#include <exception>
#include <vector>

#include "r42/cli/commands/balance_lists.hpp"
#include "r42/sdk/types/json_sax.hpp"

namespace r42::cli::commands::find::accounts {

namespace {

using namespace sdk::types::json_sax;
using sdk::types::HexAccountId;

// Builds accounts from parser events: a stack of frames tracks the outer list and each record
// being read, and take_slot decides how each value that arrives is read.
class AccountListReader final : public Reader {
 public:
  std::vector<Account> take() { return std::move(out_); }

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override { return scalar(describe_bool(v)); }
  bool number_integer(number_integer_t v) override { return scalar(describe_integer(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(describe_unsigned(v)); }
  bool number_float(number_float_t, const string_t& text) override { return scalar(describe_float(text)); }

  bool string(string_t& v) override {
    if (skipping()) return true;
    Slot slot = take_slot();
    // Only the id slot accepts a string; in an ignored slot unexpected returns true, so the
    // strings of other fields are dropped.
    if (slot != Slot::Id) return unexpected(slot, describe_string(v));
    try {
      id_ = HexAccountId::read(v);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return true;
  }

  bool start_object(std::size_t) override { return open(Frame::Object, "map"); }
  bool start_array(std::size_t) override { return open(Frame::Array, "sequence"); }

  bool key(string_t& k) override {
    if (skipping()) return true;
    Frame& top = stack_.back();
    // Keys other than id mark their value to be ignored; count on an object frame records whether
    // id was already met.
    if (k != "id") return pend(Slot::Ignore);
    if (top.count > 0) return fail("duplicate field `id`");
    top.count = 1;
    return pend(Slot::Id);
  }

  bool end_object() override {
    if (skip_value_close()) return true;
    Frame top = stack_.back();
    stack_.pop_back();
    // id_ is shared by all records, but count is nonzero only after this object's own id key, so
    // the id pushed is this record's.
    if (top.count == 0) return fail("missing field `id`");
    out_.push_back({id_});
    return true;
  }

  bool end_array() override {
    if (skip_value_close()) return true;
    Frame top = stack_.back();
    stack_.pop_back();
    // The outer list's end adds nothing; a positional record `["…"]` needs exactly one element,
    // since a second one is refused as trailing characters.
    if (top.kind == Frame::List) return true;
    if (top.count == 0) return fail("invalid length 0, expected struct Account with 1 element");
    out_.push_back({id_});
    return true;
  }

 private:
  // What the next value is read as.
  enum class Slot : std::uint8_t { List, Element, Id, Ignore, Extra };

  struct Frame {
    enum Kind : std::uint8_t { List, Object, Array } kind;
    std::size_t count = 0;  // elements so far (arrays), whether `id` was met (objects)
  };

  bool pend(Slot slot) {
    pending_ = slot;
    return true;
  }

  Slot take_slot() {
    // An empty stack means the top value, which has to be the list.
    if (stack_.empty()) return Slot::List;
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::List: return Slot::Element;
      // In a positional record the first element is the id and later ones are extra, so `["…", 1]`
      // fails on the 1.
      case Frame::Array: return top.count++ == 0 ? Slot::Id : Slot::Extra;
      // In an object, the slot is the one set by the last key.
      default: return pending_;
    }
  }

  bool scalar(const std::string& what) {
    if (skipping()) return true;
    return unexpected(take_slot(), what);
  }

  bool open(Frame::Kind kind, const char* what) {
    if (skipping()) return skip_value_open();
    Slot slot = take_slot();
    switch (slot) {
      case Slot::List:
        // The top value must be an array; a top-level object fails with "expected a sequence".
        if (kind != Frame::Array) return unexpected(slot, what);
        stack_.push_back({Frame::List});
        return true;
      // Each element of the list opens a record frame, as an object or an array.
      case Slot::Element: stack_.push_back({kind}); return true;
      // A list or map under an ignored key is skipped whole.
      case Slot::Ignore: return skip_value_open();
      default: return unexpected(slot, what);
    }
  }

  // A value of the wrong kind for `slot`; a skipped value is always fine.
  bool unexpected(Slot slot, const std::string& what) {
    switch (slot) {
      case Slot::Ignore: return true;
      case Slot::List: return fail("invalid type: " + what + ", expected a sequence");
      case Slot::Element: return fail("invalid type: " + what + ", expected struct Account");
      case Slot::Extra: return fail("trailing characters");
      default: return fail("invalid type: " + what + ", expected " + std::string(HexAccountId::expecting));
    }
  }

  std::vector<Frame> stack_;
  Slot pending_ = Slot::Ignore;
  sdk::types::AccountId id_;
  std::vector<Account> out_;
};

}  // namespace

std::vector<Account> read_json_accounts(std::string_view input) {
  AccountListReader reader;
  TextPosition at;
  // If parse leaves the line at 0 after a failure, the message carries no position.
  at.line = 0;
  if (!parse(input, reader, &at)) {
    if (at.line == 0) throw AccountReadError(reader.error());
    throw AccountReadError(reader.error() + " at line " + std::to_string(at.line) + " column " +
                           std::to_string(at.column));
  }
  return reader.take();
}

std::vector<Account> read_account_list(sdk::output::Format format, std::string_view input) {
  switch (format) {
    case sdk::output::Format::Json: return read_json_accounts(input);
    case sdk::output::Format::Yaml: return read_yaml_accounts(input);
    // Raw and any other format read the input as RON.
    default: return read_ron_accounts(input);
  }
}

}  // namespace r42::cli::commands::find::accounts
