// The strict decoder: every protocol message that the client reads (replies, token files,
// contracts) goes through it. It checks the whole input against the message's schema first,
// so that malformed input fails with one exact error text, and only then lets the generated
// parser build the message. Unknown fields are skipped and never kept.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace r42::protos {

// Why an input does not decode. The path names the (message, field) pairs through which the
// error travelled, innermost first; what() is the whole text, e.g.
// "failed to decode Protobuf message: Signature.algorithm: OfflineToken.signature: invalid
// wire type: LengthDelimited (expected Varint)".
class DecodeError : public std::exception {
 public:
  struct Frame {
    std::string message;  // short message name, e.g. "Signature"
    std::string field;    // field name, or the one-of's name for a one-of member
    bool operator==(const Frame&) const = default;
  };

  explicit DecodeError(std::string description, std::vector<Frame> path = {});

  const std::string& description() const noexcept { return description_; }
  const std::vector<Frame>& path() const noexcept { return path_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // Adds the next enclosing (message, field) pair.
  void push(std::string message, std::string field);

 private:
  void render();

  std::string description_;
  std::vector<Frame> path_;
  std::string text_;
};

namespace detail {

// The per-message validation table, computed once per message type and process.
struct MessageTable;

// The table of `descriptor` (built on first use, thread-safe). The descriptor must live as
// long as the process, as those of the generated classes do.
const MessageTable& message_table(const google::protobuf::Descriptor* descriptor);

// Decodes `bytes` into `message` (whose type is the table's); `merge` keeps what the message
// holds and decodes on top of it. Throws DecodeError and leaves the message unchanged when the
// input is malformed.
void decode_with(const MessageTable& table, google::protobuf::Message& message,
                 std::string_view bytes, bool merge);

// What checking an input found, without building a message (for tools that compare the
// strict decoder with the generated parser).
struct Validation {
  bool ok = false;
  bool saw_unknown = false;      // unknown fields were skipped
  bool needs_rewrite = false;    // the input holds keys or lengths longer than five bytes
};
Validation validate(const MessageTable& table, std::string_view bytes);

// Checks `bytes` against the table without building a message: throws the DecodeError that
// decoding them would.
void check_with(const MessageTable& table, std::string_view bytes);

}  // namespace detail

// Decodes a whole message of type M from `bytes`, or throws DecodeError.
template <class M>
M decode(std::string_view bytes) {
  static const detail::MessageTable& table = detail::message_table(M::descriptor());
  M message;
  detail::decode_with(table, message, bytes, false);
  return message;
}

// The bytes of a message of type M, checked to decode and not yet decoded. A reader that holds
// many messages before it takes them (a list's replies that came before their turn) keeps each
// as one buffer, and builds each message as it takes it: the many small parts of the messages
// are then made and dropped in the order they are taken, not in the order the bytes came.
template <class M>
class Checked {
 public:
  // Checks `bytes`, or throws the DecodeError that decode<M> would.
  static Checked check(std::string bytes) {
    static const detail::MessageTable& table = detail::message_table(M::descriptor());
    detail::check_with(table, bytes);
    return Checked(std::move(bytes));
  }
  // The message; bytes that were checked decode.
  M decode() const { return protos::decode<M>(bytes_); }

 private:
  explicit Checked(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// Reads a message's bytes as R: a message of type R decoded, or for R = Checked<M>, checked.
template <class R>
struct Read {
  static R from(std::string bytes) { return decode<R>(bytes); }
};
template <class M>
struct Read<Checked<M>> {
  static Checked<M> from(std::string bytes) { return Checked<M>::check(std::move(bytes)); }
};

// Replaces the content of `message` with the decoding of `bytes`. On error the message is
// left unchanged and DecodeError is thrown.
void decode_into(google::protobuf::Message& message, std::string_view bytes);

// Decodes `bytes` on top of what `message` already holds (later singular values replace,
// repeated fields append, message fields merge, a different one-of member replaces). On error
// the message is left unchanged and DecodeError is thrown.
void merge_from(google::protobuf::Message& message, std::string_view bytes);

// Makes the protobuf library's own log lines go nowhere; every decode and encode calls it.
void silence_protobuf_logging();

}  // namespace r42::protos
