// The authorised client of the directory service that the directory commands share.
#pragma once

#include "r42/sdk/directory_client.hpp"

namespace r42::cli {

class Context;

// The directory client of one command run, built in this order without any network traffic:
//   1. the channel of Context::channel ("server addr missing" before anything else is read);
//   2. "access.token" of the user configuration folder, read whole: a missing or unreadable
//      file, or one that is not UTF-8, ends the command with that error;
//   3. the text without Unicode white space at both ends;
//   4. "Bearer " and that text, which must be sendable as a gRPC header value: gRPC sends only
//      the bytes 0x20 to 0x7E there, so any other byte (a control character, a tab, non-ASCII
//      text) fails with "failed to parse metadata value";
//   5. a client whose every call carries that value as "authorization", replacing any.
sdk::DirectoryServiceClient directory_client(const Context& context);

}  // namespace r42::cli
