#include "r42/cli/utils.hpp"

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <optional>
#include <system_error>

#include "r42/cli/error.hpp"
#include "r42/base/file.hpp"
#include "r42/base/utf8.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli::utils {

namespace {

// The files read through secure_read_file hold tokens: a few kilobytes at most.
constexpr std::uint64_t kMaxSecureFileSize = std::uint64_t{1} << 20;

// The texts of unsigned integer parsing.
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";

// The account-id texts of InvalidDepth and IndexRange.
constexpr const char* kInvalidDepth = "maximum account ID depth exceeded";
constexpr const char* kIndexRange = "account index exceeds supported range for the account type";

constexpr std::uint64_t kMaxRoot = 255;
constexpr std::uint64_t kMaxLevel = (1u << 23) - 1;
constexpr std::uint64_t kLevelMarker = 1u << 23;
constexpr std::uint64_t kMaxLeaf = (std::uint64_t{1} << 39) - 1;
constexpr std::size_t kMaxDepth = 3;

// The bit where level k (1 to 3) starts, and where the leaf field of an id of depth d starts.
constexpr unsigned level_shift(std::size_t k) { return static_cast<unsigned>(120 - 24 * k); }
constexpr unsigned leaf_shift(std::size_t depth) { return static_cast<unsigned>(80 - 24 * depth); }

// Unsigned integer text: an optional "+", then digits of `radix` (10 or 16) only. Digits are
// read left to right and the first fault decides the error.
template <typename T>
T parse_unsigned(std::string_view text, unsigned radix) {
  if (text.empty()) throw Error(kEmpty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) throw Error(kInvalidDigit);
  }
  constexpr T kMax = std::numeric_limits<T>::max();
  T value = 0;
  for (char ch : text) {
    unsigned digit = radix;
    if (ch >= '0' && ch <= '9') digit = static_cast<unsigned>(ch - '0');
    else if (ch >= 'a' && ch <= 'f') digit = static_cast<unsigned>(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F') digit = static_cast<unsigned>(ch - 'A' + 10);
    if (digit >= radix) throw Error(kInvalidDigit);
    if (value > (kMax - digit) / radix) throw Error(kTooLarge);
    value = static_cast<T>(value * radix + digit);
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The text between "[" and "]" after trimming, or nothing when the brackets are missing.
std::optional<std::string_view> bracketed(std::string_view text) {
  text = base::utf8::trim(text);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  return text.substr(1, text.size() - 2);
}

std::string home_from_user_database() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
  }
}

std::string path_text(const std::filesystem::path& path) { return base::utf8::lossy(path.native()); }

// Fails with `prefix` and `subject` as the message and the current errno as the cause.
[[noreturn]] void fail_with_errno(std::string_view prefix, std::string_view subject = {}) {
  std::system_error cause(errno, std::generic_category());
  throw_caused(std::string(prefix).append(subject), cause);
}

}  // namespace

std::uint64_t parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text, 10); }

std::uint32_t parse_u32(std::string_view text) {
  const std::uint64_t value = parse_u64(text);
  if (value > std::numeric_limits<std::uint32_t>::max()) throw Error(kTooLarge);
  return static_cast<std::uint32_t>(value);
}

std::filesystem::path r42_config_path() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    home = home_from_user_database();
  }
  if (home.empty()) throw Error("XDG_CONFIG_HOME");
  return std::filesystem::path(home) / ".config/r42/";
}

RawAccountId account_id_from_str(std::string_view text) {
  auto inner = bracketed(text);
  if (!inner) throw Error("account chain format");
  auto pieces = split(*inner, ';');

  // Every number is parsed before any range is checked.
  std::vector<std::uint64_t> items;
  for (auto item : split(pieces[0], ',')) items.push_back(parse_unsigned<std::uint64_t>(base::utf8::trim(item), 10));

  if (items[0] > kMaxRoot) throw Error(kIndexRange);
  std::size_t depth = 0;
  for (std::size_t k = 1; k < items.size(); ++k) {
    if (items[k] > kMaxLevel) throw Error(kIndexRange);
    if (k > kMaxDepth) throw Error(kInvalidDepth);
    depth = k;
  }

  RawAccountId id = RawAccountId{items[0]} << 120;
  for (std::size_t k = 1; k <= depth; ++k) id |= RawAccountId{items[k] | kLevelMarker} << level_shift(k);
  id |= depth * 2;

  // A leaf piece follows the first ";"; anything after a second ";" is ignored.
  if (pieces.size() > 1) {
    auto leaf = parse_unsigned<std::uint64_t>(base::utf8::trim(pieces[1]), 10);
    if (leaf > kMaxLeaf) throw Error(kIndexRange);
    id |= 1;
    id |= RawAccountId{leaf} << leaf_shift(depth);
  }
  return id;
}

std::string account_chain_text(RawAccountId id) {
  auto depth = static_cast<std::size_t>((id >> 1) & 3);
  std::string out = "[" + std::to_string(static_cast<std::uint64_t>(id >> 120));
  for (std::size_t k = 1; k <= depth; ++k) {
    out += ", " + std::to_string(static_cast<std::uint64_t>(id >> level_shift(k)) & kMaxLevel);
  }
  if (id & 1) out += "; " + std::to_string(static_cast<std::uint64_t>(id >> leaf_shift(depth)) & kMaxLeaf);
  out += ']';
  return out;
}

void pprint_account_id(RawAccountId id) { sdk::output::write_stdout(account_chain_text(id) + '\n'); }

std::vector<std::uint8_t> vec_from_int_array(std::string_view text) {
  auto inner = bracketed(text);
  if (!inner) throw Error("not a valid int array");
  std::vector<std::uint8_t> bytes;
  for (auto item : split(*inner, ',')) bytes.push_back(parse_unsigned<std::uint8_t>(base::utf8::trim(item), 10));
  return bytes;
}

std::vector<std::uint8_t> vec_from_hex_array(std::string_view text) {
  constexpr const char* kNotHexArray = "not a valid hex array";
  auto inner = bracketed(text);
  if (!inner) throw Error(kNotHexArray);
  std::vector<std::uint8_t> bytes;
  for (auto item : split(*inner, ',')) {
    item = base::utf8::trim(item);
    // The prefix is required, so that a decimal list such as [100, 200] is never taken for hex.
    if (item.size() < 2 || item[0] != '0' || (item[1] != 'x' && item[1] != 'X')) throw Error(kNotHexArray);
    bytes.push_back(parse_unsigned<std::uint8_t>(item.substr(2), 16));
  }
  return bytes;
}

std::vector<std::uint8_t> secure_read_file(std::string_view path) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) throw Error(ec.message());
  auto joined = cwd / std::filesystem::path(std::string(path));

  auto resolved = std::filesystem::canonical(joined, ec);
  if (ec) throw_caused("File not found: " + path_text(joined), std::system_error(ec));
  auto shown = path_text(resolved);

  struct stat before {};
  if (::lstat(resolved.c_str(), &before) != 0) fail_with_errno("Could not stat: ", shown);
  if (!S_ISREG(before.st_mode)) throw Error("Not a regular file: " + shown);

  // The path may change between the check above and the open, so the opened file is checked
  // again: the reader refuses a FIFO or a symbolic link swapped in, and must have read the file
  // that was checked.
  base::FileInfo opened;
  auto bytes = base::read_file_bytes(resolved, {.max_size = kMaxSecureFileSize, .no_follow = true}, &opened);
  if (!bytes) {
    const auto& code = bytes.error().code;
    if (code == base::FileRefusal::NotRegular || code == std::errc::is_a_directory) {
      throw Error("Not a regular file: " + shown);
    }
    if (code == base::FileRefusal::TooLarge) throw_caused("Failed to read file", std::system_error(code));
    throw_caused("Cannot open file: " + shown, std::system_error(code));
  }
  if (opened.device != before.st_dev || opened.inode != before.st_ino) throw Error("Not a regular file: " + shown);
  return std::move(*bytes);
}

namespace {

// Maps every character on its own with `map` (simple Unicode case mapping of the C.UTF-8
// locale); ASCII letters with `ascii` alone where that locale is missing.
template <typename Map, typename Ascii>
std::string map_case(std::string_view text, Map map, Ascii ascii) {
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = base::utf8::decode(text, i);
    if (cp < 0x80) {
      out += static_cast<char>(ascii(static_cast<char>(cp)));
    } else {
      base::utf8::append(out, utf8_locale ? static_cast<char32_t>(map(static_cast<wint_t>(cp), utf8_locale)) : cp);
    }
  }
  return out;
}

}  // namespace

std::string lowercase(std::string_view text) {
  return map_case(text, towlower_l, [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
}

std::string uppercase(std::string_view text) {
  return map_case(text, towupper_l, [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
}

}  // namespace r42::cli::utils
