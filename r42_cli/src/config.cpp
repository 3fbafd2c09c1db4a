#include "r42/cli/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <regex>
#include <sstream>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/base/file.hpp"
#include "r42/base/nesting.hpp"
#include "r42/base/utf8.hpp"

namespace r42::cli {

namespace {

// A profile file is a few kilobytes; a file far larger is not one.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{16} << 20;

const std::string kFileSuffix = std::string(" in ") + Config::kFileName;

// Keys whose values are secrets: errors never quote them.
bool secret_key(std::string_view name) { return name == "key" || name == "vault_token"; }

std::string key_suffix(const std::string& path) { return " for key `" + path + "`"; }

[[noreturn]] void type_error(std::string_view found, std::string_view wanted, const std::string& path, bool in_file) {
  throw ConfigError("invalid type: " + std::string(found) + ", expected " + std::string(wanted) + key_suffix(path) +
                    (in_file ? kFileSuffix : ""));
}

// A float as plain decimal text: 1 for 1.0, 0.1, 10000000000 for 1e10.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

template <typename T>
std::string streamed(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// What an unexpected value is, in the words of the error texts; the text of a string under a
// secret key is not shown.
std::string kind_of(const toml::node& node, std::string_view name) {
  if (auto s = node.as_string()) {
    return "string " + base::debug::quote(secret_key(name) ? std::string_view("<redacted>") : s->get());
  }
  if (auto i = node.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  if (auto f = node.as_floating_point()) return "floating point `" + float_text(f->get()) + "`";
  if (auto b = node.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  if (auto d = node.as_date()) return "date `" + streamed(d->get()) + "`";
  if (auto t = node.as_time()) return "time `" + streamed(t->get()) + "`";
  if (auto dt = node.as_date_time()) return "date-time `" + streamed(dt->get()) + "`";
  return "unknown";
}

// A text key: every scalar is taken as its text; a table or an array is an error.
std::string text_of(const toml::node& node, const std::string& path) {
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto f = node.as_floating_point()) return float_text(f->get());
  if (auto b = node.as_boolean()) return b->get() ? "true" : "false";
  if (auto d = node.as_date()) return streamed(d->get());
  if (auto t = node.as_time()) return streamed(t->get());
  if (auto dt = node.as_date_time()) return streamed(dt->get());
  type_error(node.is_table() ? "map" : "sequence", "a string", path, true);
}

// Stores the text keys that a profile table and the top level share; false for other keys.
template <typename Target>
bool read_shared(Target& target, std::string_view name, const toml::node& value, const std::string& path) {
  const std::pair<std::string_view, std::optional<std::string>*> slots[] = {
      {"addr", &target.addr},
      {"vault_addr", &target.vault_addr},
      {"vault_token", &target.vault_token},
      {"vault_key_name", &target.vault_key_name},
      {"vault_mount", &target.vault_mount},
      {"vault_namespace", &target.vault_namespace},
  };
  for (const auto& [key, slot] : slots) {
    if (name == key) {
      *slot = text_of(value, path);
      return true;
    }
  }
  return false;
}

Profile read_profile(const toml::node& node, const std::string& name, const std::string& path) {
  const toml::table* table = node.as_table();
  if (!table) type_error(kind_of(node, name), "struct Profile", path, false);
  Profile profile;
  bool has_key = false;
  for (auto&& [k, v] : *table) {
    std::string_view field = k.str();
    std::string field_path = path + "." + std::string(field);
    if (field == "key") {
      profile.key = text_of(v, field_path);
      has_key = true;
    } else {
      read_shared(profile, field, v, field_path);
    }
  }
  if (!has_key) throw ConfigError("missing field `key`" + key_suffix(path));
  return profile;
}

// The TOML reader's own message. Its description may quote a bit of the text where the error
// lies; on a line that assigns a `key` or a `vault_token` those quotes are blanked.
[[noreturn]] void syntax_error(const toml::parse_error& e, std::string_view text) {
  std::string description(e.description());
  auto line_no = e.source().begin.line;
  std::string_view line;
  for (std::size_t n = 1, at = 0; at <= text.size(); ++n) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (n == line_no) {
      line = text.substr(at, end - at);
      break;
    }
    at = end + 1;
  }
  static const std::regex assigns_secret(R"((^|[\s.{,"'])(key|vault_token)["']?\s*=)");
  static const std::regex quoted(R"('[^']*')");
  if (std::regex_search(line.begin(), line.end(), assigns_secret)) {
    description = std::regex_replace(description, quoted, "'<redacted>'");
  }
  throw ConfigError("TOML parse error at line " + std::to_string(line_no) + ", column " +
                    std::to_string(e.source().begin.column) + ": " + description + kFileSuffix);
}

// The file's text, or nothing when it is not a readable regular file of a sane size (a FIFO in
// its place is not waited for).
std::optional<std::string> read_file(const char* path) {
  auto text = base::read_file(path, {.max_size = kMaxFileSize});
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Config Config::parse(std::string_view text) {
  // toml++ recurses once per part of a dotted key or table header: a file of one key of many
  // thousand parts would overflow the stack before it could be refused.
  if (auto deep = base::toml_too_deep(text, base::kMaxTomlDepth)) {
    throw ConfigError("TOML parse error at line " + std::to_string(deep->line) + ", column " +
                      std::to_string(deep->column) + ": keys, arrays and inline tables nested deeper than " +
                      std::to_string(base::kMaxTomlDepth) + " levels" + kFileSuffix);
  }
  toml::table doc;
  try {
    doc = toml::parse(text, std::string_view(kFileName));
  } catch (const toml::parse_error& e) {
    syntax_error(e, text);
  }
  Config config;
  for (auto&& [k, v] : doc) {
    std::string_view name = k.str();
    std::string path(name);
    if (name == "key") {
      config.key = text_of(v, path);
    } else if (name == "profile") {
      const toml::table* profiles = v.as_table();
      if (!profiles) type_error(kind_of(v, name), "a map", path, false);
      for (auto&& [pk, pv] : *profiles) {
        std::string profile_name(pk.str());
        config.profile[profile_name] = read_profile(pv, profile_name, path + "." + profile_name);
      }
    } else {
      read_shared(config, name, v, path);
    }
  }
  return config;
}

Config Config::load() {
  auto text = read_file(kFileName);
  if (!text || !base::utf8::valid(*text)) return Config{};
  return parse(*text);
}

}  // namespace r42::cli
