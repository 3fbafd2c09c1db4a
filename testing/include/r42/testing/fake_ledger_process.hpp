// The standalone fake ledger (r42_fake_ledger) as a child process, for end-to-end tests whose
// program under test runs as a process of its own: started with the caller's arguments and a
// record file of its own, read back call by call, and stopped (standard input closed, then
// waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "r42/testing/scratch_dir.hpp"

namespace r42::testing {

// One call as the fake recorded it. Byte strings are lower-case hex text.
struct RecordedCall {
  std::string path;
  // Over HTTP: the request method and target; empty over gRPC.
  std::string http_method;
  std::string target;
  // The request metadata ordered by name (over HTTP: the headers as they came, names in lower
  // case); the values of "-bin" entries as hex text.
  std::vector<std::pair<std::string, std::string>> metadata;
  std::string request;
  // Signed methods: the request decoded and every envelope's signature checks out. Absent for
  // unsigned methods.
  std::optional<bool> signature_verified;
  // The payload of each request envelope.
  std::vector<std::string> payloads;
};

class FakeLedgerProcess {
 public:
  // Starts the fake with `args` (e.g. {"--script", file}) and waits for its port. Throws
  // std::runtime_error when it cannot be started or ends without printing a port.
  explicit FakeLedgerProcess(const std::vector<std::string>& args = {});
  // Stops the fake unless stop() did.
  ~FakeLedgerProcess();
  FakeLedgerProcess(const FakeLedgerProcess&) = delete;
  FakeLedgerProcess& operator=(const FakeLedgerProcess&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string address() const;

  // Every call recorded so far, in the order the requests arrived. A call is recorded before
  // its reply goes out; one whose line the fake is still writing is not there yet. Throws
  // std::runtime_error on a line that does not read.
  std::vector<RecordedCall> calls() const;

  // Restarts the fake (FakeLedger::restart, `away` after the stop began) and waits until it
  // serves again. Throws std::runtime_error when it does not serve again on its port.
  void restart(std::chrono::milliseconds away);
  // Sends one command line of r42_fake_ledger's (such as "outage 300 UNAVAILABLE") and waits
  // until it is in force. Throws std::runtime_error when the fake does not answer with its port.
  void command(const std::string& line);

  // Closes the fake's standard input and waits for it to end; returns its exit status (-1 when
  // a signal ended it). When it has not ended after 10 seconds it is killed.
  int stop();

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
};

}  // namespace r42::testing
