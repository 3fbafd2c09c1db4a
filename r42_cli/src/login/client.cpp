#include "r42/cli/login/client.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "r42/base/hex.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/root_certs.hpp"

namespace r42::cli::login {

namespace {

using base::debug::Node;
using Duration = std::chrono::steady_clock::duration;

// The request layer's bounds: the log-in sets none of its own.
constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(30);
constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(120);
// Replies of a token service are small; anything far larger is not one.
constexpr std::size_t kMaxReply = std::size_t{1} << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Header values that may carry a credential, by the name in lower case. Blanks around the name
// (a server may put some before the colon) do not make it another name.
bool secret_header(std::string_view name) {
  name = base::http::trim_blanks(name);
  return name == "set-cookie" || name == "cookie" || name.find("authorization") != std::string_view::npos ||
         name.find("token") != std::string_view::npos || name.find("secret") != std::string_view::npos ||
         name.find("api-key") != std::string_view::npos;
}

Duration add(Duration a, Duration b) { return a > Duration::max() - b ? Duration::max() : a + b; }

}  // namespace

std::string shown(std::string_view text, const Secrets& secrets) {
  return base::debug::escape_controls(base::http::redact(std::string(text), secrets));
}

Client::Client() { sdk::RootCerts::system(); }

Reply Client::post(const std::string& url, const std::vector<const char*>& headers, std::string_view body,
                   const Secrets& secrets) const {
  base::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.body = body;
  request.connect_timeout = kConnectTimeout;
  request.timeout = kReplyTimeout;
  request.max_reply = kMaxReply;
  request.protocols = "https";
  request.http1_only = true;
  request.follow_redirects = false;
  request.secrets = secrets;
  auto reply = http_.perform(request);
  if (!reply) sdk::HttpError::raise(sdk::HttpError::exchange(reply.error(), url));
  return std::move(*reply);
}

bool successful(const Reply& reply) { return reply.status >= 200 && reply.status <= 299; }

Node reply_debug(const Reply& reply, const Secrets& secrets) {
  std::vector<std::pair<Node, Node>> headers;
  for (const auto& [name, value] : reply.headers) {
    bool hide = secret_header(lower(name));
    // Redacted before they are quoted, so that a secret is found as the peer sent it.
    headers.emplace_back(Node::str(lower(base::http::redact(name, secrets))),
                         hide ? Node::redacted() : Node::str(base::http::redact(value, secrets)));
  }
  return Node::record("Response", {{"status", Node::number(static_cast<std::int64_t>(reply.status))},
                                   {"version", Node::atom(reply.version)},
                                   {"headers", Node::map(std::move(headers))}});
}

std::string percent_decode(std::string_view text) {
  using base::hex::digit_value;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit_value(text[i + 1]) >= 0 && digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(digit_value(text[i + 1]) * 16 + digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(sdk::http_reason_phrase(static_cast<int>(status)));
}

Timer Timer::real() {
  return Timer{[] { return std::chrono::steady_clock::now(); }, [](Duration d) { std::this_thread::sleep_for(d); }};
}

Duration seconds(std::uint64_t count) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count());
  if (count >= kMax) return Duration::max();
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(static_cast<std::int64_t>(count)));
}

PollNext next_after(const Reply& reply) {
  auto body = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return PollNext::Wait;
  auto error = body.find("error");
  if (error == body.end() || !error->is_string()) return PollNext::Wait;
  const auto& code = error->get_ref<const std::string&>();
  if (code == "slow_down") return PollNext::SlowDown;
  if (code == "access_denied" || code == "expired_token") return PollNext::Stop;
  return PollNext::Wait;
}

Reply poll(const std::function<Reply()>& send, std::chrono::steady_clock::time_point start, Duration interval,
           Duration expires_in, const Timer& timer) {
  // Set once a wait was cut short at the deadline: the poll after it is the last.
  bool at_deadline = false;
  for (;;) {
    Reply reply = send();
    if (successful(reply)) return reply;
    auto next = next_after(reply);
    if (next == PollNext::Stop) return reply;
    const Duration elapsed = timer.now() - start;
    if (at_deadline || elapsed > expires_in) return reply;
    if (next == PollNext::SlowDown) interval = add(interval, std::chrono::seconds(5));
    // The code is worth nothing after its expiry, so no wait outlasts it.
    const Duration left = elapsed > Duration::zero() ? expires_in - elapsed : expires_in;
    at_deadline = interval > left;
    timer.sleep(at_deadline ? left : interval);
  }
}

}  // namespace r42::cli::login
