/*
 * Checks each SigningError factory's message text and compact debug form, then checks that raise
 * throws the error with its cause nested inside it. The nesting is read back by rethrowing, one
 * level deep.
 */
#include "r42/signing/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace r42::signing {
namespace {

TEST(SigningError, TextsAndDebugForms) {
  struct Case {
    SigningError error;
    std::string_view text, debug;
  };
  // The debug forms escape quotes and backslashes inside key_invalid's text, and print the io
  // error's errno (ENOENT is 2) beside its message.
  for (const auto& [error, text, debug] : {
           Case{SigningError::internal(), "internal", "Internal"},
           Case{SigningError::malformed_signature(), "malformed signature", "MalFormedSignature"},
           Case{SigningError::io(std::error_code(ENOENT, std::generic_category())), "io error: No such file or directory",
                "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"},
           Case{SigningError::key_rejected(Rejection::InvalidEncoding), "InvalidEncoding",
                "KeyRejected(KeyRejected(\"InvalidEncoding\"))"},
           Case{SigningError::key_rejected(Rejection::InconsistentComponents), "InconsistentComponents",
                "KeyRejected(KeyRejected(\"InconsistentComponents\"))"},
           Case{SigningError::key_invalid("bad \"key\" \\ here"), "key invalid: bad \"key\" \\ here",
                "KeyInvalid(\"bad \\\"key\\\" \\\\ here\")"},
       }) {
    EXPECT_EQ(error.what(), text);
    EXPECT_EQ(error.debug().compact(), debug);
  }
}

// The texts of a thrown error and its nested causes, outermost first.
std::vector<std::string> chain_of(const SigningError& error) {
  std::vector<std::string> chain;
  try {
    SigningError::raise(error);
  } catch (const SigningError& e) {
    chain.emplace_back(e.what());
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      chain.emplace_back(cause.what());
    }
  }
  return chain;
}

TEST(SigningError, RaiseNestsTheCause) {
  using V = std::vector<std::string>;
  EXPECT_EQ(chain_of(SigningError::io(std::error_code(EACCES, std::generic_category()))),
            (V{"io error: Permission denied", "Permission denied"}));
  // A rejection nests a cause with the same text as the outer error.
  EXPECT_EQ(chain_of(SigningError::key_rejected(Rejection::WrongAlgorithm)), (V{"WrongAlgorithm", "WrongAlgorithm"}));
  // internal and key_invalid carry no nested cause, unlike io and key_rejected.
  EXPECT_EQ(chain_of(SigningError::internal()), V{"internal"});
  EXPECT_EQ(chain_of(SigningError::key_invalid("x")), V{"key invalid: x"});
}

}  // namespace
}  // namespace r42::signing
