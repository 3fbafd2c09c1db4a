// How deep a TOML or YAML text nests, measured by one linear scan before a parser sees the
// text. The parsers recurse (toml++ once for every part of a dotted key or table header) or
// build a token for every bracket they scan ahead (yaml-cpp), so that a small file of one key of
// a hundred thousand parts, or of nothing but "[", would overflow the stack or take gigabytes.
//
// The scans read the structure only (strings, comments and, in YAML, block scalars are passed
// over) the way the parsers' own readers do, and never count fewer levels than the parser
// would build or, in YAML, its reader would read ahead. They count no more for real files, so
// that a limit well above what real files use refuses none of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace r42::base {

// A place in a text, counted from 1.
struct TextPlace {
  std::size_t line = 1;
  std::size_t column = 1;
};

// How deep the TOML files of the program (the profile file, config.toml) may nest: far beyond
// any real file, and far below what would strain the stack.
inline constexpr std::size_t kMaxTomlDepth = 512;

// The place where a TOML text first nests deeper than `max_depth` levels, or nothing. A level
// is a part of a dotted key or table header beyond its first, or an array or inline table
// (with the parts of the keys inside it): `a.b.c = 1` is two levels deep, `[x.y]` two,
// `a.b = { c.d = [1] }` four.
std::optional<TextPlace> toml_too_deep(std::string_view text, std::size_t max_depth);

// The place where a YAML text first nests deeper than `max_depth` levels, or nothing. A level
// is a flow sequence or mapping, or a block collection: a new indentation, or another "- ",
// "? " or "key:" further to the right on the same line (`- - [a]` is three levels deep); also
// a mapping the parser makes of a key or value in a flow collection (`[a: [b]]` is three deep).
// The text is read in the encoding the YAML reader reads it in (UTF-8, or UTF-16 or UTF-32 by
// their byte-order marks or zero bytes), and places count in its UTF-8.
std::optional<TextPlace> yaml_too_deep(std::string_view text, std::size_t max_depth);

}  // namespace r42::base
