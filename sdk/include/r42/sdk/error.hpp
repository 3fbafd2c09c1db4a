// The client library's one error type, R42Error, and the errors of the lower layers that it
// carries: a gRPC status, a gRPC transport error, an HTTP client error, a system-time error and
// a WebSocket error (the signing, transaction, account-id and codec errors come from their own
// libraries).
//
// A variant that carries a cause shows exactly the cause's text; its source (the next error of
// the chain) is the cause's own source, never the cause itself. R42Error::raise throws an error
// with that source nested (std::throw_with_nested), so the process's error report prints the
// cause's text once, followed by the cause's own causes.
//
// Every value is immutable once built: it may be copied (without throwing), moved to another
// thread and read from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "r42/protos/codec.hpp"
#include "r42/base/debug.hpp"
#include "r42/protos/decode.hpp"
#include "r42/protos/tx_error.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/signing/error.hpp"

namespace r42::base::http {
struct Error;
}  // namespace r42::base::http

namespace r42::sdk {

// The standard gRPC status codes, with their wire numbers.
enum class StatusCode : std::uint8_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "Ok", "NotFound", ...
std::string_view status_code_name(StatusCode code) noexcept;
// A wire number read as a code; numbers outside the table are Unknown.
StatusCode status_code_from(int number) noexcept;

// Header names and values in the order they came. Values of "-bin" headers are held in their
// wire form (base64).
using Metadata = std::vector<std::pair<std::string, std::string>>;

// A gRPC status: what a failed call ends with.
class RpcStatus {
 public:
  RpcStatus(StatusCode code, std::string message, std::string details = {}, Metadata metadata = {},
            std::exception_ptr source = nullptr);

  StatusCode code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& details() const noexcept { return details_; }
  const Metadata& metadata() const noexcept { return metadata_; }
  // The error attached to the status, if any.
  const std::exception_ptr& source() const noexcept { return source_; }

  // status: NotFound, message: "no such account", details: [], metadata: MetadataMap { headers: {} }
  std::string text() const;
  // Status { code: NotFound, message: "…", details: […], metadata: MetadataMap { … }, source: None }
  base::debug::Node debug() const;

 private:
  StatusCode code_;
  std::string message_;
  std::string details_;
  Metadata metadata_;
  std::exception_ptr source_;
};

// The debug form of request or reply metadata: MetadataMap { headers: {"name": "value", …} }.
base::debug::Node debug_metadata(const Metadata& metadata);

// A failure of the gRPC transport itself (not of a call).
class TransportError : public std::exception {
 public:
  enum class Kind : std::uint8_t { Transport, InvalidUri, UserAgent };

  explicit TransportError(Kind kind, std::exception_ptr source = nullptr) noexcept
      : kind_(kind), source_(std::move(source)) {}

  Kind kind() const noexcept { return kind_; }
  const std::exception_ptr& source() const noexcept { return source_; }
  // "transport error", "invalid URI", "user agent is not a valid header value"
  const char* what() const noexcept override;
  // TransportError { kind: Transport, source: Some("no native certs found") }
  base::debug::Node debug() const;

 private:
  Kind kind_;
  std::exception_ptr source_;
};

// A failure of an HTTP request.
class HttpError : public std::exception {
 public:
  enum class Kind : std::uint8_t { Builder, Request, Body, Decode, Redirect, Upgrade, Status };

  // Any kind but Status.
  HttpError(Kind kind, std::optional<std::string> url, std::exception_ptr source = nullptr);
  // A reply status from 400 to 599; with a source, its text follows the status's.
  static HttpError status(int code, std::optional<std::string> url, std::exception_ptr source = nullptr);
  // A request to `url` that the HTTP layer ended without a reply: Builder when libcurl cannot be
  // used; Body when the reply was too large or broke off while its body came; otherwise
  // Request (a write whose outcome is unknown among them). The cause is the layer's text,
  // secrets already redacted.
  static HttpError exchange(const base::http::Error& error, std::string url);

  Kind kind() const noexcept { return kind_; }
  int status_code() const noexcept { return status_; }
  const std::optional<std::string>& url() const noexcept { return url_; }
  // Of an exchange without a reply: libcurl's error code (0 when there is none), whether the
  // server provably never processed the request (base::http::Error::unseen), whether it was
  // the server that refused it so (base::http::Error::refused), and whether a query lost its
  // connection after it went out (base::http::Error::lost).
  int transport_code() const noexcept { return transport_code_; }
  bool unseen() const noexcept { return unseen_; }
  bool refused() const noexcept { return refused_; }
  bool lost() const noexcept { return lost_; }
  const std::exception_ptr& source() const noexcept { return source_; }

  // The phrase of the kind ("error sending request", "HTTP status client error (404 Not Found)",
  // ...), then " for url (<url>)" when the URL is known, then ": " and the cause's text when
  // there is a cause.
  const char* what() const noexcept override { return text_->c_str(); }
  // HttpError { kind: Request, url: Some("…"), source: Some("…") }
  base::debug::Node debug() const;

  // Throws the error with its source nested.
  [[noreturn]] static void raise(HttpError error);

 private:
  void render();

  Kind kind_;
  int status_ = 0;
  int transport_code_ = 0;
  bool unseen_ = false;
  bool refused_ = false;
  bool lost_ = false;
  std::optional<std::string> url_;
  std::exception_ptr source_;
  std::shared_ptr<const std::string> text_;
};

// The reason phrase of an HTTP status code ("Not Found"), or "<unknown status code>".
std::string_view http_reason_phrase(int code) noexcept;

// Why a redirect was refused: "redirects are not followed (302 Found, to <location>)", without
// ", to …" when the reply names no location. The location comes from the server: its control
// characters are shown escaped.
std::string unfollowed_redirect(int status, std::optional<std::string_view> location);

// The system clock read earlier than the Unix epoch.
class SystemTimeError : public std::exception {
 public:
  // How far before the epoch the clock read.
  explicit SystemTimeError(std::chrono::nanoseconds before_epoch) noexcept : before_epoch_(before_epoch) {}

  std::chrono::nanoseconds before_epoch() const noexcept { return before_epoch_; }
  // "second time provided was later than self"
  const char* what() const noexcept override;
  // SystemTimeError(1500000000ns)
  base::debug::Node debug() const;

 private:
  std::chrono::nanoseconds before_epoch_;
};

// A failure of a WebSocket connection.
class WsError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    ConnectionClosed,  // "Connection closed normally"
    AlreadyClosed,     // "Trying to work with closed connection"
    Io,                // "IO error: " and the inner error's text
    Tls,               // "TLS error: " …
    Capacity,          // "Space limit exceeded: " …
    Protocol,          // "WebSocket protocol error: " …
    WriteBufferFull,   // "Write buffer is full"
    Utf8,              // "UTF-8 encoding error"
    AttackAttempt,     // "Attack attempt detected"
    Url,               // "URL error: " …
    Http,              // "HTTP error: " and the status of the refused upgrade
    HttpFormat,        // "HTTP format error: " …
  };

  // A kind without an inner error.
  explicit WsError(Kind kind);
  // Io, Tls, Capacity, Protocol, Url, HttpFormat, with their inner error (which should be a
  // std::exception).
  WsError(Kind kind, std::exception_ptr inner);
  // The upgrade was refused with this HTTP status.
  static WsError http(int status);
  // The upgrade was answered by a redirect (status 3xx) to `location`, which is not followed:
  // "HTTP error: redirects are not followed (301 Moved Permanently, to <location>)".
  static WsError redirect(int status, std::string_view location);

  Kind kind() const noexcept { return kind_; }
  int http_status() const noexcept { return status_; }
  // The inner error of the kinds that have one, else null.
  const std::exception_ptr& source() const noexcept { return inner_; }
  const char* what() const noexcept override { return text_->c_str(); }
  // Io("…"), Http(404), ConnectionClosed
  base::debug::Node debug() const;

 private:
  Kind kind_;
  int status_ = 0;
  std::exception_ptr inner_;
  std::shared_ptr<const std::string> text_;
};

// A write that may have reached the server and then failed before its whole reply came (its
// connection broke, its time ran out, a gateway before the server gave up on it), or whose reply
// came but cannot be read: the server may or may not have applied it, so it must neither be
// taken for a refusal nor be sent again.
class UnknownOutcome : public std::exception {
 public:
  enum class Why : std::uint8_t {
    Cut,         // no whole reply came
    Unreadable,  // the whole reply came, but it cannot be read
  };

  // `reason` names the failure in a few words; `source` is that failure (the next error of the
  // chain).
  UnknownOutcome(Why why, std::string reason, std::exception_ptr source);

  Why why() const noexcept { return why_; }
  const std::string& reason() const noexcept { return reason_; }
  const std::exception_ptr& source() const noexcept { return source_; }
  // "the outcome of the write is unknown: the request was sent ... may or may not have been
  // applied (<reason>)", as base::http::outcome_unknown (Cut) or base::http::unreadable_outcome
  // (Unreadable) words it.
  const char* what() const noexcept override { return text_->c_str(); }
  // UnknownOutcome { reason: "…", source: Some("…") }
  base::debug::Node debug() const;

 private:
  Why why_;
  std::string reason_;
  std::exception_ptr source_;
  std::shared_ptr<const std::string> text_;
};

// The client library's error.
class R42Error : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    Signing,
    Status,
    Transaction,
    InvalidAccountId,
    Transport,
    Request,
    Encoding,
    Decoding,
    SysTime,
    InvalidTransaction,
    NoSigner,
    WsError,
    OutcomeUnknown,
  };

  // One conversion per cause type, into its variant.
  explicit R42Error(signing::SigningError cause);
  explicit R42Error(RpcStatus cause);
  explicit R42Error(protos::TransactionFailure cause);
  explicit R42Error(const r42::sdk::transaction::TransactionError& cause);
  explicit R42Error(types::AccountIdError cause);
  explicit R42Error(TransportError cause);
  explicit R42Error(HttpError cause);
  explicit R42Error(protos::EncodeError cause);
  explicit R42Error(protos::DecodeError cause);
  explicit R42Error(SystemTimeError cause);
  explicit R42Error(WsError cause);
  explicit R42Error(UnknownOutcome cause);
  // "Invalid transaction"
  static R42Error invalid_transaction();
  // "Signer required"
  static R42Error no_signer();

  Kind kind() const noexcept { return kind_; }
  // The variant's name: "Signing", "Status", ...
  std::string_view name() const noexcept;
  // The cause, when it is of type T (SigningError, RpcStatus, TransactionFailure, AccountIdError,
  // TransportError, HttpError, EncodeError, DecodeError, SystemTimeError, WsError,
  // UnknownOutcome), else null.
  template <class T>
  const T* cause() const noexcept {
    return std::get_if<T>(&data_->cause);
  }

  // The display text: the cause's own text, or the unit variant's text.
  const char* what() const noexcept override { return data_->text.c_str(); }
  // The variant's name, with the cause's debug form in parentheses behind it:
  // InvalidAccountId(InvalidLen), Signing(Internal), NoSigner.
  base::debug::Node debug() const;
  // The next error of the chain: the cause's own source, or null.
  std::exception_ptr source() const;

  // Throws `error` with its source nested, when it has one.
  [[noreturn]] static void raise(R42Error error);

  // The same error with `note` after its text (a blank between them): what a caller adds to
  // the failure itself, such as that it gave up after several tries.
  R42Error noted(std::string_view note) const;

 private:
  using Cause = std::variant<std::monostate, signing::SigningError, RpcStatus, protos::TransactionFailure,
                             types::AccountIdError, TransportError, HttpError, protos::EncodeError,
                             protos::DecodeError, SystemTimeError, WsError, UnknownOutcome>;
  struct Data {
    Cause cause;
    std::string text;
  };

  R42Error(Kind kind, Cause cause, std::string text);

  Kind kind_;
  std::shared_ptr<const Data> data_;
};

// How a failed lookup (a query, which reads and changes nothing) may go on.
enum class LookupFailure : std::uint8_t {
  // The server's answer, or a failure that sending the lookup again would not mend.
  Final,
  // The server itself refused the request unprocessed: a stream above a GOAWAY's last stream
  // id, or one reset with REFUSED_STREAM (over REST the HTTP layer's refusals).
  Unseen,
  // The server, or the front before it, answered that it cannot serve now (gRPC UNAVAILABLE,
  // HTTP 503), or the connection was lost after the request went out (closed, reset, or broken
  // in TLS or HTTP/2, before its reply or while it came), or the request never reached the
  // server (no connection, a failed or timed-out TLS hand-shake, a name that does not resolve):
  // worth another try, after a back-off.
  Unavailable,
};
LookupFailure lookup_failure(const R42Error& error) noexcept;

// Whether a failure says that a time ran out: a gateway that gave up waiting for the server
// (HTTP 504, or gRPC's status for it), a deadline, a connect or hand-shake time-out. Such a try
// was slow however long it was seen on the wire.
bool timed_out(const R42Error& error) noexcept;

}  // namespace r42::sdk
