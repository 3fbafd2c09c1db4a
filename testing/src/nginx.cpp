/*
 * Runs nginx as a TLS reverse proxy in front of the fakes for tests. start() writes a
 * configuration into the object's directory, forks and execs nginx as a single process, and polls
 * until every chosen port accepts connections. The constructor calls start() again with fresh
 * ports when nginx reports an address in use, and stop() sends SIGTERM, then SIGKILL after a wait.
 * Tests switch outages on and off through a file that the lookup locations test on each request.
 * They read the access, error and debug logs back to count connections and refused streams.
 */
#include "r42/testing/nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// Handed to execve so that nginx inherits the test's environment.
extern char** environ;

namespace r42::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds the readiness polling in start(); the text of its timeout error says 10 s, so the two
// must change together.
constexpr auto kListenWait = std::chrono::seconds(10);
// How long stop() waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopWait = std::chrono::seconds(5);
// access_log() rereads the file until it holds enough entries or this much time has passed.
constexpr auto kLogWait = std::chrono::seconds(5);
// A port picked as free may be taken by someone else before nginx binds it; then nginx is
// started again with other ports.
constexpr int kAttempts = 5;

// Owns one descriptor and closes it on destruction; a negative value from a failed socket() is
// left alone, and copying is deleted so that no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Port 0 lets bind() choose; the port and address are put into network byte order.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// `count` distinct ports that were free on 127.0.0.1 a moment ago: bound to port 0 together,
// so that the system hands out different ones, and released again.
std::vector<int> free_ports(std::size_t count) {
  std::vector<std::unique_ptr<Fd>> sockets;
  std::vector<int> ports;
  for (std::size_t i = 0; i < count; ++i) {
    auto socket = std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (socket->get() < 0 || ::bind(socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket->get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // Earlier sockets are still closed by their Fd owners when this throws.
      throw std::runtime_error("no free port on 127.0.0.1");
    }
    // The order matters: start() takes ports[0] for gRPC, ports[1] for REST over HTTP/2 and
    // ports[2] for REST over HTTP/1.1.
    ports.push_back(ntohs(address.sin_port));
    sockets.push_back(std::move(socket));
  }
  return ports;
}

bool listens(int port) {
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(port);
  return socket.get() >= 0 && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A file that cannot be opened yields an empty text, so a log nginx has not written yet reads as
// empty.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string loopback_address(int port) { return "127.0.0.1:" + std::to_string(port); }

// The location of the lookups matched by `pattern` when an outage or a rate limit may hold them
// back or they go elsewhere, passing them on by `pass`; nothing otherwise (they go by
// `location /`).
std::string lookup_location(const NginxOptions& options, const fs::path& dir, const std::string& pattern,
                            const std::string& pass) {
  // Without an outage status, a rate limit or a separate lookup upstream, the lookups need no
  // location of their own.
  if (options.outage_status == 0 && options.limit_req_rate == 0 && options.lookup_upstream.empty()) return {};
  std::ostringstream location;
  location << "    location ~ " << pattern << " {\n";
  if (options.outage_status != 0) {
    // The -f test runs on each request, so outage() takes effect without reloading nginx.
    location << "      if (-f " << (dir / "outage").native() << ") { return " << options.outage_status << "; }\n";
  }
  if (options.limit_req_rate > 0) {
    location << "      limit_req zone=r42_lookups burst=" << options.limit_req_burst << " nodelay;\n";
  }
  // `pass` carries its own line ends and the indentation of its later lines; only its first line
  // is indented here.
  location << "      " << pass << "    }\n";
  return location.str();
}

// A zero port means that server is not configured; start() skips zero ports when it probes.
struct Ports {
  int grpc = 0;
  int rest_h2 = 0;
  int rest_h1 = 0;
};

std::string configuration(const NginxOptions& options, const fs::path& dir, const TlsIdentity& identity,
                          const Ports& ports) {
  // The pid, lock, log and temp paths below all lie in `dir`.
  const std::string d = dir.native();
  // For example, a proxy_read_timeout of 30 seconds gives "30s"; this value is used for both the
  // read and connect timeouts.
  const std::string timeout = std::to_string(options.proxy_read_timeout.count()) + "s";
  std::ostringstream conf;
  // daemon off and master_process off keep nginx in the forked child itself, so pid_ is the
  // process that serves and the one stop() signals and reaps. The log format's fields are in the
  // order parse_entry reads them, and debug.log is what refused_streams() scans.
  conf << "daemon off;\n"
          "master_process off;\n"
          "worker_processes 1;\n"
       << "pid " << d << "/nginx.pid;\n"
       << "lock_file " << d << "/nginx.lock;\n"
       << "error_log " << d << "/error.log notice;\n"
       << "events { worker_connections 8192; }\n"
          "http {\n"
          "  log_format r42 '$connection $server_port $status $msec $request_time \"$request\"';\n"
       << "  access_log " << d << "/access.log r42;\n"
       << (options.debug_log ? "  error_log " + d + "/error.log notice;\n  error_log " + d + "/debug.log debug;\n" : "")
       << "  client_body_temp_path " << d << "/client_body;\n"
       << "  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n"
       << "  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  client_max_body_size 0;\n"
       << "  keepalive_requests " << options.keepalive_requests << ";\n"
       << "  http2_max_concurrent_streams " << options.http2_max_concurrent_streams << ";\n"
       << "  ssl_certificate " << identity.cert_file.native() << ";\n"
       << "  ssl_certificate_key " << identity.key_file.native() << ";\n"
       << "  ssl_protocols TLSv1.2 TLSv1.3;\n";
  // Declared under the same condition under which lookup_location refers to the zone r42_lookups,
  // so the zone exists whenever it is used.
  if (options.limit_req_rate > 0) {
    conf << "  limit_req_zone $binary_remote_addr zone=r42_lookups:1m rate=" << options.limit_req_rate << "r/s;\n";
  }
  // One HTTP/2-over-TLS server passes every call to the gRPC upstream. The GetIndexedAccount and
  // GetAccountInfo methods get a regex location of their own when lookup_location produces one.
  if (!options.grpc_upstream.empty()) {
    conf << "  upstream r42_grpc { server " << options.grpc_upstream << "; keepalive 64; }\n"
         << "  server {\n"
            "    listen 127.0.0.1:"
         << ports.grpc
         << " ssl http2;\n"
            "    location / {\n"
            "      grpc_pass grpc://r42_grpc;\n"
            "      grpc_read_timeout "
         << timeout
         << ";\n"
            "    }\n"
         << lookup_location(options, dir, "^/r42\\.sdk\\.R42QueryService/Get(IndexedAccount|AccountInfo)$",
                            options.lookup_upstream.empty()
                                ? "grpc_pass grpc://r42_grpc;\n      grpc_read_timeout " + timeout + ";\n"
                                : "grpc_pass grpc://" + options.lookup_upstream + ";\n      grpc_connect_timeout " +
                                      timeout + ";\n      grpc_read_timeout " + timeout + ";\n")
         << "  }\n";
  }
  if (!options.http_upstream.empty()) {
    // Requests go to the upstream over kept-alive HTTP/1.1 connections; a WebSocket upgrade
    // takes a connection of its own, with the Upgrade and Connection headers passed on.
    conf << "  upstream r42_rest { server " << options.http_upstream << "; keepalive 64; }\n";
    // Built once and served by both REST servers below, so the two ports behave alike apart from
    // the protocol.
    std::ostringstream locations;
    locations << "    location / {\n"
                 "      proxy_pass http://r42_rest;\n"
                 "      proxy_http_version 1.1;\n"
                 "      proxy_set_header Connection \"\";\n"
                 "      proxy_read_timeout "
              << timeout
              << ";\n"
                 "    }\n"
                 "    location /ledger/ws/ {\n"
                 "      proxy_pass http://r42_rest;\n"
                 "      proxy_http_version 1.1;\n"
                 "      proxy_set_header Upgrade $http_upgrade;\n"
                 "      proxy_set_header Connection \"upgrade\";\n"
                 "      proxy_read_timeout "
              << timeout
              << ";\n"
                 "    }\n"
              << lookup_location(options, dir, "^/ledger/api/v1/(indexed-account|account-info)$",
                                 (options.lookup_upstream.empty()
                                      ? "proxy_pass http://r42_rest;\n"
                                      : "proxy_pass http://" + options.lookup_upstream +
                                            ";\n      proxy_connect_timeout " + timeout + ";\n") +
                                     "      proxy_http_version 1.1;\n"
                                     "      proxy_set_header Connection \"\";\n      proxy_read_timeout " +
                                     timeout + ";\n")
              << options.rest_locations;
    // The rest_h2 port offers HTTP/2 over TLS, while the rest_h1 port offers only HTTP/1.1 over
    // TLS.
    conf << "  server {\n    listen 127.0.0.1:" << ports.rest_h2 << " ssl http2;\n"
         << locations.str() << "  }\n"
         << "  server {\n    listen 127.0.0.1:" << ports.rest_h1 << " ssl;\n"
         << locations.str() << "  }\n";
  }
  conf << "}\n";
  return conf.str();
}

// Parses `<connection> <port> <status> <msec> <request_time> "<request>"`; false for a line that
// does not read.
bool parse_entry(const std::string& line, AccessLogEntry& entry) {
  // For example, `12 8443 200 12.345 0.004 "GET / HTTP/1.1"` gives connection "12", port 8443,
  // status 200 and request `GET / HTTP/1.1`. The request runs from the first quote up to the last
  // character, which must also be a quote.
  std::istringstream in(line);
  std::string port, status;
  if (!(in >> entry.connection >> port >> status >> entry.ended >> entry.took)) return false;
  auto open = line.find('"');
  // open + 1 >= size rejects a line whose only quote is its last character.
  if (open == std::string::npos || line.back() != '"' || open + 1 >= line.size()) return false;
  entry.request = line.substr(open + 1, line.size() - open - 2);
  // stoi throws on text that is not a number, which turns into false.
  try {
    entry.port = std::stoi(port);
    entry.status = std::stoi(status);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

// start() returns false only when a port was taken; any other failure throws out of the
// constructor at once.
Nginx::Nginx(const NginxOptions& options) {
  if (::access(kProgram, X_OK) != 0) {
    throw std::runtime_error(std::string(kProgram) + " is missing: install nginx-light (scripts/install-deps)");
  }
  if (options.grpc_upstream.empty() && options.http_upstream.empty()) {
    throw std::invalid_argument("nginx needs an upstream");
  }
  identity_ = TlsIdentity::create_with_ca(dir_.path());
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (start(options)) return;
  }
  throw std::runtime_error("nginx found no free ports in " + std::to_string(kAttempts) + " attempts");
}

Nginx::~Nginx() { stop(); }

bool Nginx::start(const NginxOptions& options) {
  // Three ports are drawn even when one upstream is absent; the unused ones stay zero in `chosen`.
  auto ports = free_ports(3);
  Ports chosen;
  if (!options.grpc_upstream.empty()) chosen.grpc = ports[0];
  if (!options.http_upstream.empty()) {
    chosen.rest_h2 = ports[1];
    chosen.rest_h1 = ports[2];
  }
  const fs::path conf = dir_ / "nginx.conf";
  const fs::path errors = dir_ / "error.log";
  // The configuration is rewritten on each attempt. The old error log is removed so that an
  // earlier attempt's "Address already in use" is not read again.
  std::ofstream(conf, std::ios::binary | std::ios::trunc) << configuration(options, dir_.path(), identity_, chosen);
  fs::remove(errors);

  // Everything the child needs is made before the fork: between fork and exec only
  // async-signal-safe calls are allowed in a process with threads.
  std::vector<std::string> argv_text{kProgram, "-p", dir_.path().native() + "/", "-c", conf.native(), "-e",
                                     errors.native()};
  // These pointers point into argv_text, which stays alive in the child until execve.
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string output = (dir_ / "output.log").native();
  // Taken before fork() so that the child can tell whether its parent has already gone.
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // nginx goes when the test goes, also when the test is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, the child has been reparented and no death
    // signal will come, so it exits instead of running on.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask survives exec, and nginx never clears it in its one-process mode: a parent
    // that blocks SIGTERM (r42_nginx does, to read it through a signalfd) would leave nginx deaf
    // to the stop below until the SIGKILL after kStopWait.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // stdin comes from /dev/null, while stdout and stderr are appended to output.log, which is
    // read on an early exit.
    int null = ::open("/dev/null", O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null < 0 || out < 0) ::_exit(127);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  pid_ = pid;

  const auto deadline = Clock::now() + kListenWait;
  for (;;) {
    int status = 0;
    // A child that has already ended has failed to start. Only a bind collision is worth a retry;
    // any other exit throws with both logs.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string log = error_log() + read_text(dir_ / "output.log");
      if (log.find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("nginx ended at its start (status " + std::to_string(status) + "): " + log);
    }
    // Ready only once every configured port accepts a connection.
    bool all = true;
    for (int port : {chosen.grpc, chosen.rest_h2, chosen.rest_h1}) {
      if (port != 0 && !listens(port)) all = false;
    }
    if (all) break;
    // stop() reaps the child before the throw, so no nginx stays behind.
    if (Clock::now() > deadline) {
      stop();
      throw std::runtime_error("nginx did not listen within 10 s: " + error_log());
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  // The ports are published only after nginx listens on them.
  grpc_port_ = chosen.grpc;
  rest_h2_port_ = chosen.rest_h2;
  rest_h1_port_ = chosen.rest_h1;
  return true;
}

void Nginx::stop() {
  // pid_ is -1 after a stop or an early exit, so a repeated stop() and the destructor do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + kStopWait;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    // After SIGKILL the blocking waitpid is retried on EINTR so that the child is always reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

std::string Nginx::grpc_address() const { return loopback_address(grpc_port_); }
std::string Nginx::rest_h2_address() const { return loopback_address(rest_h2_port_); }
std::string Nginx::rest_h1_address() const { return loopback_address(rest_h1_port_); }

std::string Nginx::error_log() const { return read_text(dir_ / "error.log"); }

// An empty file is enough, since only its existence is tested; this has an effect only if
// outage_status was nonzero.
void Nginx::outage(bool on) const {
  if (on) {
    std::ofstream(outage_file(), std::ios::binary | std::ios::trunc).flush();
  } else {
    fs::remove(outage_file());
  }
}

// debug.log is written only with debug_log set; without it the file reads empty and the count is
// 0.
std::size_t Nginx::refused_streams() const {
  std::istringstream lines(read_text(dir_ / "debug.log"));
  std::size_t count = 0;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.ends_with("skipping http2 HEADERS frame") ||
        line.find("concurrent streams exceeded") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Rereads the whole file on each try. It returns at once when at_least is 0, and after kLogWait it
// returns what it has without throwing. A line that does not parse throws.
std::vector<AccessLogEntry> Nginx::access_log(std::size_t at_least) const {
  const auto deadline = Clock::now() + kLogWait;
  for (;;) {
    std::vector<AccessLogEntry> entries;
    std::istringstream lines(read_text(access_log_file()));
    std::string line;
    while (std::getline(lines, line)) {
      AccessLogEntry entry;
      if (!parse_entry(line, entry)) throw std::runtime_error("nginx access log line does not read: " + line);
      entries.push_back(std::move(entry));
    }
    if (entries.size() >= at_least || Clock::now() > deadline) return entries;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// Counts the distinct connection numbers seen on `port`, taken from access_log() called with its
// default argument.
std::size_t Nginx::connections(int port) const {
  std::set<std::string> seen;
  for (const auto& entry : access_log()) {
    if (entry.port == port) seen.insert(entry.connection);
  }
  return seen.size();
}

}  // namespace r42::testing
