// Globally unique 12-byte ids with a 20-character text form.
//
// An id is the creation second (4 bytes, big-endian), a value of the machine (3 bytes), a value
// of the process (2 bytes) and a per-generator counter (3 bytes) that starts at a random value.
// Ids need no configuration, no network and no state shared between processes; ids from
// different seconds sort by their second as bytes and as text.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace r42::xid {

class ID {
 public:
  static constexpr std::size_t kSize = 12;
  static constexpr std::size_t kTextSize = 20;

  explicit ID(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}

  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> to_vec() const { return {bytes_.begin(), bytes_.end()}; }

  // Base32 with the extended-hex alphabet, lower case and without padding: 20 characters.
  std::string encode() const;

  friend bool operator==(const ID&, const ID&) = default;

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// Writes the text of ID::encode() and nothing else.
std::ostream& operator<<(std::ostream& out, const ID& id);

class IDGenerationError : public std::runtime_error {
 public:
  explicit IDGenerationError(const std::string& message) : std::runtime_error(message) {}

  // IDGenerationError("<message>"), the message quoted with escapes.
  std::string debug() const;
};

// Where a generator takes its random bytes and the facts of the machine and process from.
// Tests replace them; system_sources() is the real thing.
struct Sources {
  // Fills the span with uniformly random bytes.
  std::function<void(std::span<std::uint8_t>)> random_bytes;
  // The whole content of a file, or nothing when it cannot be opened or read.
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  // The host name up to its first NUL byte, or nothing when the system refuses to report one.
  std::function<std::optional<std::string>()> host_name;
  std::function<std::uint32_t()> process_id;
};

Sources system_sources();

class Generator {
 public:
  Generator(std::uint64_t counter, std::uint32_t process, const std::array<std::uint8_t, 3>& machine)
      : counter_(counter), process_(process), machine_(machine) {}
  Generator(Generator&& other) noexcept
      : counter_(other.counter_.load()), process_(other.process_), machine_(other.machine_) {}
  Generator& operator=(Generator&&) = delete;

  // An id for the current time of the system clock.
  ID new_id();
  // An id for `time`. Fails, leaving the counter as it was, when `time` lies before the Unix
  // epoch. Safe to call from many threads at once: the counter is the only state it changes.
  ID new_id_with_time(std::chrono::system_clock::time_point time);

  std::uint32_t process() const { return process_; }
  const std::array<std::uint8_t, 3>& machine() const { return machine_; }

 private:
  std::atomic<std::uint64_t> counter_;
  std::uint32_t process_;
  std::array<std::uint8_t, 3> machine_;
};

Generator new_generator();
Generator new_generator(const Sources& sources);

}  // namespace r42::xid
