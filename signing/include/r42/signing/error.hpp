// The signing library's one error type. Every operation of the library that fails throws a
// SigningError; variants with a cause (Io, KeyRejected) are thrown with that cause nested
// (std::throw_with_nested), so the error report of the process shows it as a "Caused by" line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "r42/base/debug.hpp"

namespace r42::signing {

// Why a key document was refused. The names are the reason words that reach the user.
enum class Rejection : std::uint8_t {
  InvalidEncoding,         // not a well-formed document of the expected form
  WrongAlgorithm,          // a key of another algorithm or curve
  VersionNotSupported,     // a PKCS#8 version that the reader does not take
  PublicKeyIsMissing,      // the document lacks the public key that the reader requires
  InvalidComponent,        // a key value out of range
  InconsistentComponents,  // the embedded public key does not belong to the private key
  UnexpectedError,
};

std::string_view rejection_name(Rejection r);

// The refusal of a key document: the cause of SigningError::KeyRejected. Its text is the
// reason word alone.
class KeyRejected : public std::exception {
 public:
  explicit KeyRejected(Rejection reason) : reason_(reason) {}
  Rejection reason() const { return reason_; }
  const char* what() const noexcept override;
  // KeyRejected("InvalidEncoding")
  base::debug::Node debug() const;

 private:
  Rejection reason_;
};

class SigningError : public std::exception {
 public:
  enum class Kind : std::uint8_t { Internal, MalFormedSignature, Io, KeyRejected, KeyInvalid };

  static SigningError internal() { return SigningError(Kind::Internal); }
  static SigningError malformed_signature() { return SigningError(Kind::MalFormedSignature); }
  static SigningError io(std::error_code error);
  static SigningError key_rejected(Rejection reason);
  static SigningError key_invalid(std::string detail);

  Kind kind() const { return kind_; }
  // Io: the operating system's error.
  std::error_code io_error() const { return io_; }
  // KeyRejected: the reason word.
  Rejection rejection() const { return rejection_; }
  // KeyInvalid: the detail text.
  const std::string& detail() const { return detail_; }

  // The display text: "internal", "malformed signature", "io error: …", the reason word,
  // "key invalid: …".
  const char* what() const noexcept override { return text_.c_str(); }
  // The diagnostic form: Internal, Io(Os { … }), KeyRejected(KeyRejected("…")), KeyInvalid("…").
  base::debug::Node debug() const;
  // The cause (a std::system_error for Io, a KeyRejected for KeyRejected), or null.
  std::exception_ptr cause() const;

  // Throws `error`, nesting its cause when it has one.
  [[noreturn]] static void raise(SigningError error);

 private:
  explicit SigningError(Kind kind);

  Kind kind_;
  std::error_code io_;
  Rejection rejection_ = Rejection::UnexpectedError;
  std::string detail_;
  std::string text_;
};

// Why a signer refused to endorse a contract (Signer::endorse). A failure of the signing
// itself is a SigningError; these are refusals before anything is signed. Undecodable is
// thrown with the DecodeError that the transactions bytes gave nested as its cause.
class EndorseError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    // An endorsement bears this signer's public key but its signature does not verify over
    // the contract's transactions bytes.
    InvalidEndorsement,
    // The transactions bytes do not decode as a list of ledger transfers.
    Undecodable,
    // They decode, but re-encoding them does not give the same bytes.
    NotCanonical,
  };

  static EndorseError invalid_endorsement(std::string ledger_id);
  static EndorseError undecodable();
  static EndorseError not_canonical();

  Kind kind() const { return kind_; }
  // InvalidEndorsement: the ledger id of the offending endorsement.
  const std::string& ledger_id() const { return ledger_id_; }

  // "endorsement of ledger \"…\" bears this signer's public key but does not verify over the
  // contract's transactions", "contract transactions do not decode as ledger transfers",
  // "contract transactions are not in canonical form"
  const char* what() const noexcept override { return text_.c_str(); }
  // InvalidEndorsement("…"), Undecodable, NotCanonical
  base::debug::Node debug() const;

 private:
  EndorseError(Kind kind, std::string ledger_id, std::string text)
      : kind_(kind), ledger_id_(std::move(ledger_id)), text_(std::move(text)) {}

  Kind kind_;
  std::string ledger_id_;
  std::string text_;
};

// The diagnostic form of an operating-system error: Os { code: 2, kind: NotFound, message: "…" }.
base::debug::Node debug_os_error(std::error_code error);

}  // namespace r42::signing
