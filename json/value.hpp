// A generic JSON value tree. It serves three purposes: command arguments
// that arrive as JSON values, free-form state that records keep as is, and
// the collected copy of a value that the reader had to hold before it knew
// how to read it. Objects keep their members in document order, duplicates
// included, so that a record read from a tree sees what the text held.
//
// A value is sixteen bytes. Strings of up to eight bytes are held in it;
// longer strings and containers live in a block the outermost value owns:
// a read document is laid out in a few large blocks instead of one per
// string and container, and is freed without a walk over it. So what
// as_string, as_array and as_object give lasts only while the value that
// owns the tree stays alive and in place. A tree made in code is put
// together in the builders (`Array`, `Object`) and handed to a value; to
// change a tree, take a copy in the builders' form and give it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/invariant.hpp"

namespace kavo::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using ObjectEntry = std::pair<std::string, Value>;
using Object = std::vector<ObjectEntry>;

namespace detail {
struct Layout;
}

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : tag_(tag(Kind::Bool)) { u_.b = b; }
  Value(std::uint64_t u) noexcept : tag_(tag(Kind::Unsigned)) { u_.u = u; }
  // A non-negative integer is held as unsigned, as the reader holds it, so
  // that a tree built in code equals the same tree read back.
  Value(std::int64_t i) noexcept {
    if (i >= 0) {
      tag_ = tag(Kind::Unsigned);
      u_.u = static_cast<std::uint64_t>(i);
    } else {
      tag_ = tag(Kind::Signed);
      u_.i = i;
    }
  }
  Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
  Value(double f) noexcept : tag_(tag(Kind::Float)) { u_.f = f; }
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(json::Array a);
  Value(json::Object o);

  // A copy is laid out anew in a block of its own.
  Value(const Value& other) {
    if (other.store() == Store::Inline)
      bits_from(other);
    else
      copy_from(other);
  }
  Value(Value&& other) noexcept { take(other); }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  // Safe when `other` lives inside this value: it is taken out before this
  // value's block is released.
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    Value held(std::move(other));
    release();
    bits_from(held);
    held.tag_ = 0;
    return *this;
  }
  ~Value() { release(); }

  Kind kind() const { return static_cast<Kind>(tag_ & 0xff); }
  bool is_null() const { return kind() == Kind::Null; }

  // The value as the kind it holds; asking for another kind is a broken
  // invariant (callers look at `kind()` first).
  bool as_bool() const { return holding(Kind::Bool).u_.b; }
  std::uint64_t as_unsigned() const { return holding(Kind::Unsigned).u_.u; }
  std::int64_t as_signed() const { return holding(Kind::Signed).u_.i; }
  double as_float() const { return holding(Kind::Float).u_.f; }
  std::string_view as_string() const {
    holding(Kind::String);
    return {store() == Store::Inline ? u_.chars : u_.s, size()};
  }
  std::span<const Value> as_array() const {
    holding(Kind::Array);
    return {u_.a, size()};
  }
  inline std::span<const Member> as_object() const;

  // Copies in the builders' form, to be changed and made a value again.
  json::Array to_array() const;
  json::Object to_object() const;

  // The member named `key` (the last one when the key repeats), or null.
  const Value* find(std::string_view key) const;

  // Orders the members of every object, at every depth, by the bytes of
  // their keys; where a key repeats, the member read last is kept.
  void sort_keys();

  // Same kind and same content; floats compare as numbers.
  friend bool operator==(const Value&, const Value&);

 private:
  friend struct detail::Layout;

  // Inline: a scalar, a short string or an empty container. Owned: the
  // value's content starts a block it frees. Borrowed: the content lies in
  // a block an enclosing value owns; only values inside a tree are.
  enum class Store : std::uint8_t { Inline, Borrowed, Owned };
  static constexpr std::size_t kInlineChars = 8;

  static constexpr std::uint64_t tag(Kind k, Store s = Store::Inline, std::size_t size = 0) {
    return static_cast<std::uint64_t>(k) | static_cast<std::uint64_t>(s) << 8 |
           static_cast<std::uint64_t>(size) << 16;
  }
  Store store() const { return static_cast<Store>((tag_ >> 8) & 0xff); }
  std::size_t size() const { return static_cast<std::size_t>(tag_ >> 16); }

  const Value& holding(Kind k) const {
    KAVO_INVARIANT(kind() == k, "a JSON value read as a kind it does not hold");
    return *this;
  }
  void bits_from(const Value& other) noexcept {
    tag_ = other.tag_;
    u_ = other.u_;
  }
  // Takes an inline or owned value's content and leaves `other` null; a
  // borrowed one is copied, since its block is not `other`'s to give.
  void take(Value& other) noexcept {
    if (other.store() == Store::Borrowed) {
      copy_from(other);
      return;
    }
    bits_from(other);
    other.tag_ = 0;
  }
  void release() noexcept {
    if (store() == Store::Owned) release_owned();
    tag_ = 0;
  }
  void copy_from(const Value& other);
  void release_owned() noexcept;

  std::uint64_t tag_ = 0;  // kind, store, and a string's or container's size
  union Payload {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    char chars[kInlineChars];
    const char* s;
    const Value* a;
    const Member* o;
  } u_{.u = 0};
};

// An object's entry as the tree holds it: the key lies in the same block.
struct Member {
  std::string_view first;
  Value second;
};

std::span<const Member> Value::as_object() const {
  holding(Kind::Object);
  return {u_.o, size()};
}

}  // namespace kavo::json
