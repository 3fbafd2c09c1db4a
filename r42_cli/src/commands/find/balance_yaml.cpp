// The yaml input of `find balances`: one document, a sequence of mappings with the key `id`.
// It is read from the parser's events as they come, since a node tree of a long list costs many
// times the size of its text. Aliases are replayed from the events recorded for their anchor,
// within the same nesting and repetition bounds as batch files.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <istream>
#include <streambuf>
#include <unordered_map>

#include "r42/cli/batch/document.hpp"
#include "r42/cli/batch/yaml_events.hpp"
#include "r42/cli/commands/balance_lists.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli::commands::find::accounts {

namespace {

using batch::mark_of;
using sdk::types::HexAccountId;

struct Event {
  enum class Kind : std::uint8_t { Null, Scalar, SeqStart, SeqEnd, MapStart, MapEnd };
  Kind kind;
  batch::Mark mark;
  std::string text;
};

[[noreturn]] void fail(batch::Mark mark, const std::string& message) {
  throw AccountReadError(message + batch::at(mark));
}

// Turns the events of the list into accounts.
class ListBuilder {
 public:
  std::vector<Account> out;

  void on(const Event& e) {
    const bool opens = e.kind == Event::Kind::SeqStart || e.kind == Event::Kind::MapStart;
    const bool closes = e.kind == Event::Kind::SeqEnd || e.kind == Event::Kind::MapEnd;
    if (opens && ++depth_ > batch::kMaxNesting) fail(e.mark, "recursion limit exceeded");
    if (skip_ > 0) {
      if (opens) ++skip_;
      if (closes) {
        --skip_;
        --depth_;
        if (skip_ == 0) value_done();
      }
      return;
    }
    switch (depth_ - (opens ? 1 : 0)) {
      case 0: return top(e);
      case 1: return item(e);
      default: return field(e, opens, closes);
    }
  }

 private:
  void top(const Event& e) {
    if (e.kind == Event::Kind::SeqStart || e.kind == Event::Kind::Null) return;
    fail(e.mark, "invalid type: " + what(e) + ", expected a sequence");
  }

  void item(const Event& e) {
    if (e.kind == Event::Kind::SeqEnd) {
      --depth_;
      return;
    }
    if (e.kind != Event::Kind::MapStart) fail(e.mark, "invalid type: " + what(e) + ", expected struct Account");
    record_mark_ = e.mark;
    seen_ = false;
    at_key_ = true;
  }

  // Inside a record: keys and values alternate.
  void field(const Event& e, bool opens, bool closes) {
    if (closes) {
      // The record's own end.
      --depth_;
      if (!seen_) fail(record_mark_, "missing field `id`");
      out.push_back({id_});
      return;
    }
    if (at_key_) {
      at_key_ = false;
      taking_id_ = e.kind == Event::Kind::Scalar && e.text == "id";
      if (taking_id_ && seen_) fail(e.mark, "duplicate field `id`");
      if (opens) {
        // A key that is a list or a map is passed over with its value.
        skip_ = 1;
        skipping_key_ = true;
      }
      return;
    }
    if (!taking_id_) {
      if (opens) {
        skip_ = 1;
        return;
      }
      value_done();
      return;
    }
    if (e.kind != Event::Kind::Scalar) {
      fail(e.mark, "invalid type: " + what(e) + ", expected " + std::string(HexAccountId::expecting));
    }
    try {
      id_ = HexAccountId::read(e.text);
    } catch (const std::exception& ex) {
      fail(e.mark, ex.what());
    }
    seen_ = true;
    value_done();
  }

  void value_done() {
    if (skipping_key_) {
      // The value of a skipped key is skipped too.
      skipping_key_ = false;
      taking_id_ = false;
      return;
    }
    at_key_ = true;
  }

  static std::string what(const Event& e) {
    switch (e.kind) {
      case Event::Kind::Null: return "unit value";
      case Event::Kind::Scalar: return "string " + base::debug::quote(e.text);
      case Event::Kind::SeqStart: return "sequence";
      default: return "map";
    }
  }

  std::size_t depth_ = 0;
  std::size_t skip_ = 0;
  bool skipping_key_ = false;
  bool at_key_ = true;
  bool taking_id_ = false;
  bool seen_ = false;
  batch::Mark record_mark_;
  sdk::types::AccountId id_;
};

class Handler : public YAML::EventHandler {
 public:
  ListBuilder list;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    emit({Event::Kind::Null, mark_of(mark), {}}, anchor, true);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    emit({Event::Kind::Scalar, mark_of(mark), value}, anchor, true);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    emit({Event::Kind::SeqStart, mark_of(mark), {}}, anchor, false);
  }
  void OnSequenceEnd() override { close(Event::Kind::SeqEnd); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    emit({Event::Kind::MapStart, mark_of(mark), {}}, anchor, false);
  }
  void OnMapEnd() override { close(Event::Kind::MapEnd); }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto found = anchors_.find(anchor);
    if (found == anchors_.end() || found->second.end == kOpen) {
      // An alias of a node that contains it would never end.
      fail(mark_of(mark), "recursion limit exceeded");
    }
    auto [begin, end] = found->second;
    for (std::size_t i = begin; i < end; ++i) {
      if (++replayed_ > batch::repetition_budget(nodes_)) fail(mark_of(mark), "repetition limit exceeded");
      Event e = log_[i];
      forward(e);
    }
  }

 private:
  static constexpr std::size_t kOpen = SIZE_MAX;
  struct Range {
    std::size_t begin;
    std::size_t end;
  };

  void emit(Event e, YAML::anchor_t anchor, bool leaf) {
    ++nodes_;
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = {log_.size(), kOpen};
      if (!leaf) open_anchors_.push_back({anchor, depth_});
      recording_ += 1;
    }
    if (!leaf) ++depth_;
    forward(e);
    if (anchor != YAML::NullAnchor && leaf) {
      anchors_[anchor].end = log_.size();
      recording_ -= 1;
    }
  }

  void close(Event::Kind kind) {
    --depth_;
    forward({kind, {}, {}});
    while (!open_anchors_.empty() && open_anchors_.back().second == depth_) {
      anchors_[open_anchors_.back().first].end = log_.size();
      open_anchors_.pop_back();
      recording_ -= 1;
    }
  }

  // Events are kept only while some anchored node is open, for its aliases to replay; a list
  // without anchors keeps none.
  void forward(const Event& e) {
    if (recording_ > 0) log_.push_back(e);
    list.on(e);
  }

  std::vector<Event> log_;
  std::unordered_map<YAML::anchor_t, Range> anchors_;
  std::vector<std::pair<YAML::anchor_t, std::size_t>> open_anchors_;
  std::size_t recording_ = 0;
  std::size_t depth_ = 0;
  std::size_t nodes_ = 0;
  std::size_t replayed_ = 0;
};

}  // namespace

std::vector<Account> read_yaml_accounts(std::string_view input) {
  if (auto deep = batch::nested_too_deep(input)) fail(*deep, "recursion limit exceeded");
  // The parser reads the text where it lies rather than from a copy.
  struct TextBuffer : std::streambuf {
    explicit TextBuffer(std::string_view text) {
      char* begin = const_cast<char*>(text.data());
      setg(begin, begin, begin + text.size());
    }
  } buffer(input);
  std::istream in(&buffer);
  YAML::Parser parser(in);
  Handler handler;
  try {
    if (parser.HandleNextDocument(handler)) {
      batch::IgnoreEvents ignore;
      if (parser.HandleNextDocument(ignore)) {
        throw AccountReadError("deserializing from YAML containing more than one document is not supported");
      }
    }
  } catch (const YAML::DeepRecursion& e) {
    fail(mark_of(e.mark), "recursion limit exceeded");
  } catch (const YAML::Exception& e) {
    fail(mark_of(e.mark), e.msg);
  }
  return std::move(handler.list.out);
}

}  // namespace r42::cli::commands::find::accounts
