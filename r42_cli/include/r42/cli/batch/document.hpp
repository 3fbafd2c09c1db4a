// A batch file's YAML text parsed into its one document, whose top-level list holds the
// entries. Each entry is taken as a neutral tree (value.hpp) only when asked for, so that the
// entries are checked one after another in file order.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "r42/cli/batch/value.hpp"

namespace r42::cli::batch {

// How deep lists and maps may nest, the top-level list counting as the first level.
inline constexpr std::size_t kMaxNesting = 128;

// How deep YAML text may nest before it is parsed at all: yaml-cpp's scanner keeps a token for
// every bracket it looks ahead over, so that megabytes of "[" would cost gigabytes. Twice the
// nesting that the readers accept, so that the scan's rougher reckoning never refuses what
// they would read.
inline constexpr std::size_t kMaxTextNesting = 2 * kMaxNesting;

// Where a YAML text nests too deep to be parsed: the first level beyond kMaxNesting, in a text
// that nests beyond kMaxTextNesting; nothing for every other text. One linear scan of the text.
std::optional<Mark> nested_too_deep(std::string_view text);

// How many nodes aliases may add in a document of `nodes` nodes. A few lines of nested aliases
// could otherwise stand for billions of nodes.
inline constexpr std::size_t repetition_budget(std::size_t nodes) { return 100'000 + 10 * nodes; }

class Document {
 public:
  // Parses the whole text. An empty text, a text of comments only and an empty document give
  // no entries. Throws r42::cli::Error with "recursion limit exceeded" and the position that
  // `nested_too_deep` gives before any parsing, with the YAML reader's message and its position, with
  // "deserializing from YAML containing more than one document is not supported", or with
  // "invalid type: <what>, expected a sequence" followed by the list's place (see `place`).
  static Document parse(std::string text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  std::size_t size() const;

  // Entry `index` as a neutral tree: plain scalars typed by the YAML 1.2 core schema (null,
  // boolean, integer, fraction, else text), other scalars text unless a standard tag types
  // them, aliases copied in. Throws r42::cli::Error, prefixed with the node's path from the
  // entry's index down ("[2].cmd.account: ") and followed by its position, for lists and
  // maps nested deeper than kMaxNesting ("recursion limit exceeded"), a local tag such as
  // `!name` ("untagged and internally tagged enums do not support enum input"), aliases that
  // expand beyond the document's repetition budget ("repetition limit exceeded"), and a
  // scalar that its standard tag does not fit.
  Value entry(std::size_t index);

  // " at line L column C" for where the top-level list begins; empty when that is line 1,
  // column 1. The load adds it to errors about the list and about entries that read as no
  // command.
  std::string place() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// " at line L column C", counted from 1.
std::string at(Mark mark);

}  // namespace r42::cli::batch
