/*
 * Rebuilds a base::debug::Node tree from a value that writes itself through output::Serializer
 * events. DebugWriter keeps a stack of open frames: each begin call pushes one, and each end pops
 * it and emits the finished node into the frame below. Scalars are emitted straight into the top
 * frame, and a node emitted with no frame open becomes the result. debug_form_of runs the value's
 * writer once and then takes the single result.
 */
#include "r42/sdk/types/debug_form.hpp"

#include <string>
#include <utility>
#include <vector>

#include "r42/base/panic.hpp"

namespace r42::sdk::types {

namespace {

using base::debug::Field;
using base::debug::Node;

// Builds the node tree from the value events: each container is a frame that collects its
// members until it ends.
class DebugWriter final : public output::Serializer {
 public:
  Node take() {
    // Panics if nothing was emitted or if some begin call lacks its end.
    if (!result_ || !frames_.empty()) base::panic("debug form: unbalanced value events");
    return std::move(*result_);
  }

  void write_bool(bool v) override { emit(Node::boolean(v)); }
  void write_i64(std::int64_t v) override { emit(Node::number(v)); }
  void write_u64(std::uint64_t v) override { emit(Node::number(v)); }
  void write_f64(double v) override { emit(Node::real(v)); }
  void write_f32(float v) override { emit(Node::real(v)); }
  void write_text(std::string_view v) override { emit(Node::str(v)); }
  void write_bytes(std::span<const std::uint8_t> v) override { emit(Node::bytes(v)); }

  void write_none() override { emit(Node::none()); }
  void begin_some() override { open(Frame::Some, "Some"); }
  void end_some() override { close(); }

  void begin_record(std::string_view name) override { open(Frame::Record, name); }
  void end_record() override { close(); }
  void begin_map() override { open(Frame::Map, {}); }
  void end_map() override { close(); }
  // Must be called only while a record or map frame is open, and before each of its values.
  void key(std::string_view name) override { frames_.back().key = name; }

  void begin_list() override { open(Frame::List, {}); }
  void end_list() override { close(); }

  void write_unit_variant(const output::Variant& v) override { emit(Node::atom(std::string(v.name))); }
  void begin_newtype_variant(const output::Variant& v) override { open(Frame::Tuple, v.name); }
  void end_newtype_variant() override { close(); }
  void begin_struct_variant(const output::Variant& v) override { open(Frame::Record, v.name); }
  void end_struct_variant() override { close(); }

 private:
  struct Frame {
    enum Kind { Record, Map, List, Tuple, Some } kind;
    std::string name;
    std::string key;  // the name of the value that comes next (records and maps)
    std::vector<Field> fields;
    std::vector<Node> items;
    std::vector<std::pair<Node, Node>> entries;
  };

  // Maps and lists pass an empty name.
  void open(Frame::Kind kind, std::string_view name) { frames_.push_back({kind, std::string(name), {}, {}, {}, {}}); }

  void close() {
    // The frame is moved out before the pop so its children survive; the emit below then lands in
    // the parent frame, or in the result.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.kind) {
      case Frame::Record: emit(Node::record(std::move(frame.name), std::move(frame.fields))); break;
      case Frame::Map: emit(Node::map(std::move(frame.entries))); break;
      case Frame::List: emit(Node::list(std::move(frame.items))); break;
      case Frame::Tuple: emit(Node::tuple(std::move(frame.name), std::move(frame.items))); break;
      // A Some frame expects exactly one item; at(0) throws std::out_of_range if none was written.
      case Frame::Some: emit(Node::some(std::move(frame.items.at(0)))); break;
    }
  }

  void emit(Node node) {
    if (frames_.empty()) {
      // A second top-level value would replace the first.
      result_ = std::move(node);
      return;
    }
    Frame& top = frames_.back();
    switch (top.kind) {
      // The key is moved into the field, so the next value needs a fresh key() call. Map keys
      // become string nodes.
      case Frame::Record: top.fields.push_back({std::move(top.key), std::move(node)}); break;
      case Frame::Map: top.entries.emplace_back(Node::str(top.key), std::move(node)); break;
      // List, Tuple and Some frames collect positional items.
      default: top.items.push_back(std::move(node)); break;
    }
  }

  std::vector<Frame> frames_;
  std::optional<Node> result_;
};

}  // namespace

base::debug::Node debug_form_of(const std::function<void(output::Serializer&)>& value) {
  DebugWriter writer;
  value(writer);
  return writer.take();
}

}  // namespace r42::sdk::types
