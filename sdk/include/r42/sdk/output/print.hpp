// Printing one record, or one list of records, to standard output in a `Format`.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "r42/sdk/output/format.hpp"
#include "r42/sdk/output/value.hpp"

namespace r42::sdk::output {

// A writer's error; its message is the whole text (a refusal of the format, or the system error
// of a failed write).
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed print. The variant names the format whose writer failed; the message is exactly the
// writer's message.
class PrintError : public std::runtime_error {
 public:
  PrintError(Format variant, const std::string& message) : std::runtime_error(message), variant_(variant) {}

  Format variant() const { return variant_; }
  // The variant name with the writer error's debug form: `Csv("CSV write error: ...")`.
  std::string debug() const;

 private:
  Format variant_;
};

// Where a writer's text goes. `write` passes on all of `data` or throws `WriteError`.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view data) = 0;
};

class StringSink final : public Sink {
 public:
  void write(std::string_view data) override { text.append(data); }
  std::string text;
};

// A line-buffered writer over a file descriptor with a 1024-byte buffer: every completed line is
// passed on at once, the rest waits for the next line end, a full buffer or `flush`.
class FdLineSink final : public Sink {
 public:
  explicit FdLineSink(int fd) : fd_(fd) {}
  FdLineSink(const FdLineSink&) = delete;
  FdLineSink& operator=(const FdLineSink&) = delete;
  // Passes on what is still held, without reporting a failure.
  ~FdLineSink() override;

  void write(std::string_view data) override;
  void flush();

 private:
  void buffer(std::string_view data);

  int fd_;
  std::size_t used_ = 0;
  std::array<char, 1024> buf_{};
};

// Writes `data` to a file descriptor whole, retrying after interruptions; a failure throws
// `WriteError` with the system error's text.
void write_fd(int fd, std::string_view data);

// The text of a system error number, e.g. "Broken pipe (os error 32)".
std::string system_error_text(int error_number);

// Standard output is shared by everything that prints results: writes go straight to file
// descriptor 1, under this lock, after whatever the C stdio buffer still holds. Writing to a
// closed pipe fails with EPIPE rather than ending the process by a signal, and writing to a
// standard output that was closed when the process started fails with "standard output is
// closed".
std::mutex& stdout_mutex();
void write_stdout(std::string_view text);
void ignore_sigpipe();

// Writes one item in `format` into `sink`: the writer's text, without the final line end that
// `PrettyPrint::print` adds. On failure, the text written up to it is passed on and
// `PrintError` is thrown. CSV walks the item twice (header, then record).
void write_item(Sink& sink, Format format, const std::function<void(Serializer&)>& item);

class PrettyPrint {
 public:
  // Prints `item` (anything `output::write` accepts, lists included) to standard output, then
  // one line end. Throws `PrintError`.
  template <typename T>
  static void print(const T& item, Format format) {
    print_item(format, [&item](Serializer& s) { write(s, item); });
  }

  static void print_item(Format format, const std::function<void(Serializer&)>& item);
};

}  // namespace r42::sdk::output
