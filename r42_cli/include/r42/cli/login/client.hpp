// What the two log-in commands share: their HTTPS client, the debug form of a reply, the
// polling loop of a device log-in and the reading of its replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/base/http.hpp"

namespace r42::cli::login {

using Reply = base::http::Response;

// The secrets of one log-in (a password, a client secret, an API key). Every text of a peer
// that the log-in shows, in its output or in an error, is redacted of them.
using Secrets = std::vector<std::string_view>;

// A peer's text as a log-in shows it: its secrets redacted (base::http::redact), then its
// control, bidi and invisible format characters escaped (base::debug::escape_controls).
std::string shown(std::string_view text, const Secrets& secrets);

// The HTTP client of one log-in: https only (any other scheme fails when the request is
// made, before anything is sent), HTTP/1.1, no redirects, servers verified against the
// system's root certificates. One client serves every request of a run, so the connection is
// reused.
class Client {
 public:
  // Throws R42Error "transport error" (caused by "no native certs found") when the system has
  // no root certificate.
  Client();

  // POSTs `body` to `url` with the header lines `headers`, in that order. `secrets` never
  // appear in an error text. Throws HttpError when no reply arrives.
  Reply post(const std::string& url, const std::vector<const char*>& headers, std::string_view body,
             const Secrets& secrets) const;

 private:
  base::http::Client http_;
};

bool successful(const Reply& reply);

// Response { status: 400, version: HTTP/1.1, headers: {"content-type": "application/json"} }:
// names in lower case, cookies and authorisation values as "<redacted>", `secrets` redacted
// from the other names and values; the body is left out.
base::debug::Node reply_debug(const Reply& reply, const Secrets& secrets);

// Each "%" with two hex digits after it (either case) as that byte; everything else, "+" and a
// "%" without two hex digits included, as it stands.
std::string percent_decode(std::string_view text);

// "400 Bad Request"
std::string status_text(long status);

// The steady clock and the wait of a polling loop; tests hand in their own.
struct Timer {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;

  static Timer real();
};

// A count of seconds from a reply as a duration of the clock; counts beyond the clock's range
// are its longest duration.
std::chrono::steady_clock::duration seconds(std::uint64_t count);

// What an unsuccessful poll reply asks for (a JSON object whose member `error` names it):
// "authorization_pending" and any reply it does not name keep polling, "slow_down" adds five
// seconds to the interval, "access_denied" and "expired_token" end the polling at once.
enum class PollNext { Wait, SlowDown, Stop };
PollNext next_after(const Reply& reply);

// Sends polls until one succeeds, the server refuses for good, or a reply arrives more than
// `expires_in` after `start`; returns that last reply. The first poll goes at once; after each
// other unsuccessful reply the loop waits `interval` (the deadline reached exactly still
// waits and polls again), but never past the deadline: a wait cut short there is followed by
// one last poll.
Reply poll(const std::function<Reply()>& send, std::chrono::steady_clock::time_point start,
           std::chrono::steady_clock::duration interval, std::chrono::steady_clock::duration expires_in,
           const Timer& timer);

}  // namespace r42::cli::login
