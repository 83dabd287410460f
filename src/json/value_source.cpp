/*
 * Walks a parsed value tree, or a span of values read as one array, for a reader that pulls one
 * value at a time. A stack of frames holds each open array or object with the index of its next
 * entry. current() names the value the next read takes, and consumed() moves past it, or marks the
 * root done when no frame is open. A reader calls begin_array or begin_object, then next_element
 * or next_key before each entry, reading the entry's value in between. The call that finds no more
 * entries pops the frame and consumes the whole container in its parent.
 */
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "json/source.h"

namespace hv::json {

struct ValueSource::Impl {
  // Only one of items and members is used, as object chooses. index counts the entries already
  // consumed, so index == size means the container is finished.
  struct Frame {
    std::span<const Value> items;     // array elements, or
    std::span<const Member> members;  // object members
    bool object = false;
    std::size_t index = 0;
  };

  const Value* root = nullptr;  // null when the root is a span of elements
  std::span<const Value> root_elements;
  bool root_done = false;
  ValueSourceOptions options;
  std::vector<Frame> frames;

  // A span root has no Value of its own to point at. So peek reports it as an Array, and
  // begin_array and read_value take root_elements directly.
  bool at_span_root() const { return frames.empty() && root == nullptr && !root_done; }

  // The value the next read consumes; nullptr at the span root or when nothing is left.
  const Value* current() const {
    if (frames.empty()) return root_done ? nullptr : root;
    const Frame& f = frames.back();
    // next_key reads the key at index without moving it, and the read of that member's value
    // advances it. So a member's key and value share one index.
    if (f.object) return f.index < f.members.size() ? &f.members[f.index].value : nullptr;
    return f.index < f.items.size() ? &f.items[f.index] : nullptr;
  }

  void consumed() {
    if (frames.empty()) {
      root_done = true;
    } else {
      ++frames.back().index;
    }
  }
};

ValueSource::ValueSource(const Value& root, ValueSourceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->root = &root;
  impl_->options = options;
}

ValueSource::ValueSource(Value&& root, ValueSourceOptions options)
    : ValueSource(std::as_const(root), options) {}

ValueSource::ValueSource(std::span<const Value> elements, ValueSourceOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->root_elements = elements;
  impl_->options = options;
}

ValueSource::ValueSource(std::span<Value> elements, MoveStrings, ValueSourceOptions options)
    : ValueSource(std::span<const Value>(elements), options) {}

ValueSource::~ValueSource() = default;

bool ValueSource::peek(Kind& kind) {
  if (failed()) return false;
  if (impl_->at_span_root()) {
    kind = Kind::Array;
    return true;
  }
  const Value* v = impl_->current();
  if (!v) return fail("EOF while parsing a value");  // a caller reading past the end of a container
  kind = v->kind();
  return true;
}

bool ValueSource::read_bool(bool& out, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Bool) return fail_invalid_type(expected);
  out = impl_->current()->as_bool();
  impl_->consumed();
  return true;
}

bool ValueSource::read_string(std::string& out, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::String) return fail_invalid_type(expected);
  out = impl_->current()->as_string();
  impl_->consumed();
  return true;
}

bool ValueSource::read_number(NumberView& out, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Number) return fail_invalid_type(expected);
  out = impl_->current()->as_number();
  impl_->consumed();
  return true;
}

bool ValueSource::read_value(Value& out) {
  Kind k{};
  if (!peek(k)) return false;
  if (impl_->at_span_root()) {
    // The span root has no Value to copy, so a new Array is built from copies of its elements;
    // three elements give a three-element array.
    out = Value(Value::Array(impl_->root_elements.begin(), impl_->root_elements.end()));
  } else {
    out = *impl_->current();
  }
  impl_->consumed();
  return true;
}

bool ValueSource::skip() {
  Kind k{};
  if (!peek(k)) return false;
  impl_->consumed();
  return true;
}

bool ValueSource::begin_array(std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Array) return fail_invalid_type(expected);
  std::span<const Value> items = impl_->at_span_root() ? impl_->root_elements : impl_->current()->as_array();
  impl_->frames.push_back({items, {}, false, 0});
  return true;
}

bool ValueSource::next_element(bool& more) {
  if (failed()) return false;
  auto& f = impl_->frames.back();
  more = f.index < f.items.size();
  if (!more) {
    // Popping first makes consumed() advance the parent's index past the finished array, or mark
    // the root done at the top level.
    impl_->frames.pop_back();
    impl_->consumed();
  }
  return true;
}

bool ValueSource::begin_object(std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Object) return fail_invalid_type(expected);
  // At the span root peek reports Array, so this fails with "sequence" before current(), which is
  // null there, would be read.
  impl_->frames.push_back({{}, impl_->current()->as_object(), true, 0});
  return true;
}

bool ValueSource::next_key(std::string_view& key, bool& more) {
  if (failed()) return false;
  auto& f = impl_->frames.back();
  more = f.index < f.members.size();
  if (more) {
    key = f.members[f.index].key;
  } else {
    impl_->frames.pop_back();
    impl_->consumed();
  }
  return true;
}

bool ValueSource::fail_invalid_type(std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  std::string found = impl_->at_span_root() ? "sequence" : describe(*impl_->current());
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool ValueSource::fail_too_many_elements(std::size_t field_count) {
  // n is the length of the innermost open array. With FewerElements the message leaves out
  // field_count; otherwise 3 elements for 2 fields gives "invalid length 3, expected 2 elements in
  // sequence".
  std::size_t n = impl_->frames.back().items.size();
  if (impl_->options.long_array == LongArray::FewerElements) {
    return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
  }
  return fail(fmt::format("invalid length {}, expected {} element{} in sequence", n, field_count,
                          field_count == 1 ? "" : "s"));
}

}  // namespace hv::json
