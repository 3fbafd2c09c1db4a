// r42_fake_ledger: the fake ledger as a process of its own, for end-to-end tests and
// benchmarks. It prints its port on one line and serves until standard input closes or
// SIGTERM (or SIGINT) arrives.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/hex.hpp"
#include "stop_signals.hpp"

namespace {

namespace fs = std::filesystem;
namespace services = r42::protos::services;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using r42::testing::FakeLedger;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using std::chrono::milliseconds;

// Printed by --help and, after an exit-2 usage error, below the error text.
constexpr char kUsage[] = R"(usage: r42_fake_ledger [--http] [--script FILE] [--delay-ms N] [--tls-dir DIR]
                       [--refuse-bad-signatures] [--record FILE]

Serves r42.sdk.R42TxService, r42.sdk.R42QueryService and r42.directory.DirectoryService on
127.0.0.1 with a free port, prints the port on one line and runs until standard input closes
or SIGTERM arrives. A line "restart MS" on standard input restarts it: it stops serving (the
calls still running cancelled, every connection closed, the port closed), serves again on the
same port with the same script and record MS ms after the stop began, and prints the port again.
Two more lines set off faults of the account lookups (GetIndexedAccount and GetAccountInfo, when
the script names them), as a front before the ledger would meet them; each prints the port once
in force:
  "outage MS CODE"   every lookup that arrives within the next MS ms is answered CODE (a status
                     name: UNAVAILABLE, which the REST side answers 503; DEADLINE_EXCEEDED, 504)
                     at once
  "outage MS CODE next"
                     the same outage, its MS ms counted from the arrival of the next lookup (which
                     it answers too); another "outage" line drops one that has not begun
  "hold MS COUNT"    the next COUNT lookups that arrive wait MS ms before their reply instead of
                     their script's wait
  "hold MS at N ..." the same for the lookups that arrive N-th, ... (whole numbers from 1, rising,
                     counted from this line): "hold 3000 at 101 300"
                     A lookup that an outage answers does not count: a hold set while an outage
                     is on, or before one set for the next lookup has begun, meets the first
                     lookups that arrive after it. Another "hold" line drops what is left of one.
One more line makes the next run meet the fake as it started, and prints the port:
  "reset"            drops the outage and the hold set so far, and the calls of every RPC whose
                     "delay_ms" is a list take its waits from the first again
A line it does not take is answered "error" (and why, on standard error).

  --http                    serve the ledger's REST interface (HTTP/1.1) instead: a request under
                            /ledger/api/v1/ is the call of the RPC its route names, answered from
                            the same script (OK: 200 and the message; NOT_FOUND: 404; others
                            another 4xx or 5xx); a WebSocket upgrade under /ledger/ws/observe/
                            ("//metrics", "//transfers", ...) subscribes to the observation RPC:
                            its stream's messages go as binary messages, then a close

  --script FILE             the replies, as JSON (below)
  --delay-ms N              wait N ms before every reply whose script names no delay
  --tls-dir DIR             serve TLS: write a test CA to DIR/ca.pem (for SSL_CERT_FILE) and a
                            certificate for 127.0.0.1 and localhost issued by it
  --refuse-bad-signatures   answer UNAUTHENTICATED to signed calls whose signature fails
  --record FILE             append one JSON line per call to FILE (below)

The script is an object whose keys are RPC names ("GetIndexedAccount") or method paths
("/r42.sdk.R42QueryService/GetIndexedAccount"), and "default" for every RPC without an
entry (UNIMPLEMENTED otherwise). An entry holds (neither "file", "hex" nor "stream": no reply
message, only the status):
  "file" or "hex"   the reply message: a file (relative to the script's folder) or hex text
  "stream"          the messages of a stream: [{"file" or "hex", "delay_ms"}, ...]
  "code"            the final status: a name ("NOT_FOUND") or a number; OK by default
  "message"         the status message
  "delay_ms"        the wait before the reply; or a list of waits, which the calls of the RPC
                    take in turn (the first again after the last)
  "headers", "trailers"   initial and trailing metadata: {"name": "value", ...}
  "gzip"            true: compress the messages
The key "http" holds raw replies of the REST interface by request target, which answer any
request for that target: {"/ledger/api/v1/bank": {"status": 302, "hex": "...", "delay_ms": 0,
"headers": {"Location": "..."}}, ...}.

With --record, every call is written to FILE as soon as its request has arrived, before its
reply goes out, as one JSON object on a line of its own:
  "path"                the method path (over HTTP: the target when no RPC has that route)
  "method", "target"    over HTTP: the request method and target
  "peer"                the client's end of the connection: calls over one connection share it
  "metadata"            the request metadata, ordered by name: [["name", "value"], ...];
                        the values of "-bin" entries as hex text
  "request"             the request bytes as hex text
  "signature_verified"  signed methods: the request decodes and every envelope's signature
                        checks out; null for unsigned methods
  "payloads"            the payload bytes of each request envelope as hex text (one per
                        envelope of a batch; none for unsigned methods)
)";

// Marks bad input: in main it exits with code 2 and the usage text, and during serving a command
// line that throws it is answered "error".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Indexed by gRPC status code: index 5, "NOT_FOUND", is code 5; the 17 names cover codes 0 to 16.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",        "CANCELLED",         "UNKNOWN",          "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS",    "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",      "UNIMPLEMENTED",    "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

// Takes an integer from 0 to 16 or an exact upper-case name ("UNAVAILABLE" gives 14); anything
// else, such as 17, 2.0 or "not_found", throws UsageError.
grpc::StatusCode status_code(const Json& value) {
  if (value.is_number_integer()) {
    int code = value.get<int>();
    if (code >= 0 && code < static_cast<int>(kCodeNames.size())) {
      return static_cast<grpc::StatusCode>(code);
    }
  } else if (value.is_string()) {
    for (std::size_t i = 0; i < kCodeNames.size(); ++i) {
      if (kCodeNames[i] == value.get<std::string>()) return static_cast<grpc::StatusCode>(i);
    }
  }
  throw UsageError("no status code: " + value.dump());
}

// A file that cannot be opened leaves `in` failed, and that failure throws UsageError.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw UsageError("cannot read " + path.string());
  return text.str();
}

// Rethrows the hex error as UsageError so that load_script prefixes it with the script key.
std::string from_hex(const std::string& text) {
  try {
    return r42::testing::from_hex(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

// The bytes that "file" or "hex" of `entry` names.
std::string message_bytes(const Json& entry, const fs::path& base) {
  // "file" wins over "hex" when both are present and is resolved against the script's folder; when
  // neither is present, at() throws a JSON exception that load_script rewraps.
  if (entry.contains("file")) return read_file(base / entry.at("file").get<std::string>());
  return from_hex(entry.at("hex").get<std::string>());
}

// Rejects entries that are not objects and any key not in `known`, so a misspelled key fails at
// load time instead of being ignored.
void check_keys(const Json& entry, std::initializer_list<std::string_view> known) {
  if (!entry.is_object()) throw UsageError("not an object: " + entry.dump());
  for (const auto& item : entry.items()) {
    if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
      throw UsageError("unknown key: " + item.key());
    }
  }
}

// Every value must be a JSON string; get<std::string> throws for anything else, and load_script
// reports that error under the entry's key.
r42::testing::Metadata metadata(const Json& object) {
  r42::testing::Metadata out;
  for (const auto& item : object.items()) out.emplace_back(item.key(), item.value().get<std::string>());
  return out;
}

// "stream" wins over "file"/"hex"; an entry with none of them keeps the default Reply and sets
// only the status and the rest below.
Reply reply_of(const Json& entry, const fs::path& base, milliseconds default_delay) {
  check_keys(entry, {"file", "hex", "stream", "code", "message", "delay_ms", "headers", "trailers",
                     "gzip"});
  Reply reply;
  if (entry.contains("stream")) {
    std::vector<ReplyMessage> messages;
    for (const auto& item : entry.at("stream")) {
      check_keys(item, {"file", "hex", "delay_ms"});
      messages.emplace_back(message_bytes(item, base),
                            milliseconds(item.value("delay_ms", std::int64_t{0})));
    }
    reply = Reply::stream(std::move(messages));
  } else if (entry.contains("file") || entry.contains("hex")) {
    reply = Reply::ok(message_bytes(entry, base));
  }
  // Code 0 (OK) and an empty message when the entry names neither.
  reply.status = grpc::Status(status_code(entry.value("code", Json(0))),
                              entry.value("message", std::string()));
  // A missing "delay_ms" falls back to --delay-ms; a list leaves the delay at 0 here because Turns
  // sets a wait on each call.
  const Json delay = entry.value("delay_ms", Json(default_delay.count()));
  reply.delay = delay.is_array() ? milliseconds(0) : milliseconds(delay.get<std::int64_t>());
  reply.initial_metadata = metadata(entry.value("headers", Json::object()));
  reply.trailing_metadata = metadata(entry.value("trailers", Json::object()));
  reply.gzip = entry.value("gzip", false);
  return reply;
}

// Raw HTTP replies default to status 200, an empty body and no wait.
r42::testing::HttpReply http_reply_of(const Json& entry, const fs::path& base) {
  check_keys(entry, {"status", "file", "hex", "delay_ms", "headers"});
  r42::testing::HttpReply reply;
  reply.status = entry.value("status", 200);
  if (entry.contains("file") || entry.contains("hex")) reply.body = message_bytes(entry, base);
  reply.delay = milliseconds(entry.value("delay_ms", std::int64_t{0}));
  reply.headers = metadata(entry.value("headers", Json::object()));
  return reply;
}

// The calls of the RPCs whose "delay_ms" is a list: each waits the next of its RPC's waits.
// reset() has every list begin again with its first wait.
class Turns {
 public:
  // Returns a responder that gives each call the next wait in order: with waits [100, 0, 50],
  // calls 1 to 4 wait 100, 0, 50, 100.
  FakeLedger::Responder in_turn(Reply reply, const Json& delays) {
    std::vector<milliseconds> waits;
    for (const auto& delay : delays) waits.emplace_back(delay.get<std::int64_t>());
    if (waits.empty()) throw UsageError("delay_ms: an empty list");
    // The counter is shared by the responder and calls_ so that reset() can rewind it; it is
    // atomic because each call takes its turn with fetch_add.
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    calls_.push_back(calls);
    return [reply = std::move(reply), waits = std::move(waits), calls](const r42::testing::LedgerCall&) {
      Reply out = reply;
      // fetch_add returns the count before this call, and the modulo wraps back to the first wait.
      out.delay = waits[calls->fetch_add(1) % waits.size()];
      return out;
    };
  }

  // Rewinds every counter to 0, so the next call of each RPC takes its first wait.
  void reset() {
    for (const auto& calls : calls_) calls->store(0);
  }

 private:
  std::vector<std::shared_ptr<std::atomic<std::size_t>>> calls_;
};

// The faults that the lines "outage" and "hold" set off, applied to the replies of the account
// lookups as their calls come.
class LookupFaults {
 public:
  using Clock = std::chrono::steady_clock;

  // An outage from now, or one that begins as the next lookup arrives (so that it meets at least
  // that one); either drops one that has not begun.
  void outage(milliseconds length, grpc::StatusCode code, bool from_next) {
    // The mutex guards all fault state, because apply and the command methods may run on different
    // threads.
    std::lock_guard lock(mu_);
    outage_code_ = code;
    // Any outage waiting for the next lookup is dropped. With from_next, an outage in force keeps
    // running until the next lookup, which starts the new one.
    outage_at_next_.reset();
    if (from_next) {
      outage_at_next_ = length;
    } else {
      // Ends at now plus the length; a length of 0 ends any outage in force at once.
      outage_end_ = Clock::now() + length;
    }
  }

  // Which lookups a hold meets, counted from 1 as they arrive: runs of them, each from its first
  // to its last, rising.
  struct Arrivals {
    // An inclusive range counted from 1: "hold MS 5" gives {1, 5}, and "at 101 300" gives {101,
    // 101} and {300, 300}.
    std::size_t first, last;
  };

  // The lookups that arrive as `arrivals` says, counted from now, wait `wait`; drops what is left
  // of an earlier hold. A lookup that an outage answers does not count, so that a hold set during
  // an outage meets the first lookups after it.
  void hold(milliseconds wait, const std::vector<Arrivals>& arrivals) {
    std::lock_guard lock(mu_);
    // One wait applies to every range in held_.
    hold_ = wait;
    held_.assign(arrivals.begin(), arrivals.end());
    // Arrivals are counted again from 0 for the new hold.
    arrived_ = 0;
  }

  // Drops the outage (in force or still to begin) and the hold.
  void reset() {
    std::lock_guard lock(mu_);
    // The epoch time point puts the end in the past. hold_ and arrived_ are left as they are, but
    // with held_ empty apply no longer uses them until the next hold resets them.
    outage_end_ = {};
    outage_at_next_.reset();
    held_.clear();
  }

  Reply apply(Reply reply) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    // A pending "next" outage begins at this arrival, so this lookup is the first one it answers.
    if (outage_at_next_) {
      outage_end_ = now + *outage_at_next_;
      outage_at_next_.reset();
    }
    // Returns before arrived_ is counted, so a lookup that an outage answers does not count toward
    // a hold.
    if (now < outage_end_) return Reply::error(outage_code_, "outage");
    // arrived_ counts only while ranges remain. With {101, 101}, {300, 300}, arrivals 1 to 100
    // pass, 101 is held and popped, 102 to 299 pass, and 300 is held, leaving held_ empty.
    if (!held_.empty() && ++arrived_ >= held_.front().first) {
      if (arrived_ == held_.front().last) held_.pop_front();
      // The hold's wait replaces the reply's scripted delay, or its turn from Turns.
      reply.delay = hold_;
    }
    return reply;
  }

 private:
  std::mutex mu_;
  Clock::time_point outage_end_{};
  grpc::StatusCode outage_code_ = grpc::StatusCode::UNAVAILABLE;
  std::optional<milliseconds> outage_at_next_;
  milliseconds hold_{0};
  std::deque<Arrivals> held_;  // the arrivals still to hold
  std::size_t arrived_ = 0;    // lookups arrived since the hold was set
};

// Only these two query methods pass through LookupFaults.
bool is_lookup(std::string_view path) {
  return path == services::query::GET_INDEXED_ACCOUNT.path || path == services::query::GET_ACCOUNT_INFO.path;
}

// A script key matches either a method's short name or its full path in the tx, query and
// directory tables, searched in that order; the first match wins.
std::optional<std::string_view> method_path(const std::string& key) {
  for (const auto& methods : {std::span<const services::Method>(services::TX_METHODS),
                              std::span<const services::Method>(services::QUERY_METHODS),
                              std::span<const services::Method>(services::DIRECTORY_METHODS)}) {
    for (const auto& method : methods) {
      if (key == method.name || key == method.path) return method.path;
    }
  }
  return std::nullopt;
}


// Appends one JSON line per call to a file, flushed at once: the line of a call is complete
// before its reply goes out, so whoever got the reply can read it.
class Recorder {
 public:
  // Append mode keeps the lines of earlier runs; a file that cannot be opened is a usage error.
  explicit Recorder(const fs::path& file) : out_(file, std::ios::binary | std::ios::app) {
    if (!out_) throw UsageError("cannot open " + file.string());
  }

  void write(const r42::testing::LedgerCall& call) {
    OrderedJson metadata = OrderedJson::array();
    for (const auto& [name, value] : call.metadata) {
      // Values of "-bin" metadata are binary and are written as hex; others are written as given.
      metadata.push_back({name, name.ends_with("-bin") ? r42::testing::to_hex(value) : value});
    }
    OrderedJson payloads = OrderedJson::array();
    // One hex payload per received envelope, so an unsigned call gives an empty array.
    for (const auto& received : call.envelopes) payloads.push_back(r42::testing::to_hex(received.envelope.payload()));
    OrderedJson line = {
        {"path", call.path},
        {"method", call.http_method},
        {"target", call.target},
        {"peer", call.peer},
        {"metadata", std::move(metadata)},
        {"request", r42::testing::to_hex(call.request)},
        {"signature_verified",
         call.signature_verified ? OrderedJson(*call.signature_verified) : OrderedJson(nullptr)},
        {"payloads", std::move(payloads)},
    };
    // A metadata value that is no UTF-8 must not cost the record its line.
    std::string text = line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    // Only the write is locked; the line is formatted first, so concurrent calls never interleave
    // their lines.
    std::lock_guard lock(mu_);
    // Flushing each line makes it readable before the call's reply goes out.
    out_ << text << '\n' << std::flush;
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

void load_script(FakeLedger& ledger, const fs::path& file, milliseconds default_delay,
                 const std::shared_ptr<LookupFaults>& faults, Turns& turns) {
  Json script;
  try {
    script = Json::parse(read_file(file));
  } catch (const Json::exception& e) {
    throw UsageError(file.string() + ": " + e.what());
  }
  if (!script.is_object()) throw UsageError(file.string() + ": not a JSON object");
  const fs::path base = file.parent_path();
  for (const auto& item : script.items()) {
    try {
      if (item.key() == "http") {
        // Each request target under "http" becomes a raw HTTP reply.
        for (const auto& raw : item.value().items()) ledger.on_http(raw.key(), http_reply_of(raw.value(), base));
        continue;
      }
      Reply reply = reply_of(item.value(), base, default_delay);
      // The delay is read again because reply_of set a list to 0.
      const Json delays = item.value().value("delay_ms", Json());
      if (item.key() == "default") {
        // "default" has no single RPC whose calls could take the turns, so a list is refused.
        if (delays.is_array()) throw UsageError("delay_ms: a list only for a named RPC");
        ledger.set_default(std::move(reply));
      } else if (auto path = method_path(item.key())) {
        // A list of waits gets a Turns responder; otherwise every call gets a copy of the same
        // reply.
        FakeLedger::Responder responder =
            delays.is_array() ? turns.in_turn(std::move(reply), delays)
                              : [reply = std::move(reply)](const r42::testing::LedgerCall&) { return reply; };
        // Lookups are wrapped so that the faults act on the reply already chosen: an outage
        // replaces it, and a hold changes its delay.
        if (is_lookup(*path)) {
          responder = [faults, inner = std::move(responder)](const r42::testing::LedgerCall& call) {
            return faults->apply(inner(call));
          };
        }
        ledger.on(*path, std::move(responder));
      } else {
        // A key that is neither "http", "default" nor a known method name or path is refused.
        throw UsageError("no such RPC");
      }
    } catch (const Json::exception& e) {
      // Both kinds of error are rethrown with the script key in front, as in "GetIndexedAccount:
      // unknown key: dely_ms".
      throw UsageError(item.key() + ": " + e.what());
    } catch (const UsageError& e) {
      throw UsageError(item.key() + ": " + e.what());
    }
  }
}

// A whole number, not negative.
std::optional<long long> whole_number(const std::string& text) {
  // If stoll throws, `used` stays 0 and n stays -1, so trailing characters, overflow and negative
  // numbers all give nullopt: "12ms" stops after 2 of 4 characters.
  std::size_t used = 0;
  long long n = -1;
  try {
    n = std::stoll(text, &used);
  } catch (const std::exception&) {
  }
  if (used != text.size() || n < 0) return std::nullopt;
  return n;
}

std::optional<milliseconds> milliseconds_of(const std::string& text) {
  auto n = whole_number(text);
  return n ? std::optional(milliseconds(*n)) : std::nullopt;
}

// Carries out one command line (see the usage text); throws UsageError for a line it does not
// take.
void command(std::string_view line, FakeLedger& ledger, LookupFaults& faults, Turns& turns) {
  // Words are split on whitespace, so extra spaces between them do not matter.
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) throw UsageError("not a command: an empty line");
  // The second word is read as milliseconds for every command; when it is not a valid number,
  // every branch that needs it fails and the line falls through to "not a command".
  const auto ms = words.size() > 1 ? milliseconds_of(words[1]) : std::nullopt;
  // "reset" takes no arguments.
  if (words.size() == 1 && words[0] == "reset") {
    faults.reset();
    turns.reset();
  } else if (words.size() == 2 && words[0] == "restart" && ms) {
    ledger.restart(*ms);
  } else if (words[0] == "outage" && ms && (words.size() == 3 || (words.size() == 4 && words[3] == "next"))) {
    // A fourth word "next" starts the outage at the next lookup. The code must be a status name,
    // because the text "14" is a JSON string, not a number, and status_code refuses it.
    faults.outage(*ms, status_code(Json(words[2])), words.size() == 4);
  } else if (words[0] == "hold" && ms && words.size() == 3 && whole_number(words[2])) {
    // "hold MS 0" sets an empty list, which drops any hold still running.
    const auto count = static_cast<std::size_t>(*whole_number(words[2]));
    faults.hold(*ms, count == 0 ? std::vector<LookupFaults::Arrivals>{}
                                : std::vector<LookupFaults::Arrivals>{{1, count}});
  } else if (words[0] == "hold" && ms && words.size() > 3 && words[2] == "at") {
    std::vector<LookupFaults::Arrivals> arrivals;
    for (std::size_t i = 3; i < words.size(); ++i) {
      const auto n = whole_number(words[i]);
      // Each number must be at least 1 and above the one before it: "at 101 300" passes, while "at
      // 0" or "at 5 5" throws.
      if (!n || *n == 0 || (!arrivals.empty() && static_cast<std::size_t>(*n) <= arrivals.back().last)) {
        throw UsageError("hold: not rising numbers of lookups from 1: " + std::string(line));
      }
      // Each number becomes a range of one arrival.
      arrivals.push_back({static_cast<std::size_t>(*n), static_cast<std::size_t>(*n)});
    }
    faults.hold(*ms, arrivals);
  } else {
    throw UsageError("not a command: " + std::string(line));
  }
}

// Defaults hold when a flag is absent: gRPC, no script, no delay, no TLS, no refusal, no record.
struct Options {
  bool http = false;
  std::optional<fs::path> script;
  milliseconds delay{0};
  std::optional<fs::path> tls_dir;
  bool refuse_bad_signatures = false;
  std::optional<fs::path> record;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument as the flag's value; a flag given last throws "needs a value".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--http") {
      options.http = true;
    } else if (arg == "--script") {
      options.script = value();
    } else if (arg == "--delay-ms") {
      std::string text = value();
      auto ms = milliseconds_of(text);
      if (!ms) throw UsageError("--delay-ms: not a number: " + text);
      options.delay = *ms;
    } else if (arg == "--tls-dir") {
      options.tls_dir = value();
    } else if (arg == "--refuse-bad-signatures") {
      options.refuse_bad_signatures = true;
    } else if (arg == "--record") {
      options.record = value();
    } else if (arg == "--help" || arg == "-h") {
      // --help prints the usage and exits 0 at once, without reading the rest of the arguments.
      std::cout << kUsage;
      std::exit(0);
    } else {
      throw UsageError("unknown argument: " + std::string(arg));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // A negative descriptor means the stop signals could not be taken; the tool exits 1 before
  // serving anything.
  int signal_fd = r42::testing::tools::take_stop_signals();
  if (signal_fd < 0) {
    std::perror("r42_fake_ledger: signalfd");
    return 1;
  }

  try {
    Options options = parse(argc, argv);
    std::optional<Recorder> recorder;
    // The recorder is opened before the ledger exists, so a bad path fails before any port is
    // served.
    if (options.record) recorder.emplace(*options.record);

    // Declared after the recorder, so that it stops serving before the recorder goes.
    std::optional<FakeLedger> ledger;
    auto interface = options.http ? FakeLedger::Interface::Http : FakeLedger::Interface::Grpc;
    if (options.tls_dir) {
      // The directory must exist before the CA and certificate files are written into it.
      fs::create_directories(*options.tls_dir);
      ledger.emplace(interface, r42::testing::TlsIdentity::create_with_ca(*options.tls_dir));
    } else {
      ledger.emplace(interface);
    }

    // With --delay-ms, RPCs without a script entry still answer UNIMPLEMENTED, only after the
    // delay; load_script runs afterwards, so a script "default" is set later.
    if (options.delay > milliseconds::zero()) {
      Reply fallback = Reply::error(grpc::StatusCode::UNIMPLEMENTED, "");
      fallback.delay = options.delay;
      ledger->set_default(std::move(fallback));
    }
    // Held through a shared_ptr because the lookup responders stored in the ledger keep their own
    // reference, while this local, declared after the ledger, is destroyed before it.
    auto faults = std::make_shared<LookupFaults>();
    Turns turns;
    if (options.script) load_script(*ledger, *options.script, options.delay, faults, turns);
    // Bad signatures are refused only with --refuse-bad-signatures.
    ledger->refuse_bad_signatures(options.refuse_bad_signatures);
    // Refused calls are recorded too: the record is written before any reply is made.
    if (recorder) ledger->on_received([&recorder](const r42::testing::LedgerCall& call) { recorder->write(call); });

    // The first line a client reads: the port, flushed by endl.
    std::cout << ledger->port() << std::endl;
    // Each line from standard input runs as a command until a stop signal arrives or the input
    // closes; a refused line prints "error" on standard output and its reason on standard error.
    r42::testing::tools::serve_until_stopped(signal_fd, [&ledger, &faults, &turns](std::string_view line) {
      try {
        command(line, *ledger, *faults, turns);
      } catch (const UsageError& e) {
        std::cerr << "r42_fake_ledger: " << e.what() << "\n";
        std::cout << "error" << std::endl;
        return;
      }
      // An accepted command prints the port again, the same port even after a restart.
      std::cout << ledger->port() << std::endl;
    });
    return 0;
  } catch (const UsageError& e) {
    // Usage errors exit 2 with the usage text; any other exception, caught below, exits 1.
    std::cerr << "r42_fake_ledger: " << e.what() << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "r42_fake_ledger: " << e.what() << "\n";
    return 1;
  }
}
