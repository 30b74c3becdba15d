// A generic JSON value tree. It serves three purposes: command arguments
// that arrive as JSON values, free-form state that records keep as is, and
// the collected copy of a value that the reader had to hold before it knew
// how to read it. Objects keep their members in document order, duplicates
// included, so that a record read from a tree sees what the text held.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/invariant.hpp"

namespace kavo::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  Value(std::uint64_t u) noexcept : kind_(Kind::Unsigned) { u_.u = u; }
  // A non-negative integer is held as unsigned, as the reader holds it, so
  // that a tree built in code equals the same tree read back.
  Value(std::int64_t i) noexcept {
    if (i >= 0) {
      kind_ = Kind::Unsigned;
      u_.u = static_cast<std::uint64_t>(i);
    } else {
      kind_ = Kind::Signed;
      u_.i = i;
    }
  }
  Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
  Value(double f) noexcept : kind_(Kind::Float) { u_.f = f; }
  Value(std::string s) : kind_(Kind::String) { ::new (&u_.s) std::string(std::move(s)); }
  Value(std::string_view s) : kind_(Kind::String) { ::new (&u_.s) std::string(s); }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(json::Array a) : kind_(Kind::Array) { ::new (&u_.a) json::Array(std::move(a)); }
  Value(json::Object o) : kind_(Kind::Object) { ::new (&u_.o) json::Object(std::move(o)); }

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_) { take(other); }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  // Safe when `other` lives inside this value: it is moved out before this
  // value's content is released.
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (kind_ <= Kind::Float) {
      kind_ = other.kind_;
      take(other);
      return *this;
    }
    Value held(std::move(other));
    release();
    kind_ = held.kind_;
    take(held);
    return *this;
  }
  ~Value() { release(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }

  // The value as the kind it holds; asking for another kind is a broken
  // invariant (callers look at `kind()` first).
  bool as_bool() const { return holding(Kind::Bool).u_.b; }
  std::uint64_t as_unsigned() const { return holding(Kind::Unsigned).u_.u; }
  std::int64_t as_signed() const { return holding(Kind::Signed).u_.i; }
  double as_float() const { return holding(Kind::Float).u_.f; }
  const std::string& as_string() const { return holding(Kind::String).u_.s; }
  const json::Array& as_array() const { return holding(Kind::Array).u_.a; }
  json::Array& as_array() {
    holding(Kind::Array);
    return u_.a;
  }
  const json::Object& as_object() const { return holding(Kind::Object).u_.o; }
  json::Object& as_object() {
    holding(Kind::Object);
    return u_.o;
  }

  // The member named `key` (the last one when the key repeats), or null.
  const Value* find(std::string_view key) const;

  // Orders the members of every object, at every depth, by the bytes of
  // their keys; where a key repeats, the member read last is kept.
  void sort_keys();

  // Same kind and same content; floats compare as numbers.
  friend bool operator==(const Value&, const Value&);

 private:
  // Strings and containers are held in the value itself: a read document
  // makes one block per long string and per container instead of two or
  // three. So a reference that as_string/as_array/as_object gave lasts only
  // while the value stays where it is (a growing container moves entries).
  union Payload {
    Payload() noexcept : u(0) {}
    ~Payload() {}
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    std::string s;
    json::Array a;
    json::Object o;
  };

  const Value& holding(Kind kind) const {
    KAVO_INVARIANT(kind_ == kind, "a JSON value read as a kind it does not hold");
    return *this;
  }
  // Moves the content of `other`, whose kind this value already holds, and
  // leaves `other` null. Strings and containers are moved and released out
  // of line: inlined at every place a value dies, their code outweighed the
  // rest of a record's codec.
  void take(Value& other) noexcept {
    if (kind_ <= Kind::Float)
      u_.u = other.u_.u;
    else
      take_held(other);
    other.kind_ = Kind::Null;
  }
  void release() noexcept {
    if (kind_ > Kind::Float) release_held();
    kind_ = Kind::Null;
  }
  void take_held(Value& other) noexcept;
  void release_held() noexcept;

  Kind kind_ = Kind::Null;
  Payload u_;
};

}  // namespace kavo::json
