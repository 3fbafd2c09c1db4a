/*
 * Gives names and diagnostic forms to the signing library's errors. SigningError keeps a kind, the
 * one payload that kind uses (an OS error code, a Rejection or a text detail) and a message in
 * text_. debug renders it as a base::debug::Node, cause turns the payload into a standard
 * exception, and raise throws the error with that exception nested in it. EndorseError does the
 * same for endorsement checks and carries a ledger id only for InvalidEndorsement.
 */
#include "r42/signing/error.hpp"

#include <cerrno>
#include <system_error>

namespace r42::signing {

using base::debug::Node;

namespace {

// A short name for the kind of an operating-system error, for diagnostics.
std::string_view os_error_kind(int code) {
  // Codes that are unknown or specific to a platform fall to Uncategorized; EPERM and EACCES share
  // one name.
  switch (code) {
    case ENOENT: return "NotFound";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EXDEV: return "CrossesDevices";
    case EBUSY: return "ResourceBusy";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOMEM: return "OutOfMemory";
    // Where EWOULDBLOCK has the same value as EAGAIN, this case also catches EAGAIN.
    case EWOULDBLOCK: return "WouldBlock";
    case EPIPE: return "BrokenPipe";
    case ETIMEDOUT: return "TimedOut";
    case ENOSYS: return "Unsupported";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string_view rejection_name(Rejection r) {
  switch (r) {
    case Rejection::InvalidEncoding: return "InvalidEncoding";
    case Rejection::WrongAlgorithm: return "WrongAlgorithm";
    case Rejection::VersionNotSupported: return "VersionNotSupported";
    case Rejection::PublicKeyIsMissing: return "PublicKeyIsMissing";
    case Rejection::InvalidComponent: return "InvalidComponent";
    case Rejection::InconsistentComponents: return "InconsistentComponents";
    case Rejection::UnexpectedError: return "UnexpectedError";
  }
  // Reached only for a value outside the enumerators, for example one cast from an integer.
  return "UnexpectedError";
}

// Each name is a string literal, so data() yields a null-terminated string that outlives the
// exception.
const char* KeyRejected::what() const noexcept { return rejection_name(reason_).data(); }

Node KeyRejected::debug() const { return Node::tuple("KeyRejected", {Node::str(rejection_name(reason_))}); }

// The kind comes from os_error_kind and the message from error_code::message, so one code always
// gives the same record.
Node debug_os_error(std::error_code error) {
  return Node::record("Os", {{"code", Node::number(error.value())},
                             {"kind", Node::atom(std::string(os_error_kind(error.value())))},
                             {"message", Node::str(error.message())}});
}

// Only Internal and MalFormedSignature get their text here; every other kind starts with empty
// text, which the factories below fill in.
SigningError::SigningError(Kind kind) : kind_(kind) {
  switch (kind) {
    case Kind::Internal: text_ = "internal"; break;
    case Kind::MalFormedSignature: text_ = "malformed signature"; break;
    default: break;
  }
}

// The code itself is kept as well, for debug and for cause.
SigningError SigningError::io(std::error_code error) {
  SigningError e(Kind::Io);
  e.io_ = error;
  e.text_ = "io error: " + error.message();
  return e;
}

SigningError SigningError::key_rejected(Rejection reason) {
  SigningError e(Kind::KeyRejected);
  e.rejection_ = reason;
  e.text_ = std::string(rejection_name(reason));
  return e;
}

// The detail appears twice: with a prefix in the text, and bare in the debug form.
SigningError SigningError::key_invalid(std::string detail) {
  SigningError e(Kind::KeyInvalid);
  e.text_ = "key invalid: " + detail;
  e.detail_ = std::move(detail);
  return e;
}

Node SigningError::debug() const {
  switch (kind_) {
    case Kind::Internal: return Node::atom("Internal");
    case Kind::MalFormedSignature: return Node::atom("MalFormedSignature");
    case Kind::Io: return Node::tuple("Io", {debug_os_error(io_)});
    // The rejection's own debug form is nested as the only member of the outer tuple.
    case Kind::KeyRejected: return Node::tuple("KeyRejected", {KeyRejected(rejection_).debug()});
    case Kind::KeyInvalid: return Node::tuple("KeyInvalid", {Node::str(detail_)});
  }
  // Reached only for a kind outside the enumerators.
  return Node::atom("Internal");
}

// Only Io and KeyRejected carry an underlying exception; raise throws the other kinds bare.
std::exception_ptr SigningError::cause() const {
  switch (kind_) {
    case Kind::Io: return std::make_exception_ptr(std::system_error(io_));
    case Kind::KeyRejected: return std::make_exception_ptr(KeyRejected(rejection_));
    default: return nullptr;
  }
}

void SigningError::raise(SigningError error) {
  // std::throw_with_nested captures the exception currently being handled, so the cause is
  // rethrown first and the error is thrown from inside its catch block; a handler can then reach
  // the cause with std::rethrow_if_nested.
  if (auto cause = error.cause()) {
    try {
      std::rethrow_exception(cause);
    } catch (...) {
      std::throw_with_nested(std::move(error));
    }
  }
  throw std::move(error);
}

// The ledger id is quoted in the text and kept bare for debug.
EndorseError EndorseError::invalid_endorsement(std::string ledger_id) {
  std::string text = "endorsement of ledger " + base::debug::quote(ledger_id) +
                     " bears this signer's public key but does not verify over the contract's transactions";
  return EndorseError(Kind::InvalidEndorsement, std::move(ledger_id), std::move(text));
}

EndorseError EndorseError::undecodable() {
  return EndorseError(Kind::Undecodable, {}, "contract transactions do not decode as ledger transfers");
}

EndorseError EndorseError::not_canonical() {
  return EndorseError(Kind::NotCanonical, {}, "contract transactions are not in canonical form");
}

Node EndorseError::debug() const {
  switch (kind_) {
    case Kind::InvalidEndorsement: return Node::tuple("InvalidEndorsement", {Node::str(ledger_id_)});
    case Kind::Undecodable: return Node::atom("Undecodable");
    // NotCanonical and any value outside the enumerators share the final return.
    case Kind::NotCanonical: break;
  }
  return Node::atom("NotCanonical");
}

}  // namespace r42::signing
