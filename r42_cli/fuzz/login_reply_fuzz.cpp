// Fuzzes the reading of the log-in servers' replies: the device authorisation and token replies
// of `auth` and `qel-auth`, the error replies of the polls, the percent-decoder of the
// verification address and the one-line form of an unsuccessful reply. The first byte picks
// the reader, the second the reply's status; the rest is the reply: header lines as received
// (through the request layer's own header parsing) up to an empty line, then the body (the
// whole rest is the body when there is no empty line). For every input:
// - a reader yields its reading or throws Error, nothing else; what it reads is consistent
//   (a poll body and a verification address that the next step can use);
// - the one-line form of a reply, alone and inside the refusal of `qel-auth`, is the same
//   whatever the values of the headers that carry credentials (cookies, authorisation, API
//   keys, tokens; continuation lines of such a header included): no such value shows;
// - percent-decoding never lengthens a text, leaves a text without "%" as it is, and undoes
//   the encoding of every byte as "%XX".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "r42/base/http.hpp"
#include "r42/base/utf8.hpp"
#include "r42/cli/commands/auth.hpp"
#include "r42/cli/commands/qel_auth.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/login/client.hpp"

namespace {

using r42::cli::Error;
using r42::cli::commands::Auth;
using r42::cli::commands::QelAuth;
namespace login = r42::cli::login;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "login_reply_fuzz: %s\n", what);
  std::abort();
}

constexpr long kStatuses[] = {200, 201, 204, 299, 100, 199, 300, 302, 400, 401, 403, 404, 429, 500, 503, 599, 0, 999};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// A header whose value may carry a credential, by its name as it stands before the colon.
bool credential(std::string_view name) {
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  auto n = lower(name);
  for (const char* known : {"authorization", "proxy-authorization", "cookie", "set-cookie", "x-korvane-idp-api-key",
                            "x-api-key", "x-auth-token", "x-client-secret"}) {
    if (n == known) return true;
  }
  return false;
}

// The header block split into lines, each with its line end.
std::vector<std::string_view> lines_of(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    auto end = head.find('\n');
    std::size_t take = end == std::string_view::npos ? head.size() : end + 1;
    lines.push_back(head.substr(0, take));
    head.remove_prefix(take);
  }
  return lines;
}

std::string line_end(std::string_view line) {
  std::string end;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    end.insert(end.begin(), line.back());
    line.remove_suffix(1);
  }
  return end;
}

// The header lines with the value of every credential header, and every continuation line
// that follows one, put in place of another.
std::vector<std::string> masked(const std::vector<std::string_view>& lines) {
  std::vector<std::string> out;
  bool in_credential = false;
  for (auto line : lines) {
    if (!line.empty() && blank(line.front())) {  // a folded line: more of the value before it
      out.push_back(in_credential ? " other" + line_end(line) : std::string(line));
      continue;
    }
    auto colon = line.find(':');
    in_credential = colon != std::string_view::npos && credential(line.substr(0, colon));
    out.push_back(in_credential ? std::string(line.substr(0, colon + 1)) + " other" + line_end(line) : std::string(line));
  }
  return out;
}

template <class Lines>
login::Reply reply_of(long status, const Lines& lines, std::string_view body) {
  login::Reply reply;
  reply.status = status;
  reply.version = "HTTP/1.1";
  for (const auto& line : lines) r42::base::http::add_header_line(reply.headers, line);
  reply.body = std::string(body);
  return reply;
}

// What a reader makes of a reply: its checked reading, or its error's text.
using Reader = std::string (*)(const login::Reply&);

std::string auth_device(const login::Reply& reply) {
  auto device = Auth::read_device_reply(reply, {});
  if (!device.login_line.starts_with("Log in at ") || !device.login_line.ends_with("\n")) {
    broken("the login line is not one line");
  }
  auto poll = nlohmann::json::parse(device.poll_body, nullptr, false);
  if (!poll.is_object() || poll.size() != 3) broken("the poll body is not the JSON object of the poll");
  for (auto count : {device.interval, device.expires_in}) {
    if (count && login::seconds(*count).count() < 0) broken("a count of seconds turns negative");
  }
  return device.login_line + device.poll_body;
}

std::string auth_tokens(const login::Reply& reply) {
  auto tokens = Auth::read_token_reply(reply, {});
  return tokens.access_token.value_or("-") + tokens.id_token.value_or("-");
}

std::string qel_device(const login::Reply& reply) {
  auto device = QelAuth::read_device_reply(reply, {});
  if (!r42::base::utf8::valid(device.verification_url)) broken("the verification address is not UTF-8");
  return device.verification_url + device.user_code + device.device_code;
}

std::string qel_token(const login::Reply& reply) { return QelAuth::read_token_reply(reply, {}); }

std::string poll_next(const login::Reply& reply) {
  return std::to_string(static_cast<int>(login::next_after(reply)));
}

constexpr Reader kReaders[] = {auth_device, auth_tokens, qel_device, qel_token, poll_next};

std::string outcome(Reader reader, const login::Reply& reply) {
  try {
    return "ok " + reader(reply);
  } catch (const Error& e) {
    return std::string("error ") + e.what();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login_reply_fuzz: %s\n", e.what());
    broken("an error other than Error");
  }
}

void percent_decoding(std::string_view text) {
  std::string decoded = login::percent_decode(text);
  if (decoded.size() > text.size()) broken("percent-decoding lengthened a text");
  if (text.find('%') == std::string_view::npos && decoded != text) broken("a text without % changed");
  static constexpr char kDigits[] = "0123456789abcdefABCDEF";
  std::string encoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Upper or lower case digits, as the byte's position has it.
    int upper = (i % 2) * 6;
    encoded += '%';
    encoded += kDigits[(c >> 4) < 10 ? (c >> 4) : (c >> 4) + upper];
    encoded += kDigits[(c & 15) < 10 ? (c & 15) : (c & 15) + upper];
  }
  if (login::percent_decode(encoded) != text) broken("percent-decoding does not undo the encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t kReaderCount = sizeof(kReaders) / sizeof(kReaders[0]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (data[0] % (kReaderCount + 1) == kReaderCount) {
    percent_decoding(rest);
    return 0;
  }
  Reader reader = kReaders[data[0] % (kReaderCount + 1)];
  long status = kStatuses[data[1] % (sizeof(kStatuses) / sizeof(kStatuses[0]))];

  std::string_view head, body = rest;
  if (auto end = rest.find("\r\n\r\n"); end != std::string_view::npos) {
    head = rest.substr(0, end + 2);
    body = rest.substr(end + 4);
  }
  auto lines = lines_of(head);
  auto reply = reply_of(status, lines, body);
  auto other = reply_of(status, masked(lines), body);

  if (login::reply_debug(reply, {}).compact() != login::reply_debug(other, {}).compact()) {
    broken("a credential header's value shows in the reply's one-line form");
  }
  if (outcome(reader, reply) != outcome(reader, other)) broken("a credential header's value shows in a refusal");
  return 0;
}
