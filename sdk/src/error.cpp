#include "r42/sdk/error.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "r42/base/http.hpp"

#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk {

using base::debug::Node;

namespace {

// The text of an attached error: its what() when it is a std::exception.
std::string text_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

Node debug_source(const std::exception_ptr& source) {
  return source ? Node::some(Node::str(text_of(source))) : Node::none();
}

// Throws `error` with `source` nested under it, when there is one.
template <class E>
[[noreturn]] void throw_with_source(E error, const std::exception_ptr& source) {
  if (source) {
    try {
      std::rethrow_exception(source);
    } catch (...) {
      std::throw_with_nested(std::move(error));
    }
  }
  throw std::move(error);
}

Node debug_url(const std::optional<std::string>& url) {
  return Node::optional(url, [](const std::string& u) { return Node::str(u); });
}

constexpr std::array<std::string_view, 17> kStatusNames = {
    "Ok",           "Cancelled",         "Unknown",         "InvalidArgument",    "DeadlineExceeded",
    "NotFound",     "AlreadyExists",     "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",      "OutOfRange",        "Unimplemented",   "Internal",           "Unavailable",
    "DataLoss",     "Unauthenticated",
};

std::string_view http_kind_phrase(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::Builder: return "builder error";
    case HttpError::Kind::Request: return "error sending request";
    case HttpError::Kind::Body: return "request or response body error";
    case HttpError::Kind::Decode: return "error decoding response body";
    case HttpError::Kind::Redirect: return "error following redirect";
    case HttpError::Kind::Upgrade: return "error upgrading connection";
    case HttpError::Kind::Status: break;
  }
  return "";
}

std::string_view http_kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::Builder: return "Builder";
    case HttpError::Kind::Request: return "Request";
    case HttpError::Kind::Body: return "Body";
    case HttpError::Kind::Decode: return "Decode";
    case HttpError::Kind::Redirect: return "Redirect";
    case HttpError::Kind::Upgrade: return "Upgrade";
    case HttpError::Kind::Status: return "Status";
  }
  return "";
}

std::string http_status_text(int code) {
  return std::to_string(code) + " " + std::string(http_reason_phrase(code));
}

}  // namespace

std::string unfollowed_redirect(int status, std::optional<std::string_view> location) {
  std::string text = "redirects are not followed (" + http_status_text(status);
  if (location) {
    std::string shown = base::debug::quote(*location);
    text += ", to " + shown.substr(1, shown.size() - 2);
  }
  return text + ")";
}

namespace {

struct WsKindInfo {
  std::string_view name;
  std::string_view text;  // the whole text, or the prefix of the inner error's text
  bool has_inner;
};

WsKindInfo ws_kind_info(WsError::Kind kind) {
  switch (kind) {
    case WsError::Kind::ConnectionClosed: return {"ConnectionClosed", "Connection closed normally", false};
    case WsError::Kind::AlreadyClosed: return {"AlreadyClosed", "Trying to work with closed connection", false};
    case WsError::Kind::Io: return {"Io", "IO error: ", true};
    case WsError::Kind::Tls: return {"Tls", "TLS error: ", true};
    case WsError::Kind::Capacity: return {"Capacity", "Space limit exceeded: ", true};
    case WsError::Kind::Protocol: return {"Protocol", "WebSocket protocol error: ", true};
    case WsError::Kind::WriteBufferFull: return {"WriteBufferFull", "Write buffer is full", false};
    case WsError::Kind::Utf8: return {"Utf8", "UTF-8 encoding error", false};
    case WsError::Kind::AttackAttempt: return {"AttackAttempt", "Attack attempt detected", false};
    case WsError::Kind::Url: return {"Url", "URL error: ", true};
    case WsError::Kind::Http: return {"Http", "HTTP error: ", false};
    case WsError::Kind::HttpFormat: return {"HttpFormat", "HTTP format error: ", true};
  }
  return {"", "", false};
}

}  // namespace

// --- gRPC status ----------------------------------------------------------------------------

std::string_view status_code_name(StatusCode code) noexcept {
  auto i = static_cast<std::size_t>(code);
  return i < kStatusNames.size() ? kStatusNames[i] : "Unknown";
}

StatusCode status_code_from(int number) noexcept {
  return number >= 0 && number < static_cast<int>(kStatusNames.size()) ? static_cast<StatusCode>(number)
                                                                        : StatusCode::Unknown;
}

RpcStatus::RpcStatus(StatusCode code, std::string message, std::string details, Metadata metadata,
                     std::exception_ptr source)
    : code_(code),
      message_(std::move(message)),
      details_(std::move(details)),
      metadata_(std::move(metadata)),
      source_(std::move(source)) {}

Node debug_metadata(const Metadata& metadata) {
  std::vector<std::pair<Node, Node>> headers;
  headers.reserve(metadata.size());
  for (const auto& [name, value] : metadata) headers.emplace_back(Node::str(name), Node::str(value));
  return Node::record("MetadataMap", {{"headers", Node::map(std::move(headers))}});
}

std::string RpcStatus::text() const {
  std::string out = "status: ";
  out += status_code_name(code_);
  out += ", message: ";
  out += base::debug::quote(message_);
  out += ", details: ";
  Node::bytes(details_).write_compact(out);
  out += ", metadata: ";
  debug_metadata(metadata_).write_compact(out);
  return out;
}

Node RpcStatus::debug() const {
  return Node::record("Status", {{"code", Node::atom(std::string(status_code_name(code_)))},
                                 {"message", Node::str(message_)},
                                 {"details", Node::bytes(details_)},
                                 {"metadata", debug_metadata(metadata_)},
                                 {"source", debug_source(source_)}});
}

// --- Transport error ------------------------------------------------------------------------

const char* TransportError::what() const noexcept {
  switch (kind_) {
    case Kind::Transport: return "transport error";
    case Kind::InvalidUri: return "invalid URI";
    case Kind::UserAgent: return "user agent is not a valid header value";
  }
  return "transport error";
}

Node TransportError::debug() const {
  static constexpr std::string_view kNames[] = {"Transport", "InvalidUri", "UserAgent"};
  return Node::record("TransportError", {{"kind", Node::atom(std::string(kNames[static_cast<int>(kind_)]))},
                                         {"source", debug_source(source_)}});
}

// --- HTTP error -----------------------------------------------------------------------------

std::string_view http_reason_phrase(int code) noexcept {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

HttpError::HttpError(Kind kind, std::optional<std::string> url, std::exception_ptr source)
    : kind_(kind), url_(std::move(url)), source_(std::move(source)) {
  render();
}

HttpError HttpError::status(int code, std::optional<std::string> url, std::exception_ptr source) {
  HttpError e(Kind::Status, std::move(url), std::move(source));
  e.status_ = code;
  e.render();
  return e;
}

HttpError HttpError::exchange(const base::http::Error& error, std::string url) {
  using Layer = base::http::Error::Kind;
  Kind kind = Kind::Request;
  if (error.kind == Layer::Unavailable) {
    kind = Kind::Builder;
  } else if (error.kind == Layer::TooLarge ||
             (error.kind != Layer::OutcomeUnknown && (error.code == CURLE_RECV_ERROR ||
                                                      error.code == CURLE_PARTIAL_FILE ||
                                                      error.code == CURLE_WRITE_ERROR))) {
    kind = Kind::Body;
  }
  HttpError e(kind, std::move(url), std::make_exception_ptr(std::runtime_error(error.message)));
  e.transport_code_ = error.code;
  e.unseen_ = error.unseen;
  e.refused_ = error.refused;
  e.lost_ = error.lost;
  return e;
}

void HttpError::render() {
  std::string text;
  if (kind_ == Kind::Status) {
    text = (status_ >= 500 ? "HTTP status server error (" : "HTTP status client error (") + http_status_text(status_) + ")";
  } else {
    text = http_kind_phrase(kind_);
  }
  if (url_) text += " for url (" + *url_ + ")";
  if (source_) text += ": " + text_of(source_);
  text_ = std::make_shared<const std::string>(std::move(text));
}

Node HttpError::debug() const {
  Node kind = kind_ == Kind::Status ? Node::tuple("Status", {Node::number(status_)})
                                    : Node::atom(std::string(http_kind_name(kind_)));
  return Node::record("HttpError", {{"kind", std::move(kind)}, {"url", debug_url(url_)}, {"source", debug_source(source_)}});
}

void HttpError::raise(HttpError error) {
  auto source = error.source();
  throw_with_source(std::move(error), source);
}

// --- System time ----------------------------------------------------------------------------

const char* SystemTimeError::what() const noexcept { return "second time provided was later than self"; }

Node SystemTimeError::debug() const {
  return Node::tuple("SystemTimeError", {Node::atom(std::to_string(before_epoch_.count()) + "ns")});
}

// --- WebSocket error ------------------------------------------------------------------------

WsError::WsError(Kind kind) : kind_(kind) {
  text_ = std::make_shared<const std::string>(ws_kind_info(kind).text);
}

WsError::WsError(Kind kind, std::exception_ptr inner) : kind_(kind) {
  auto info = ws_kind_info(kind);
  std::string text(info.text);
  if (info.has_inner) {
    inner_ = std::move(inner);
    if (inner_) text += text_of(inner_);
  }
  text_ = std::make_shared<const std::string>(std::move(text));
}

WsError WsError::http(int status) {
  WsError e(Kind::Http);
  e.status_ = status;
  e.text_ = std::make_shared<const std::string>("HTTP error: " + http_status_text(status));
  return e;
}

WsError WsError::redirect(int status, std::string_view location) {
  WsError e = http(status);
  e.text_ = std::make_shared<const std::string>("HTTP error: " + unfollowed_redirect(status, location));
  return e;
}

Node WsError::debug() const {
  auto info = ws_kind_info(kind_);
  std::string name(info.name);
  if (kind_ == Kind::Http) return Node::tuple(std::move(name), {Node::number(status_)});
  if (info.has_inner) return Node::tuple(std::move(name), {Node::str(inner_ ? text_of(inner_) : std::string())});
  return Node::atom(std::move(name));
}

// --- Unknown outcome ------------------------------------------------------------------------

UnknownOutcome::UnknownOutcome(Why why, std::string reason, std::exception_ptr source)
    : why_(why),
      reason_(std::move(reason)),
      source_(std::move(source)),
      text_(std::make_shared<const std::string>(why == Why::Unreadable ? base::http::unreadable_outcome(reason_)
                                                                       : base::http::outcome_unknown(reason_))) {}

Node UnknownOutcome::debug() const {
  return Node::record("UnknownOutcome", {{"reason", Node::str(reason_)}, {"source", debug_source(source_)}});
}

// --- R42Error -------------------------------------------------------------------------------

R42Error::R42Error(Kind kind, Cause cause, std::string text)
    : kind_(kind), data_(std::make_shared<const Data>(Data{std::move(cause), std::move(text)})) {}

R42Error::R42Error(signing::SigningError cause) : R42Error(Kind::Signing, cause, cause.what()) {}
R42Error::R42Error(RpcStatus cause) : R42Error(Kind::Status, cause, cause.text()) {}
R42Error::R42Error(protos::TransactionFailure cause) : R42Error(Kind::Transaction, cause, cause.what()) {}
R42Error::R42Error(const r42::sdk::transaction::TransactionError& cause)
    : R42Error(protos::TransactionFailure(cause)) {}
R42Error::R42Error(types::AccountIdError cause) : R42Error(Kind::InvalidAccountId, cause, cause.what()) {}
R42Error::R42Error(TransportError cause) : R42Error(Kind::Transport, cause, cause.what()) {}
R42Error::R42Error(HttpError cause) : R42Error(Kind::Request, cause, cause.what()) {}
R42Error::R42Error(protos::EncodeError cause) : R42Error(Kind::Encoding, cause, cause.what()) {}
R42Error::R42Error(protos::DecodeError cause) : R42Error(Kind::Decoding, cause, cause.what()) {}
R42Error::R42Error(SystemTimeError cause) : R42Error(Kind::SysTime, cause, cause.what()) {}
R42Error::R42Error(WsError cause) : R42Error(Kind::WsError, cause, cause.what()) {}
R42Error::R42Error(UnknownOutcome cause) : R42Error(Kind::OutcomeUnknown, cause, cause.what()) {}

R42Error R42Error::noted(std::string_view note) const {
  R42Error out = *this;
  std::string text = data_->text;
  text.append(" ").append(note);
  out.data_ = std::make_shared<const Data>(Data{data_->cause, std::move(text)});
  return out;
}

R42Error R42Error::invalid_transaction() { return R42Error(Kind::InvalidTransaction, std::monostate(), "Invalid transaction"); }
R42Error R42Error::no_signer() { return R42Error(Kind::NoSigner, std::monostate(), "Signer required"); }

std::string_view R42Error::name() const noexcept {
  switch (kind_) {
    case Kind::Signing: return "Signing";
    case Kind::Status: return "Status";
    case Kind::Transaction: return "Transaction";
    case Kind::InvalidAccountId: return "InvalidAccountId";
    case Kind::Transport: return "Transport";
    case Kind::Request: return "Request";
    case Kind::Encoding: return "Encoding";
    case Kind::Decoding: return "Decoding";
    case Kind::SysTime: return "SysTime";
    case Kind::InvalidTransaction: return "InvalidTransaction";
    case Kind::NoSigner: return "NoSigner";
    case Kind::WsError: return "WsError";
    case Kind::OutcomeUnknown: return "OutcomeUnknown";
  }
  return "";
}

Node R42Error::debug() const {
  struct Visit {
    Node operator()(std::monostate) const { return Node::none(); }
    Node operator()(const signing::SigningError& e) const { return e.debug(); }
    Node operator()(const RpcStatus& e) const { return e.debug(); }
    Node operator()(const protos::TransactionFailure& e) const { return protos::debug::transaction_error(e.error()); }
    Node operator()(const types::AccountIdError& e) const { return e.debug(); }
    Node operator()(const TransportError& e) const { return e.debug(); }
    Node operator()(const HttpError& e) const { return e.debug(); }
    Node operator()(const protos::EncodeError& e) const {
      return Node::record("EncodeError", {{"required", Node::number(static_cast<std::uint64_t>(e.required()))},
                                          {"remaining", Node::number(static_cast<std::uint64_t>(e.remaining()))}});
    }
    Node operator()(const protos::DecodeError& e) const {
      std::vector<Node> stack;
      for (const auto& frame : e.path()) {
        stack.push_back(Node::tuple("", {Node::str(frame.message), Node::str(frame.field)}));
      }
      return Node::record("DecodeError", {{"description", Node::str(e.description())}, {"stack", Node::list(std::move(stack))}});
    }
    Node operator()(const SystemTimeError& e) const { return e.debug(); }
    Node operator()(const WsError& e) const { return e.debug(); }
    Node operator()(const UnknownOutcome& e) const { return e.debug(); }
  };
  std::string variant(name());
  if (std::holds_alternative<std::monostate>(data_->cause)) return Node::atom(std::move(variant));
  return Node::tuple(std::move(variant), {std::visit(Visit{}, data_->cause)});
}

std::exception_ptr R42Error::source() const {
  return std::visit(
      [](const auto& cause) -> std::exception_ptr {
        using T = std::decay_t<decltype(cause)>;
        if constexpr (std::is_same_v<T, signing::SigningError>) {
          return cause.cause();
        } else if constexpr (std::is_same_v<T, RpcStatus> || std::is_same_v<T, TransportError> ||
                             std::is_same_v<T, HttpError> || std::is_same_v<T, WsError> ||
                             std::is_same_v<T, UnknownOutcome>) {
          return cause.source();
        } else {
          // Transaction, InvalidAccountId, Encoding, Decoding, SysTime and the unit variants.
          return nullptr;
        }
      },
      data_->cause);
}

void R42Error::raise(R42Error error) {
  auto source = error.source();
  throw_with_source(std::move(error), source);
}

// ---------------------------------------------------------------------------------------------
// Failed lookups

namespace {

// The code of an error of OpenSSL's SSL library that `text` starts with, as OpenSSL 3 writes it
// ("error:0A000410:SSL routines::..."); nothing when it starts with no such code.
std::optional<unsigned long> ssl_error_at(std::string_view text) {
  constexpr std::string_view kPrefix = "error:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view hex = text.substr(kPrefix.size(), 9);
  unsigned long code = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
  if (ec != std::errc() || end != hex.data() + 8 || hex.size() != 9 || hex[8] != ':') return std::nullopt;
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return std::nullopt;
  return code;
}

// Whether libcurl's text of a failed TLS exchange tells of an alert that the peer sent, which
// OpenSSL 3 words as "error:0A000410:SSL routines::sslv3 alert handshake failure": of the SSL
// library, a reason past SSL_AD_REASON_OFFSET (the offset plus the alert). Its internal_error
// tells of a passing trouble of the peer's, not of a refusal of this client.
bool alert_from_peer(std::string_view text) {
  constexpr std::string_view kPrefix = "error:";
  for (auto at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
    const auto code = ssl_error_at(text.substr(at));
    if (!code) continue;
    const int reason = ERR_GET_REASON(*code);
    if (reason > SSL_AD_REASON_OFFSET && reason <= SSL_AD_REASON_OFFSET + 255 &&
        reason != SSL_AD_REASON_OFFSET + SSL_AD_INTERNAL_ERROR) {
      return true;
    }
  }
  return false;
}

}  // namespace

LookupFailure lookup_failure(const R42Error& error) noexcept {
  if (const auto* status = error.cause<RpcStatus>()) {
    // A server that shuts down cancels the calls it is serving (CANCELLED): nothing was
    // answered, and the query may go again once the server is back, as through a front, whose
    // backend's end comes as a 502. This client cancels a lookup that it waits for only once the
    // call's own deadline has passed (should gRPC not end it then), far past the resend rule's
    // bound on how long a lookup may keep failing, so such a CANCELLED sends nothing again.
    if (status->code() == StatusCode::Cancelled) return LookupFailure::Unavailable;
    const std::string& text = status->message();
    // A stream its peer reset with any error code but REFUSED_STREAM (below): gRPC names the
    // code in its text, under a status that the code decides (INTERNAL for most, CANCELLED,
    // RESOURCE_EXHAUSTED, PERMISSION_DENIED). A front resets so the streams in flight to a
    // backend that went away: for a lookup, a lost connection, which goes again after a
    // back-off.
    constexpr std::string_view kReset = "Received RST_STREAM with error code ";
    if (text.starts_with(kReset) && text.size() > kReset.size() &&
        std::all_of(text.begin() + kReset.size(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        text != "Received RST_STREAM with error code 7") {
      return LookupFailure::Unavailable;
    }
    if (status->code() != StatusCode::Unavailable) return LookupFailure::Final;
    // gRPC's own texts for a stream the server refused unprocessed: one above the last stream
    // id of a GOAWAY, and one reset with REFUSED_STREAM (error code 7). A server that sends
    // such a text itself gains nothing: a run bounds how often a lookup goes again so.
    if (text == "GOAWAY received" || text == "Received RST_STREAM with error code 7") return LookupFailure::Unseen;
    // A TLS peer that no sending will reach: its certificate does not verify (no trusted root
    // issued it, or it is not for the name asked for), or it refused the hand-shake with an alert,
    // or it does not speak HTTP/2. gRPC ends its text with the connection's failure, OpenSSL's
    // words among them. A connection refused or reset, or a hand-shake cut short ("Handshake read
    // failed", SSL_ERROR_SYSCALL, an unexpected end of file), keeps backing off.
    const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    if ((has(": Ssl handshake failed: SSL_ERROR_SSL: ") && (has("certificate verify failed") || has(" alert "))) ||
        (has(": Peer name ") && has(" is not in peer certificate")) || has(": Cannot check peer: ")) {
      return LookupFailure::Final;
    }
    return LookupFailure::Unavailable;
  }
  if (const auto* http = error.cause<HttpError>()) {
    const int code = http->transport_code();
    // A server whose certificate does not verify against our roots (or our roots that cannot be
    // read), or whose TLS refused this client with an alert, does the same to every sending: it
    // fails at once. A connection refused, timed out, or reset or closed in its hand-shake may
    // have met a passing trouble, and backs off.
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) return LookupFailure::Final;
    if ((code == CURLE_SSL_CONNECT_ERROR || code == CURLE_RECV_ERROR) && http->source() &&
        alert_from_peer(text_of(http->source()))) {
      return LookupFailure::Final;
    }
    // Only the server's own refusals go again at once. A request that never reached it (no
    // connection, no TLS, no address) meets the same server again if sent at once: it backs
    // off like UNAVAILABLE. A query whose connection was lost under it after it went out,
    // before its reply or while it came (closed, reset, a TLS read or write that failed, an
    // HTTP/2 stream that the connection's end broke off), may have been what ended the
    // connection (a crashing front, a request that kills its server), or a front or the
    // network between failed: it goes again, but after a back-off.
    if (http->refused()) return LookupFailure::Unseen;
    if (http->unseen() || http->lost()) return LookupFailure::Unavailable;
    // The statuses that gRPC itself reads as UNAVAILABLE: too many requests, and a front whose
    // backend is away or overloaded. Any other refusal (4xx, 500, 501) was the server's answer.
    if (http->kind() == HttpError::Kind::Status) {
      const int status = http->status_code();
      if (status == 429 || status == 502 || status == 503 || status == 504) return LookupFailure::Unavailable;
    }
  }
  return LookupFailure::Final;
}

bool timed_out(const R42Error& error) noexcept {
  if (const auto* status = error.cause<RpcStatus>()) {
    if (status->code() == StatusCode::DeadlineExceeded) return true;
    if (status->code() != StatusCode::Unavailable) return false;
    // gRPC reads a front's 504 as UNAVAILABLE and names the status in its text; a connection
    // attempt that ran out of time names its deadline.
    const std::string& text = status->message();
    return text.find("status: 504") != std::string::npos || text.find("Deadline Exceeded") != std::string::npos ||
           text.find("Timeout occurred") != std::string::npos;
  }
  if (const auto* http = error.cause<HttpError>()) {
    if (http->kind() == HttpError::Kind::Status) return http->status_code() == 504;
    // libcurl's one code for a connect, a hand-shake and a whole request that ran out of time.
    return http->transport_code() == CURLE_OPERATION_TIMEDOUT;
  }
  return false;
}

}  // namespace r42::sdk
