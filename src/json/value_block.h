#pragma once

// Internal to hv_json: how values are laid out in the block their tree owns.
//
//   string, number  [uint32 length][bytes]                    4-aligned (only texts longer than 7 bytes)
//   array           [uint32 count][Value x count]             4-aligned (only non-empty arrays)
//   object          [uint32 count][Member x count]            4-aligned (only non-empty objects)
// A member's key is held like a string.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "json/value.h"

namespace hv::json::detail {

// A block's address is kept in the top seven bytes of a value: user-space addresses of 64-bit Linux fit.
static_assert(sizeof(void*) == 8);

inline constexpr std::size_t kInlineMax = 7;  // longest text held in place
inline constexpr std::size_t kTextHeader = 4;
inline constexpr std::size_t kArrayHeader = 4;
inline constexpr std::size_t kObjectHeader = 4;

constexpr std::size_t round4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// Bytes a block of each kind may take, padding before it included.
constexpr std::size_t text_block_bound(std::size_t length) {
  return length <= 7 ? 0 : round4(kTextHeader + length);
}
constexpr std::size_t array_block_bound(std::size_t count) {
  return count == 0 ? 0 : kArrayHeader + count * sizeof(Value);
}
constexpr std::size_t object_block_bound(std::size_t count) {
  return count == 0 ? 0 : kObjectHeader + count * sizeof(Member);
}
constexpr std::size_t key_bound(std::size_t length) {
  return text_block_bound(length);
}

// A bump allocator over one block whose size was worked out beforehand.
class Arena {
 public:
  Arena() = default;
  explicit Arena(std::size_t capacity)
      : base_(capacity ? static_cast<std::byte*>(::operator new(capacity)) : nullptr), next_(base_) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { ::operator delete(base_); }

  std::byte* take4(std::size_t n) {
    std::byte* p = next_;
    next_ += round4(n);
    return p;
  }
  // Gives back the last take4 when its bytes were not needed after all.
  void give_back(std::byte* p) { next_ = p; }
  std::byte* base() const { return base_; }
  // The block now belongs to the root value.
  std::byte* release() {
    std::byte* b = base_;
    base_ = nullptr;
    return b;
  }

 private:
  std::byte* base_ = nullptr;
  std::byte* next_ = nullptr;
};

// Values inside a block are handled as their bits: a Value object copied or moved out of a tree would copy
// the tree.
struct ValueAccess {
  static std::uint64_t tag(Kind kind, bool integer) {
    return static_cast<std::uint64_t>(kind) | (integer ? Value::kInteger : 0);
  }
  static Value make(std::uint64_t b) { return Value(b, Value::Raw{}); }
  static std::uint64_t bits(const Value& v) { return v.bits(); }
  static void place(void* slot, std::uint64_t b) { new (slot) Value(b, Value::Raw{}); }
  static void set(Value& v, std::uint64_t b) { v.set_bits(b); }
  static void place_member(void* slot, std::uint64_t key, std::uint64_t value) {
    new (slot) Member{Key(key, Value::Raw{}), Value(value, Value::Raw{})};
  }
  static Value& text_of(Key& k) { return k.text_; }
  static const Value& text_of(const Key& k) { return k.text_; }

  static std::uint64_t boolean(bool b) { return tag(Kind::Bool, false) | (std::uint64_t{b} << 8); }
  static std::uint64_t with_block(Kind kind, bool integer, const std::byte* block) {
    return tag(kind, integer) | (reinterpret_cast<std::uint64_t>(block) << 8);
  }
  // A text of at most 7 bytes, held in place (an empty one is a null block).
  static std::uint64_t inline_text(Kind kind, bool integer, const char* p, std::size_t n) {
    std::uint64_t b = 0;
    if (n) std::memcpy(&b, p, n);  // little-endian: byte i of the text is byte i + 1 of the value
    return tag(kind, integer) | (n << Value::kInlineShift) | (b << 8);
  }
  // Same, for text that has at least 8 readable bytes from p: one load in place of a byte copy.
  static std::uint64_t inline_text_from(Kind kind, bool integer, const char* p, std::size_t n) {
    std::uint64_t b;
    std::memcpy(&b, p, 8);
    b &= (std::uint64_t{1} << (8 * n)) - 1;
    return tag(kind, integer) | (n << Value::kInlineShift) | (b << 8);
  }
  // A text of any length; longer ones are copied into a block from the arena.
  static std::uint64_t text(Arena& arena, Kind kind, bool integer, std::string_view s) {
    if (s.size() <= kInlineMax) return inline_text(kind, integer, s.data(), s.size());
    std::byte* b = arena.take4(kTextHeader + s.size());
    set_count(b, static_cast<std::uint32_t>(s.size()));
    std::memcpy(b + kTextHeader, s.data(), s.size());
    return with_block(kind, integer, b);
  }
  static std::uint64_t owner(std::uint64_t b) { return b | Value::kOwner; }
  static const std::byte* block(const Value& v) { return v.block(); }
  static std::uint32_t count(const std::byte* block) {
    std::uint32_t n;
    std::memcpy(&n, block, 4);
    return n;
  }
  static void set_count(std::byte* block, std::uint32_t n) { std::memcpy(block, &n, 4); }
  static Value* array_items(std::byte* block) { return reinterpret_cast<Value*>(block + kArrayHeader); }
  static Member* object_members(std::byte* block) { return reinterpret_cast<Member*>(block + kObjectHeader); }
};

}  // namespace hv::json::detail
