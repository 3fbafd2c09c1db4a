/*
 * Checks how R42Error presents each of its variants and how lookup_failure sorts failures. For
 * every variant, one table-driven test compares four things: the kind, the display text, the
 * compact and pretty debug forms, and the source. It then raises the error and unwinds the nested
 * exceptions to confirm that the chain is the error's text followed by its source's. Other tests
 * check that copies share the wrapped cause and that StatusCode names and numbers map as listed. A
 * last table feeds lookup_failure gRPC statuses and libcurl-based HTTP exchange errors, expecting
 * Unseen, Unavailable or Final for each.
 */
#include "r42/sdk/error.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "r42/base/http.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk {
namespace {

using types::AccountIdError;

// Wraps a std::runtime_error into an exception_ptr to serve as an error's source; its text is the
// expected source text.
std::exception_ptr cause(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

// Builds the ledger's TransactionError from a code and a message, for the Transaction variant.
r42::sdk::transaction::TransactionError tx_error(r42::sdk::transaction::TransactionError::Code code,
                                                 std::string message) {
  r42::sdk::transaction::TransactionError e;
  e.set_code(code);
  e.set_message(std::move(message));
  return e;
}

// The texts of a raised error and its nested causes, outermost first.
std::vector<std::string> raised_chain(const R42Error& error) {
  std::vector<std::string> chain;
  std::exception_ptr current;
  // raise is expected to throw; catch(...) keeps whatever was thrown so the loop can unwind it.
  try {
    R42Error::raise(error);
  } catch (...) {
    current = std::current_exception();
  }
  // Each pass rethrows the current exception and records its text. rethrow_if_nested then throws
  // the nested exception, if there is one, and that becomes the next to unwind; otherwise current
  // stays null and the loop ends. Only std::exception is caught, so a nested exception of another
  // type would escape. An error whose source is "connection reset" gives its own text, then
  // "connection reset".
  while (current) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      chain.emplace_back(e.what());
      current = nullptr;
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        current = std::current_exception();
      }
    }
  }
  return chain;
}

TEST(R42Error, DisplayDebugAndSourceOfEveryVariant) {
  struct Case {
    // The error under test, built in place, with the kind, display text, compact debug form and
    // source text it must report.
    R42Error error;
    R42Error::Kind kind;
    std::string text;
    std::string debug;
    // Left empty for variants without a source, such as the Status built with no cause.
    std::optional<std::string> source;  // the text of the next error of the chain
  };
  // Kept apart because the Status display form and debug form both include this text.
  const std::string empty_status_text =
      "status: Internal, message: \"Missing response message.\", details: [], metadata: MetadataMap { headers: {} }";
  // Worked values from the table: HTTP 404 is called a client error and 503 a server error, and a
  // URL is appended only when one is given. A DecodeError lists its stack outermost first, as
  // "Signature.algorithm: OfflineToken.signature:". Metadata keeps repeated keys in order.
  const Case cases[] = {
      {R42Error(signing::SigningError::internal()), R42Error::Kind::Signing, "internal", "Signing(Internal)", {}},
      {R42Error(signing::SigningError::io(std::error_code(ENOENT, std::generic_category()))), R42Error::Kind::Signing,
       "io error: No such file or directory",
       "Signing(Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" }))",
       "No such file or directory"},
      {R42Error(signing::SigningError::key_rejected(signing::Rejection::InvalidEncoding)), R42Error::Kind::Signing,
       "InvalidEncoding", "Signing(KeyRejected(KeyRejected(\"InvalidEncoding\")))", "InvalidEncoding"},
      {R42Error(RpcStatus(StatusCode::Internal, "Missing response message.")), R42Error::Kind::Status,
       empty_status_text,
       "Status(Status { code: Internal, message: \"Missing response message.\", details: [], metadata: MetadataMap "
       "{ headers: {} }, source: None })",
       {}},
      {R42Error(RpcStatus(StatusCode::NotFound, "no \"such\"\naccount", std::string("\x01\xff", 2),
                          {{"x-trace", "a1"}, {"x-trace", "b2"}}, cause("connection reset"))),
       R42Error::Kind::Status,
       "status: NotFound, message: \"no \\\"such\\\"\\naccount\", details: [1, 255], metadata: MetadataMap { headers: "
       "{\"x-trace\": \"a1\", \"x-trace\": \"b2\"} }",
       "Status(Status { code: NotFound, message: \"no \\\"such\\\"\\naccount\", details: [1, 255], metadata: "
       "MetadataMap { headers: {\"x-trace\": \"a1\", \"x-trace\": \"b2\"} }, source: Some(\"connection reset\") })",
       "connection reset"},
      {R42Error(tx_error(r42::sdk::transaction::TransactionError::ACCOUNT_FROZEN, "acct frozen")),
       R42Error::Kind::Transaction, "AccountFrozen: acct frozen",
       "Transaction(TransactionError { code: AccountFrozen, message: \"acct frozen\" })", {}},
      {R42Error(AccountIdError(AccountIdError::Kind::InvalidLen)), R42Error::Kind::InvalidAccountId,
       "invalid length for raw ID byte slice", "InvalidAccountId(InvalidLen)", {}},
      {R42Error(TransportError(TransportError::Kind::Transport, cause("no native certs found"))),
       R42Error::Kind::Transport, "transport error",
       "Transport(TransportError { kind: Transport, source: Some(\"no native certs found\") })",
       "no native certs found"},
      {R42Error(TransportError(TransportError::Kind::InvalidUri)), R42Error::Kind::Transport, "invalid URI",
       "Transport(TransportError { kind: InvalidUri, source: None })", {}},
      {R42Error(HttpError::status(404, "http://127.0.0.1:9/accesstoken")), R42Error::Kind::Request,
       "HTTP status client error (404 Not Found) for url (http://127.0.0.1:9/accesstoken)",
       "Request(HttpError { kind: Status(404), url: Some(\"http://127.0.0.1:9/accesstoken\"), source: None })", {}},
      {R42Error(HttpError::status(503, std::nullopt)), R42Error::Kind::Request,
       "HTTP status server error (503 Service Unavailable)",
       "Request(HttpError { kind: Status(503), url: None, source: None })", {}},
      {R42Error(HttpError(HttpError::Kind::Request, "http://127.0.0.1:9/", cause("Connection refused"))),
       R42Error::Kind::Request, "error sending request for url (http://127.0.0.1:9/): Connection refused",
       "Request(HttpError { kind: Request, url: Some(\"http://127.0.0.1:9/\"), source: Some(\"Connection refused\") "
       "})",
       "Connection refused"},
      {R42Error(HttpError(HttpError::Kind::Decode, std::nullopt)), R42Error::Kind::Request,
       "error decoding response body", "Request(HttpError { kind: Decode, url: None, source: None })", {}},
      {R42Error(protos::EncodeError(10, 2)), R42Error::Kind::Encoding,
       "failed to encode Protobuf message; insufficient buffer capacity (required: 10, remaining: 2)",
       "Encoding(EncodeError { required: 10, remaining: 2 })", {}},
      {R42Error(protos::DecodeError("invalid wire type: LengthDelimited (expected Varint)",
                                    {{"Signature", "algorithm"}, {"OfflineToken", "signature"}})),
       R42Error::Kind::Decoding,
       "failed to decode Protobuf message: Signature.algorithm: OfflineToken.signature: invalid wire type: "
       "LengthDelimited (expected Varint)",
       "Decoding(DecodeError { description: \"invalid wire type: LengthDelimited (expected Varint)\", stack: "
       "[(\"Signature\", \"algorithm\"), (\"OfflineToken\", \"signature\")] })",
       {}},
      {R42Error(SystemTimeError(std::chrono::nanoseconds(1500))), R42Error::Kind::SysTime,
       "second time provided was later than self", "SysTime(SystemTimeError(1500ns))", {}},
      {R42Error::invalid_transaction(), R42Error::Kind::InvalidTransaction, "Invalid transaction",
       "InvalidTransaction", {}},
      {R42Error::no_signer(), R42Error::Kind::NoSigner, "Signer required", "NoSigner", {}},
      {R42Error(WsError(WsError::Kind::ConnectionClosed)), R42Error::Kind::WsError, "Connection closed normally",
       "WsError(ConnectionClosed)", {}},
      {R42Error(WsError(WsError::Kind::AlreadyClosed)), R42Error::Kind::WsError,
       "Trying to work with closed connection", "WsError(AlreadyClosed)", {}},
      {R42Error(WsError(WsError::Kind::Io, cause("broken pipe"))), R42Error::Kind::WsError, "IO error: broken pipe",
       "WsError(Io(\"broken pipe\"))", "broken pipe"},
      {R42Error(WsError(WsError::Kind::Protocol, cause("reset without closing handshake"))),
       R42Error::Kind::WsError, "WebSocket protocol error: reset without closing handshake",
       "WsError(Protocol(\"reset without closing handshake\"))", "reset without closing handshake"},
      {R42Error(WsError::http(404)), R42Error::Kind::WsError, "HTTP error: 404 Not Found", "WsError(Http(404))", {}},
      {R42Error(WsError(WsError::Kind::Utf8)), R42Error::Kind::WsError, "UTF-8 encoding error", "WsError(Utf8)", {}},
  };
  // Each case is checked for kind, text, compact debug form, source and raised chain in turn.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.debug().compact(), c.debug);
    std::optional<std::string> source;
    // source() is an exception_ptr that is null when there is no source; otherwise it is rethrown
    // here to read its text.
    if (auto s = c.error.source()) {
      try {
        std::rethrow_exception(s);
      } catch (const std::exception& e) {
        source = e.what();
      }
    }
    EXPECT_EQ(source, c.source);
    // Raised, the chain is the error's own text followed by its source's.
    std::vector<std::string> chain{c.text};
    if (c.source) chain.push_back(*c.source);
    EXPECT_EQ(raised_chain(c.error), chain);
  }
}

// The pretty form puts the cause on its own line, indented by four spaces and followed by a comma,
// while a variant without a cause stays a bare name.
TEST(R42Error, PrettyDebugPutsTheCauseOnItsOwnLine) {
  EXPECT_EQ(R42Error(AccountIdError(AccountIdError::Kind::InvalidLen)).debug().pretty(),
            "InvalidAccountId(\n    InvalidLen,\n)");
  EXPECT_EQ(R42Error::no_signer().debug().pretty(), "NoSigner");
}

// A copy shares the wrapped cause: b reads the same status code and metadata that a was built
// with.
TEST(R42Error, CopiesShareTheCause) {
  R42Error a(RpcStatus(StatusCode::NotFound, "gone", "", {{"k", "v"}}));
  R42Error b = a;
  ASSERT_NE(b.cause<RpcStatus>(), nullptr);
  EXPECT_EQ(b.cause<RpcStatus>()->code(), StatusCode::NotFound);
  EXPECT_EQ(b.cause<RpcStatus>()->metadata(), (Metadata{{"k", "v"}}));
  // cause<T> for a type other than the wrapped one returns nullptr instead of throwing.
  EXPECT_EQ(b.cause<signing::SigningError>(), nullptr);
  EXPECT_STREQ(a.what(), b.what());
}

TEST(StatusCode, NamesAndNumbers) {
  EXPECT_EQ(status_code_name(StatusCode::Ok), "Ok");
  EXPECT_EQ(status_code_name(StatusCode::FailedPrecondition), "FailedPrecondition");
  EXPECT_EQ(status_code_name(StatusCode::Unauthenticated), "Unauthenticated");
  // Numbers map to codes in gRPC's numbering, and 11 is OutOfRange; 17 and -1 are outside the
  // range and both give Unknown.
  EXPECT_EQ(status_code_from(11), StatusCode::OutOfRange);
  EXPECT_EQ(status_code_from(17), StatusCode::Unknown);
  EXPECT_EQ(status_code_from(-1), StatusCode::Unknown);
}

// Which failures of a lookup go again at once, which after a back-off, which never.
TEST(LookupFailure, TellsUnseenFromUnavailableFromFinal) {
  // Builds an HTTP transport failure from a libcurl code, its text, and whether the request was
  // unseen or refused, wrapped as an exchange error for the URL "u". lost is set after
  // construction, since the initializer list does not take it.
  auto exchange = [](int code, bool unseen, std::string text = "x", bool refused = false, bool lost = false) {
    base::http::Error error{base::http::Error::Kind::Transport, code, std::move(text), unseen, refused};
    error.lost = lost;
    return R42Error(HttpError::exchange(error, "u"));
  };
  // A query that went out and whose connection was then lost: not unseen, not refused, but lost.
  auto lost = [&](int code, std::string text) { return exchange(code, false, std::move(text), false, true); };
  // Used alone and as the opening of longer texts, to show that a lost flag decides the outcome,
  // not these words.
  const std::string died = "Connection died after the request went out, before any reply";
  // How gRPC words a query whose channel found no connection, with the connection's failure.
  auto unreached = [](const std::string& failure) {
    return R42Error(RpcStatus(StatusCode::Unavailable,
                              "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:4711: " + failure));
  };
  // Each case pairs a name reported on failure with an error and the class lookup_failure must
  // give.
  const struct {
    const char* name;
    R42Error error;
    // The table shows that code and text together decide the class: "GOAWAY received" is Unseen
    // under Unavailable, Final under Internal and Unavailable under Cancelled. RST_STREAM code 7
    // is Unseen only under Unavailable; any text glued after the code makes it Final. For REST,
    // refused requests that were unseen are Unseen, certificate and alert refusals are Final even
    // when unseen, and the lost flag alone makes a cut connection Unavailable. Among HTTP
    // statuses, only 429, 502, 503 and 504 are Unavailable.
    LookupFailure expected;
  } cases[] = {
      {"a stream above a GOAWAY's last id", R42Error(RpcStatus(StatusCode::Unavailable, "GOAWAY received")),
       LookupFailure::Unseen},
      {"REFUSED_STREAM", R42Error(RpcStatus(StatusCode::Unavailable, "Received RST_STREAM with error code 7")),
       LookupFailure::Unseen},
      {"another reset", R42Error(RpcStatus(StatusCode::Unavailable, "Received RST_STREAM with error code 2")),
       LookupFailure::Unavailable},
      // A front resets the streams in flight to a backend that went away: a lost connection.
      {"a reset with INTERNAL_ERROR", R42Error(RpcStatus(StatusCode::Internal, "Received RST_STREAM with error code 2")),
       LookupFailure::Unavailable},
      {"a reset with NO_ERROR", R42Error(RpcStatus(StatusCode::Internal, "Received RST_STREAM with error code 0")),
       LookupFailure::Unavailable},
      {"a reset with CANCEL", R42Error(RpcStatus(StatusCode::Cancelled, "Received RST_STREAM with error code 8")),
       LookupFailure::Unavailable},
      {"a reset with ENHANCE_YOUR_CALM",
       R42Error(RpcStatus(StatusCode::ResourceExhausted, "Received RST_STREAM with error code 11")),
       LookupFailure::Unavailable},
      {"a reset with INADEQUATE_SECURITY",
       R42Error(RpcStatus(StatusCode::PermissionDenied, "Received RST_STREAM with error code 12")),
       LookupFailure::Unavailable},
      {"REFUSED_STREAM's text with another code",
       R42Error(RpcStatus(StatusCode::Internal, "Received RST_STREAM with error code 7")), LookupFailure::Final},
      {"the reset text glued to more",
       R42Error(RpcStatus(StatusCode::Internal, "Received RST_STREAM with error code 2; busy")), LookupFailure::Final},
      {"the reset text without a code", R42Error(RpcStatus(StatusCode::Internal, "Received RST_STREAM with error code ")),
       LookupFailure::Final},
      {"the text glued to more", R42Error(RpcStatus(StatusCode::Unavailable, "GOAWAY received; busy")),
       LookupFailure::Unavailable},
      {"the server's UNAVAILABLE", R42Error(RpcStatus(StatusCode::Unavailable, "overloaded")),
       LookupFailure::Unavailable},
      {"a certificate that does not verify", unreached("Ssl handshake failed: SSL_ERROR_SSL: error:0A000086:SSL routines::certificate verify failed"),
       LookupFailure::Final},
      {"a certificate for another name", unreached("Peer name localhost is not in peer certificate"),
       LookupFailure::Final},
      {"a hand-shake refused with an alert",
       unreached("Ssl handshake failed: SSL_ERROR_SSL: error:0A00042E:SSL routines::tlsv1 alert protocol version"),
       LookupFailure::Final},
      {"a TLS peer without HTTP/2", unreached("Cannot check peer: missing selected ALPN property."),
       LookupFailure::Final},
      {"a hand-shake cut short",
       unreached("Ssl handshake failed: SSL_ERROR_SSL: error:0A000126:SSL routines::unexpected eof while reading"),
       LookupFailure::Unavailable},
      {"a hand-shake without an answer", unreached("Handshake read failed"), LookupFailure::Unavailable},
      {"a connection refused", unreached("Failed to connect to remote host: Connection refused"),
       LookupFailure::Unavailable},
      {"a connect time-out", unreached("tcp handshaker shutdown"), LookupFailure::Unavailable},
      {"the certificate's words in another code",
       R42Error(RpcStatus(StatusCode::Internal, "Ssl handshake failed: SSL_ERROR_SSL: certificate verify failed")),
       LookupFailure::Final},
      {"the GOAWAY text with another code", R42Error(RpcStatus(StatusCode::Internal, "GOAWAY received")),
       LookupFailure::Final},
      {"cancelled by a server shutting down", R42Error(RpcStatus(StatusCode::Cancelled, "CANCELLED")),
       LookupFailure::Unavailable},
      {"the GOAWAY text cancelled", R42Error(RpcStatus(StatusCode::Cancelled, "GOAWAY received")),
       LookupFailure::Unavailable},
      {"not found", R42Error(RpcStatus(StatusCode::NotFound, "no such account")), LookupFailure::Final},
      {"REST, refused by the server", exchange(CURLE_HTTP2_STREAM, true, "x", true), LookupFailure::Unseen},
      {"REST, above a GOAWAY", exchange(CURLE_HTTP2, true, "x", true), LookupFailure::Unseen},
      // Never reached the server: it backs off rather than meeting the same wall at once.
      {"REST, connect time-out", exchange(CURLE_OPERATION_TIMEDOUT, true), LookupFailure::Unavailable},
      {"REST, connection refused", exchange(CURLE_COULDNT_CONNECT, true), LookupFailure::Unavailable},
      {"REST, TLS hand-shake reset", exchange(CURLE_SSL_CONNECT_ERROR, true, "Recv failure: Connection reset by peer"),
       LookupFailure::Unavailable},
      {"REST, TLS hand-shake closed",
       exchange(CURLE_SSL_CONNECT_ERROR, true, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to h:1 "),
       LookupFailure::Unavailable},
      {"REST, no TLS spoken",
       exchange(CURLE_SSL_CONNECT_ERROR, true, "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number"),
       LookupFailure::Unavailable},
      {"REST, TLS hand-shake time-out", exchange(CURLE_OPERATION_TIMEDOUT, true, "SSL connection timeout"),
       LookupFailure::Unavailable},
      {"REST, the peer's internal_error alert",
       exchange(CURLE_SSL_CONNECT_ERROR, true, "OpenSSL/3.0.19: error:0A000438:SSL routines::tlsv1 alert internal error"),
       LookupFailure::Unavailable},
      // The server does the same to every sending: it fails at once.
      {"REST, certificate not trusted",
       exchange(CURLE_PEER_FAILED_VERIFICATION, true, "SSL certificate problem: unable to get local issuer certificate"),
       LookupFailure::Final},
      {"REST, certificate for another name",
       exchange(CURLE_PEER_FAILED_VERIFICATION, true,
                "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"),
       LookupFailure::Final},
      {"REST, roots unreadable", exchange(CURLE_SSL_CACERT_BADFILE, true), LookupFailure::Final},
      {"REST, hand-shake refused",
       exchange(CURLE_SSL_CONNECT_ERROR, true,
                "OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure"),
       LookupFailure::Final},
      {"REST, protocol version refused",
       exchange(CURLE_SSL_CONNECT_ERROR, true, "OpenSSL/3.0.19: error:0A00042E:SSL routines::tlsv1 alert protocol version"),
       LookupFailure::Final},
      {"REST, client certificate required after the hand-shake",
       lost(CURLE_RECV_ERROR,
            died + " (OpenSSL SSL_read: OpenSSL/3.0.19: error:0A00045C:SSL routines::tlsv13 alert certificate "
                   "required, errno 0)"),
       LookupFailure::Final},
      {"REST, an alert's text from another code",
       exchange(CURLE_COULDNT_CONNECT, true, "error:0A000410:SSL routines::sslv3 alert handshake failure"),
       LookupFailure::Unavailable},
      {"REST, no such host", exchange(CURLE_COULDNT_RESOLVE_HOST, true), LookupFailure::Unavailable},
      {"REST, an HTTP/2 stream that never went out", exchange(CURLE_HTTP2_STREAM, true), LookupFailure::Unavailable},
      // A query whose connection was lost after it went out, before its reply or while it came,
      // as the HTTP layer tells (libcurl's words for it vary): it goes again after a back-off.
      {"REST, lost before any reply", lost(CURLE_RECV_ERROR, died + " (Recv failure: Connection reset by peer)"),
       LookupFailure::Unavailable},
      {"REST, lost under the reply's body",
       lost(CURLE_PARTIAL_FILE, "transfer closed with 5042 bytes remaining to read"), LookupFailure::Unavailable},
      {"REST, lost under an HTTP/2 reply begun",
       lost(CURLE_PARTIAL_FILE, "HTTP/2 stream 5 was not closed cleanly before end of the underlying stream"),
       LookupFailure::Unavailable},
      {"REST, lost as a TLS write failed",
       lost(CURLE_SEND_ERROR, "SSL_write() error: error:0A00007F:SSL routines::bad write retry"),
       LookupFailure::Unavailable},
      {"REST, lost as a TLS read failed", lost(CURLE_RECV_ERROR, "OpenSSL SSL_read: SSL_ERROR_SYSCALL, errno 0"),
       LookupFailure::Unavailable},
      {"REST, lost as its HTTP/2 stream broke", lost(CURLE_HTTP2_STREAM, "x"), LookupFailure::Unavailable},
      // The same words where the layer does not call the connection lost decide nothing.
      {"REST, a dead connection's words", exchange(CURLE_RECV_ERROR, false, died), LookupFailure::Final},
      {"REST, a cut's words", exchange(CURLE_PARTIAL_FILE, false, "transfer closed with 5042 bytes remaining to read"),
       LookupFailure::Final},
      {"REST, a send failure's words", exchange(CURLE_SEND_ERROR, false, "Send failure: Broken pipe"),
       LookupFailure::Final},
      {"REST, a write whose reply was cut",
       R42Error(HttpError::exchange(
           base::http::Error{base::http::Error::Kind::OutcomeUnknown, CURLE_PARTIAL_FILE,
                             base::http::outcome_unknown("transfer closed with 5042 bytes remaining to read")},
           "u")),
       LookupFailure::Final},
      {"REST, the text from another code", exchange(CURLE_COULDNT_CONNECT, false, died), LookupFailure::Final},
      {"REST, time-out", exchange(CURLE_OPERATION_TIMEDOUT, false), LookupFailure::Final},
      {"REST, 429", R42Error(HttpError::status(429, "u")), LookupFailure::Unavailable},
      {"REST, 502", R42Error(HttpError::status(502, "u")), LookupFailure::Unavailable},
      {"REST, 503", R42Error(HttpError::status(503, "u")), LookupFailure::Unavailable},
      {"REST, 504", R42Error(HttpError::status(504, "u")), LookupFailure::Unavailable},
      {"REST, 500", R42Error(HttpError::status(500, "u")), LookupFailure::Final},
      {"REST, 501", R42Error(HttpError::status(501, "u")), LookupFailure::Final},
      {"REST, 400", R42Error(HttpError::status(400, "u")), LookupFailure::Final},
      {"REST, 404", R42Error(HttpError::status(404, "u")), LookupFailure::Final},
      {"no signer", R42Error::no_signer(), LookupFailure::Final},
  };
  // The name is streamed into the message, so a mismatch reports which case failed, while the loop
  // still checks every later case.
  for (const auto& c : cases) EXPECT_EQ(lookup_failure(c.error), c.expected) << c.name;
}

}  // namespace
}  // namespace r42::sdk
