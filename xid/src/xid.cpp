/*
 * Builds 12-byte identifiers and prints them as 20 base-32 characters. new_generator takes a
 * Sources bundle (random bytes, file reads, host name and process id) and seeds a 24-bit counter
 * from three random bytes. It takes the machine value from the first three MD5 bytes of a
 * machine-id or host-name text, or from three more random bytes. The process value is the process
 * id XOR a CRC-32 of the cpuset file. Each new_id then packs, big-endian, the seconds since the
 * epoch, the machine value, the low 16 bits of the process value and the low 24 bits of an
 * atomically incremented counter.
 */
#include "r42/xid/xid.hpp"

#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "r42/base/debug.hpp"
#include "r42/base/file.hpp"
#include "r42/base/panic.hpp"
#include "r42/base/utf8.hpp"

namespace r42::xid {

namespace {

// Digits ascend in ASCII order, so comparing encoded texts orders them the same way as comparing
// the bytes; each 5-bit group indexes one digit.
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuv";

// CRC-32 of IEEE 802.3 as zlib computes it: reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  // Each entry is byte n run through eight shift-and-conditional-XOR steps, so crc32 can consume a
  // whole byte per lookup.
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  // The low byte of the running value XOR the input byte picks the entry, then the consumed byte
  // shifts out; empty input returns 0 because the two 0xFFFFFFFF XORs cancel.
  for (unsigned char b : data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// One random_bytes call fills three bytes; this is used for the counter seed and for the fallback
// machine value.
std::array<std::uint8_t, 3> random3(const Sources& sources) {
  std::array<std::uint8_t, 3> r{};
  sources.random_bytes(r);
  return r;
}

std::array<std::uint8_t, 3> md5_prefix(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest, or one shorter than three bytes, panics instead of returning a partial
  // prefix.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 || size < 3) {
    base::panic("MD5 digest is unavailable");
  }
  return {digest[0], digest[1], digest[2]};
}

// The first machine-id file that can be read as UTF-8 text, trimmed (even when that leaves it
// empty); else the host name when it is UTF-8 text; else nothing.
std::optional<std::string> machine_text(const Sources& sources) {
  // An empty trimmed result still returns here, so /etc/machine-id is not read when the dbus file
  // holds only white space; new_generator then uses random bytes.
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    auto content = sources.read_file(path);
    if (content && base::utf8::valid(*content)) return std::string(base::utf8::trim(*content));
  }
  auto host = sources.host_name();
  // Unlike an unreadable file, a refused host name is fatal.
  if (!host) base::panic("can not fetch machine's hostname");
  // A host name that is not UTF-8 text cannot name the machine; random bytes serve instead.
  if (!base::utf8::valid(*host)) return std::nullopt;
  return host;
}

// The machine id and the process's cpuset are a line each; /proc reports their size as 0.
std::optional<std::string> read_whole_file(const std::string& path) {
  // Any failure reported by base::read_file becomes nullopt, so callers treat it like a missing
  // file.
  auto content = base::read_file(path, {.max_size = 64 * 1024});
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::string ID::encode() const {
  std::string out;
  out.reserve(kTextSize);
  // Bits enter at the bottom eight at a time and leave five at a time from the top. For bytes 00
  // 01 02 the first four groups are 00000, 00000, 00000 and 10000, giving "000g".
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes_) {
    buffer = (buffer << 8) | b;
    bits += 8;
    // Older bits drift above the & 31 window and are ignored; bits stays below 13, so the shifts
    // stay in range.
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(buffer >> bits) & 31];
    }
  }
  // 96 bits leave one: it tops the last character, followed by four zero bits.
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::ostream& operator<<(std::ostream& out, const ID& id) { return out << id.encode(); }

std::string IDGenerationError::debug() const {
  using base::debug::Node;
  return Node::tuple("IDGenerationError", {Node::str(what())}).compact();
}

Sources system_sources() {
  Sources s;
  s.random_bytes = [](std::span<std::uint8_t> out) {
    // RAND_bytes returns 1 on success; anything else panics, so random_bytes has no failure
    // result.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) base::panic("random source failed");
  };
  s.read_file = read_whole_file;
  s.host_name = []() -> std::optional<std::string> {
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte of the zeroed buffer is never written, so the name ends in NUL even if
    // truncated; strnlen stops at the first NUL.
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf, ::strnlen(buf, sizeof buf));
  };
  s.process_id = [] { return static_cast<std::uint32_t>(::getpid()); };
  return s;
}

Generator new_generator() { return new_generator(system_sources()); }

Generator new_generator(const Sources& sources) {
  auto r = random3(sources);
  // The three bytes form a big-endian seed, e.g. 01 02 03 gives 0x010203. The seed is drawn first,
  // so a fallback machine value takes the next three random bytes.
  std::uint64_t counter = std::uint64_t{r[0]} << 16 | std::uint64_t{r[1]} << 8 | r[2];

  auto text = machine_text(sources);
  // An absent or empty text draws three more random bytes.
  auto machine = text && !text->empty() ? md5_prefix(*text) : random3(sources);

  std::uint32_t process = sources.process_id();
  // A missing cpuset file leaves the pid unchanged; an empty one XORs 0.
  if (auto cpuset = sources.read_file("/proc/self/cpuset")) process ^= crc32(*cpuset);

  return Generator(counter, process, machine);
}

ID Generator::new_id() { return new_id_with_time(std::chrono::system_clock::now()); }

ID Generator::new_id_with_time(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  // This throws before the counter is touched, so a failed call consumes no count.
  if (since < decltype(since)::zero()) {
    throw IDGenerationError("second time provided was later than self");
  }
  // Seconds truncate toward zero and are then cut to 32 bits, so 2^32 + 5 seconds store 5.
  auto seconds = static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()));
  // fetch_add hands each caller, on any thread, a distinct 64-bit value; only its low 24 bits
  // reach the ID, so the count after 0xFFFFFF reads 0.
  std::uint64_t count = counter_.fetch_add(1, std::memory_order_relaxed);

  std::array<std::uint8_t, ID::kSize> b{};
  b[0] = static_cast<std::uint8_t>(seconds >> 24);
  b[1] = static_cast<std::uint8_t>(seconds >> 16);
  b[2] = static_cast<std::uint8_t>(seconds >> 8);
  b[3] = static_cast<std::uint8_t>(seconds);
  b[4] = machine_[0];
  b[5] = machine_[1];
  b[6] = machine_[2];
  b[7] = static_cast<std::uint8_t>(process_ >> 8);
  b[8] = static_cast<std::uint8_t>(process_);
  b[9] = static_cast<std::uint8_t>(count >> 16);
  b[10] = static_cast<std::uint8_t>(count >> 8);
  b[11] = static_cast<std::uint8_t>(count);
  return ID(b);
}

}  // namespace r42::xid
