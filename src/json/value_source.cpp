#include <fmt/format.h>

#include <vector>

#include "json/source.h"

namespace hv::json {

struct ValueSource::Impl {
  struct Frame {
    std::span<Value> items;            // array elements, or
    Value::Object* members = nullptr;  // object members
    std::size_t index = 0;
  };

  Value* root = nullptr;  // null when the root is a span of elements
  std::span<Value> root_elements;
  bool root_done = false;
  bool move_strings = false;
  ValueSourceOptions options;
  std::vector<Frame> frames;

  bool at_span_root() const { return frames.empty() && root == nullptr && !root_done; }

  // The value the next read consumes; nullptr at the span root or when nothing is left.
  Value* current() {
    if (frames.empty()) return root_done ? nullptr : root;
    Frame& f = frames.back();
    if (f.members) return f.index < f.members->size() ? &(*f.members)[f.index].value : nullptr;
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
  impl_->root = const_cast<Value*>(&root);  // never written to unless move_strings
  impl_->options = options;
}

ValueSource::ValueSource(Value&& root, ValueSourceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->root = &root;
  impl_->move_strings = true;
  impl_->options = options;
}

ValueSource::ValueSource(std::span<const Value> elements, ValueSourceOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->root_elements = std::span<Value>(const_cast<Value*>(elements.data()), elements.size());
  impl_->options = options;
}

ValueSource::ValueSource(std::span<Value> elements, MoveStrings, ValueSourceOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->root_elements = elements;
  impl_->move_strings = true;
  impl_->options = options;
}

ValueSource::~ValueSource() = default;

bool ValueSource::peek(Kind& kind) {
  if (failed()) return false;
  if (impl_->at_span_root()) {
    kind = Kind::Array;
    return true;
  }
  Value* v = impl_->current();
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
  std::string& s = impl_->current()->as_string();
  if (impl_->move_strings) {
    out = std::move(s);
  } else {
    out = s;
  }
  impl_->consumed();
  return true;
}

bool ValueSource::read_number(NumberView& out, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Number) return fail_invalid_type(expected);
  const Number& n = impl_->current()->as_number();
  out = NumberView{n.text, n.integer};
  impl_->consumed();
  return true;
}

bool ValueSource::read_value(Value& out) {
  Kind k{};
  if (!peek(k)) return false;
  if (impl_->at_span_root()) {
    Value::Array items;
    if (impl_->move_strings) {
      for (Value& v : impl_->root_elements) items.push_back(std::move(v));
    } else {
      items.assign(impl_->root_elements.begin(), impl_->root_elements.end());
    }
    out = Value(std::move(items));
  } else if (impl_->move_strings) {
    out = std::move(*impl_->current());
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
  std::span<Value> items =
      impl_->at_span_root() ? impl_->root_elements : std::span<Value>(impl_->current()->as_array());
  impl_->frames.push_back({items, nullptr, 0});
  return true;
}

bool ValueSource::next_element(bool& more) {
  if (failed()) return false;
  auto& f = impl_->frames.back();
  more = f.index < f.items.size();
  if (!more) {
    impl_->frames.pop_back();
    impl_->consumed();
  }
  return true;
}

bool ValueSource::begin_object(std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Object) return fail_invalid_type(expected);
  impl_->frames.push_back({{}, &impl_->current()->as_object(), 0});
  return true;
}

bool ValueSource::next_key(std::string_view& key, bool& more) {
  if (failed()) return false;
  auto& f = impl_->frames.back();
  more = f.index < f.members->size();
  if (more) {
    key = (*f.members)[f.index].key;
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
  std::size_t n = impl_->frames.back().items.size();
  if (impl_->options.long_array == LongArray::FewerElements) {
    return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
  }
  return fail(fmt::format("invalid length {}, expected {} element{} in sequence", n, field_count,
                          field_count == 1 ? "" : "s"));
}

}  // namespace hv::json
