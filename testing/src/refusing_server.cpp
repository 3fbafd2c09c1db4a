/*
 * Runs a loopback TLS server that speaks only HTTP/2, reads whole requests and answers each one
 * with a scripted reply or with the refusal chosen in the options. The constructor builds the TLS
 * context from a CA-signed identity, binds a port picked by the kernel and starts the acceptor
 * thread. The acceptor hands each accepted socket to its own thread running serve. serve does the
 * handshake and preface, then parses frames and gathers each stream's body until END_STREAM, when
 * `complete` records the body with its arrival time and answers it. Counters, per-body arrival
 * times, open sockets and the first-reply flag are shared across threads under mutex_.
 */
#include "r42/testing/refusing_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace r42::testing {

namespace {

// The client connection preface, which serve requires byte for byte right after the TLS handshake.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// A peer frame longer than this ends the connection, and data() splits outgoing bodies at this
// size.
constexpr std::size_t kMaxFrame = 16384;  // the default SETTINGS_MAX_FRAME_SIZE, both ways

// Frames of any type not listed here are read whole and then ignored.
enum Type : std::uint8_t { Data = 0, Headers = 1, RstStream = 3, Settings = 4, Ping = 6, Goaway = 7, WindowUpdate = 8 };
// EndStream and Ack share bit 0x1, so the code checks the frame type before it tests that bit.
enum Flag : std::uint8_t { EndStream = 0x1, Ack = 0x1, EndHeaders = 0x4, Padded = 0x8 };

// The layout is a 24-bit big-endian length, the type, the flags, and a 31-bit stream id with its
// reserved top bit cleared, then the payload. For example, an empty SETTINGS frame on stream 0 is
// the nine bytes 00 00 00 04 00 00 00 00 00.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out;
  const auto length = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(length >> 16);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((stream >> shift) & (shift == 24 ? 0x7f : 0xff));
  out.append(payload);
  return out;
}

// Writes four big-endian bytes, used for RST_STREAM codes, WINDOW_UPDATE increments and gRPC
// length prefixes; u32(7) gives 00 00 00 07.
std::string u32(std::uint32_t n) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(n >> shift);
  return out;
}

// A header field as an HPACK literal without indexing, its name and value literal too (both
// shorter than 127 bytes).
std::string literal(std::string_view name, std::string_view value) {
  // The first byte 0 selects a literal name, and each length byte has its Huffman bit clear, so
  // the name and value go out as raw bytes.
  std::string out(1, '\0');
  out += static_cast<char>(name.size());
  out.append(name);
  out += static_cast<char>(value.size());
  out.append(value);
  return out;
}

// The high bit 0x80 marks an indexed field, and the low bits hold the index 8.
constexpr char kStatus200 = static_cast<char>(0x88);  // ":status: 200", static table entry 8

// ":status" (static table entry 8) with a literal value, without indexing.
std::string status(std::string_view code) { return std::string(1, '\x08') + static_cast<char>(code.size()) + std::string(code); }

// DATA frames of at most kMaxFrame bytes; the last one ends the stream when `end`.
std::string data(std::uint32_t stream, std::string_view bytes, bool end) {
  std::string out;
  // The do-while makes even an empty body produce one empty DATA frame, which carries END_STREAM
  // when `end` is set. A 40000-byte body becomes frames of 16384, 16384 and 7232 bytes.
  do {
    std::string_view part = bytes.substr(0, kMaxFrame);
    bytes.remove_prefix(part.size());
    out += frame(Data, end && bytes.empty() ? EndStream : 0, stream, part);
  } while (!bytes.empty());
  return out;
}

// A gRPC request's body is one length-prefixed message; a REST body starts with a protobuf tag,
// never with a zero byte.
bool grpc_body(std::string_view body) {
  // A gRPC body is one byte of 0, a four-byte big-endian length, then the message, and the length
  // must cover exactly the rest. For example, 00 00 00 00 03 followed by 3 bytes is 8 bytes long,
  // and 3 == 8-5. Trailing bytes or an empty body make the request count as REST.
  if (body.size() < 5 || body[0] != '\0') return false;
  std::uint32_t length = 0;
  for (int i = 1; i <= 4; ++i) length = length << 8 | static_cast<unsigned char>(body[i]);
  return length == body.size() - 5;
}

// With with_head the block is a trailers-only response that also carries :status and content-type;
// without it, only the trailers that follow the DATA frames. Either way the block ends the stream.
std::string grpc_trailers(std::uint32_t stream, std::string_view code, bool with_head) {
  std::string block;
  if (with_head) block = std::string(1, kStatus200) + literal("content-type", "application/grpc");
  block += literal("grpc-status", code);
  if (code != "0") block += literal("grpc-message", "unavailable");
  return frame(Headers, EndHeaders | EndStream, stream, block);
}

}  // namespace

// Holds the TLS session and the bytes received but not yet consumed as frames; serve always parses
// from the front of `in`.
struct RefusingServer::Connection {
  SSL* ssl = nullptr;
  std::string in;

  // Reads until `in` holds `n` bytes; false at the end of the connection.
  bool fill(std::size_t n) {
    // One read may go past `n`, and the extra bytes stay in `in` for the next frame.
    char buffer[16384];
    while (in.size() < n) {
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  // Sends the whole buffer in one SSL_write; a short or failed write returns false, which serve
  // treats as the end of the connection. An empty send succeeds without touching the session.
  bool send(std::string_view bytes) {
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
};

// The server certificate is signed by a freshly made CA whose file a client can be given to trust.
RefusingServer::RefusingServer(Options options)
    : options_(std::move(options)), identity_(TlsIdentity::create_with_ca(dir_.path())) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("refusing server: cannot make a TLS context");
  // The context is freed once the last shared owner lets go.
  context_ = std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
  if (SSL_CTX_use_certificate_chain_file(ctx, identity_.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, identity_.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("refusing server: cannot load the TLS identity");
  }
  // h2 or nothing.
  SSL_CTX_set_alpn_select_cb(
      ctx,
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen, void*) {
        static const unsigned char kH2[] = {2, 'h', '2'};
        unsigned char* chosen = nullptr;
        // If the client offers no h2, the handshake fails with a fatal alert, so no connection
        // ever proceeds without h2.
        if (SSL_select_next_proto(&chosen, outlen, kH2, sizeof kH2, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
          return SSL_TLSEXT_ERR_ALERT_FATAL;
        }
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);

  // The zeroed port in addr asks the kernel for a free one, which getsockname then reads back into
  // addr.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("refusing server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after every field it reads has been set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Under the lock, stopping_ is set and open sockets are shut down, so blocked reads in serve
// threads return and those threads finish. The pipe then wakes the acceptor, and the acceptor is
// joined before threads_ is walked, so the list no longer grows.
RefusingServer::~RefusingServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The sockets are shut down rather than closed, because each serve thread still owns its
    // descriptor and closes it in done.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  (void)::write(wake_[1], "x", 1);
  acceptor_.join();
  // No thread is added once the acceptor has ended.
  for (auto& thread : threads_) thread.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// Counts accepted sockets, including those whose handshake later fails.
std::size_t RefusingServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Counts HEADERS frames, so a request is counted even if its body never completes.
std::size_t RefusingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns one list per distinct request body, holding the arrival time of each completed request
// with that body, in the iteration order of bodies_.
std::vector<std::vector<std::chrono::steady_clock::time_point>> RefusingServer::sendings() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::chrono::steady_clock::time_point>> out;
  for (const auto& [body, times] : bodies_) out.push_back(times);
  return out;
}

// Returns the largest number of arrivals of any one body, for example 3 for a request sent once
// and retried twice, or 0 when none arrived.
std::size_t RefusingServer::most_of_one() const {
  std::size_t most = 0;
  for (const auto& times : sendings()) most = std::max(most, times.size());
  return most;
}

void RefusingServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write to the wake pipe ends the loop even when a connection is also pending.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Frames go out as they are made, not held back for the peer's delayed acknowledgement.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Checking stopping_ and adding the thread under one lock keeps the destructor from seeing a
    // half-added connection.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void RefusingServer::serve(int fd) {
  // A client that closes its end while a frame goes out must not end the process: the signal
  // stays blocked, and pending, on this thread alone (the process's own disposition, which
  // the programs it starts inherit, is left alone).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Connection c;
  c.ssl = SSL_new(static_cast<SSL_CTX*>(context_.get()));
  std::unordered_map<std::uint32_t, std::string> bodies;  // of the requests still coming in
  // done removes fd from open_ before closing it, so the destructor never shuts down a reused
  // descriptor number. It runs exactly once on every exit path.
  auto done = [&] {
    {
      std::lock_guard lock(mutex_);
      open_.erase(std::find(open_.begin(), open_.end(), fd));
    }
    if (c.ssl != nullptr) SSL_free(c.ssl);
    ::close(fd);
  };
  // The steps run in order: TLS handshake, then the client preface, then this server's empty
  // SETTINGS frame. A failure at any step drops the connection.
  if (c.ssl == nullptr || SSL_set_fd(c.ssl, fd) != 1 || SSL_accept(c.ssl) != 1 || !c.fill(kPreface.size()) ||
      std::string_view(c.in).substr(0, kPreface.size()) != kPreface || !c.send(frame(Settings, 0, 0, ""))) {
    return done();
  }
  // Any bytes after the preface stay in the buffer as the start of the first frame.
  c.in.erase(0, kPreface.size());

  // A request read whole: counted, then answered.
  auto complete = [&](std::uint32_t stream) -> bool {
    // The body is empty for a HEADERS frame that itself ended the stream.
    std::string body = std::move(bodies[stream]);
    bodies.erase(stream);
    bool first;
    {
      std::lock_guard lock(mutex_);
      // The arrival is recorded before the reply and under the same lock as first_answered_, so it
      // is kept even when the answer drops the connection.
      bodies_[body].push_back(std::chrono::steady_clock::now());
      // Only the first request completed on any connection gets first_reply; from then on
      // first_answered_ stays true.
      first = !first_answered_ && options_.first_reply;
      first_answered_ = true;
    }
    const bool grpc = grpc_body(body);
    std::optional<std::string> reply;
    if (first) {
      reply = options_.first_reply;
    } else if (options_.reply) {
      // For gRPC the callback sees the message without its 5-byte prefix; an empty optional falls
      // through to options_.answer.
      reply = options_.reply(grpc ? std::string_view(body).substr(5) : std::string_view(body));
    }
    if (reply) {
      if (!grpc) return c.send(frame(Headers, EndHeaders, stream, std::string(1, kStatus200)) + data(stream, *reply, true));
      // A gRPC reply is HEADERS with content-type, then the length-prefixed message in DATA frames
      // that leave the stream open, then trailers with status 0 that close it.
      std::string message = std::string(1, '\0') + u32(static_cast<std::uint32_t>(reply->size())) + *reply;
      return c.send(frame(Headers, EndHeaders, stream, std::string(1, kStatus200) + literal("content-type", "application/grpc")) +
                    data(stream, message, false) + grpc_trailers(stream, "0", false));
    }
    switch (options_.answer) {
      case Answer::Refuse: return c.send(frame(RstStream, 0, stream, u32(7)));
      case Answer::Reset: return c.send(frame(RstStream, 0, stream, u32(options_.reset_code)));
      // Returning false makes serve break out of its loop and close the connection without sending
      // a frame.
      case Answer::Close: return false;
      case Answer::Unavailable:
        if (grpc) return c.send(grpc_trailers(stream, "14", true));
        return c.send(frame(Headers, EndHeaders | EndStream, stream, status("503")));
    }
    // Reached only for an Answer value outside the cases above, and it drops the connection.
    return false;
  };

  for (;;) {
    // Waits for the 9-byte frame header.
    if (!c.fill(9)) break;
    const auto* head = reinterpret_cast<const unsigned char*>(c.in.data());
    const std::size_t length = std::size_t{head[0]} << 16 | std::size_t{head[1]} << 8 | head[2];
    const std::uint8_t type = head[3];
    const std::uint8_t flags = head[4];
    const std::uint32_t stream =
        (std::uint32_t{head[5]} << 24 | std::uint32_t{head[6]} << 16 | std::uint32_t{head[7]} << 8 | head[8]) & 0x7fffffff;
    if (length > kMaxFrame || !c.fill(9 + length)) break;
    std::string payload = c.in.substr(9, length);
    // Removing the consumed bytes keeps `in` starting at the next frame header.
    c.in.erase(0, 9 + length);

    bool ok = true;
    // Acknowledgements of this server's own SETTINGS and PING frames are ignored.
    if (type == Settings && (flags & Ack) == 0) {
      ok = c.send(frame(Settings, Ack, 0, ""));
    } else if (type == Ping && (flags & Ack) == 0) {
      ok = c.send(frame(Ping, Ack, 0, payload));
    } else if (type == Headers) {
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      // operator[] keeps a body already gathered for the stream and starts an empty one otherwise.
      bodies[stream];
      if (flags & EndStream) ok = complete(stream);
    } else if (type == Data && bodies.contains(stream)) {
      std::string_view part = payload;
      // The first byte gives the pad length and that many trailing bytes are dropped; a pad longer
      // than the rest drops all of it.
      if ((flags & Padded) != 0 && !part.empty()) {
        const std::size_t pad = static_cast<unsigned char>(part[0]);
        part.remove_prefix(1);
        part.remove_suffix(std::min(pad, part.size()));
      }
      bodies[stream].append(part);
      // The connection's window stays open however many requests come; a stream's own ends
      // with its request.
      if (!payload.empty()) ok = c.send(frame(WindowUpdate, 0, 0, u32(static_cast<std::uint32_t>(payload.size()))));
      // Checking ok means a request is not answered on a connection whose last write failed.
      if (ok && (flags & EndStream)) ok = complete(stream);
    } else if (type == Goaway) {
      ok = false;
    }
    // RST_STREAM, WINDOW_UPDATE and unknown frames leave ok true and are ignored.
    if (!ok) break;
  }
  done();
}

}  // namespace r42::testing
