#include "r42/sdk/output/print.hpp"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "r42/base/debug.hpp"
#include "r42/base/process_start.hpp"
#include "writers.hpp"

namespace r42::sdk::output {

std::string PrintError::debug() const {
  return std::string(debug_name(variant_)) + "(" + base::debug::quote(what()) + ")";
}

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

void write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteError(system_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ---- the line-buffered writer ----

FdLineSink::~FdLineSink() {
  try {
    flush();
  } catch (...) {
  }
}

void FdLineSink::flush() {
  if (used_ == 0) return;
  std::size_t n = used_;
  used_ = 0;
  write_fd(fd_, {buf_.data(), n});
}

void FdLineSink::buffer(std::string_view data) {
  if (data.size() > buf_.size() - used_) flush();
  if (data.size() >= buf_.size()) {
    write_fd(fd_, data);
  } else {
    std::memcpy(buf_.data() + used_, data.data(), data.size());
    used_ += data.size();
  }
}

void FdLineSink::write(std::string_view data) {
  auto last_line_end = data.rfind('\n');
  if (last_line_end == std::string_view::npos) {
    // A completed line still held goes first, so that it is not kept waiting behind a partial one.
    if (used_ > 0 && buf_[used_ - 1] == '\n') flush();
    buffer(data);
    return;
  }
  auto lines = data.substr(0, last_line_end + 1);
  if (used_ == 0) {
    write_fd(fd_, lines);
  } else {
    buffer(lines);
    flush();
  }
  buffer(data.substr(last_line_end + 1));
}

// ---- standard output ----

std::mutex& stdout_mutex() {
  static std::mutex mutex;
  return mutex;
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// An empty `text` still passes on, checked, what the C stdio buffer holds: the final flush of a run.
void write_stdout(std::string_view text) {
  ignore_sigpipe();
  std::lock_guard lock(stdout_mutex());
  // Started without standard output, the process holds /dev/null there, which would take
  // everything and lose it without a word.
  if (base::standard_descriptor_was_closed(STDOUT_FILENO) && (!text.empty() || ::__fpending(stdout) > 0)) {
    throw WriteError("standard output is closed");
  }
  if (std::fflush(stdout) != 0) throw WriteError(system_error_text(errno));
  write_fd(STDOUT_FILENO, text);
}

// ---- printing ----

void write_item(Sink& sink, Format format, const std::function<void(Serializer&)>& item) {
  detail::OutBuf out(sink);
  try {
    switch (format) {
      case Format::Json: {
        detail::JsonWriter writer(out);
        item(writer);
        break;
      }
      case Format::Yaml: {
        detail::YamlWriter writer(out);
        item(writer);
        writer.finish();
        break;
      }
      case Format::Raw: {
        detail::RawWriter writer(out);
        item(writer);
        break;
      }
      case Format::Csv: {
        detail::CsvOut csv(out);
        detail::CsvHeaderWriter header(csv);
        item(header);
        if (header.wrote_header()) csv.terminator();
        detail::CsvRecordWriter record(csv);
        item(record);
        csv.terminator();
        break;
      }
    }
    // A failure to pass on the last text is reported: the item would be incomplete.
    out.flush();
  } catch (const WriteError& e) {
    out.flush_quietly();
    throw PrintError(format, e.what());
  }
}

void PrettyPrint::print_item(Format format, const std::function<void(Serializer&)>& item) {
  // The whole text is made before any of it is written: a format that refuses the item part way
  // (a CSV header of a nested list, bytes in YAML) leaves standard output untouched.
  StringSink text;
  write_item(text, format, item);
  text.text += '\n';
  try {
    write_stdout(text.text);
  } catch (const WriteError& e) {
    throw PrintError(format, e.what());
  }
}

}  // namespace r42::sdk::output
