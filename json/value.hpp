// A generic JSON value tree. It serves three purposes: command arguments
// that arrive as JSON values, free-form state that records keep as is, and
// the collected copy of a value that the reader had to hold before it knew
// how to read it. Objects keep their members in document order, duplicates
// included, so that a record read from a tree sees what the text held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::uint64_t u) : data_(u) {}
  // A non-negative integer is held as unsigned, as the reader holds it, so
  // that a tree built in code equals the same tree read back.
  Value(std::int64_t i) {
    if (i >= 0)
      data_ = static_cast<std::uint64_t>(i);
    else
      data_ = i;
  }
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(double f) : data_(f) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(json::Array a) : data_(std::move(a)) {}
  Value(json::Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // The value as the kind it holds; asking for another kind is a broken
  // invariant (callers look at `kind()` first).
  bool as_bool() const { return get<bool>(); }
  std::uint64_t as_unsigned() const { return get<std::uint64_t>(); }
  std::int64_t as_signed() const { return get<std::int64_t>(); }
  double as_float() const { return get<double>(); }
  const std::string& as_string() const { return get<std::string>(); }
  const json::Array& as_array() const { return get<json::Array>(); }
  json::Array& as_array() { return get<json::Array>(); }
  const json::Object& as_object() const { return get<json::Object>(); }
  json::Object& as_object() { return get<json::Object>(); }

  // The member named `key` (the last one when the key repeats), or null.
  const Value* find(std::string_view key) const;

  // Orders the members of every object, at every depth, by the bytes of
  // their keys; where a key repeats, the member read last is kept.
  void sort_keys();

  friend bool operator==(const Value&, const Value&) = default;

 private:
  template <class T>
  const T& get() const {
    const T* v = std::get_if<T>(&data_);
    KAVO_INVARIANT(v != nullptr, "a JSON value read as a kind it does not hold");
    return *v;
  }
  template <class T>
  T& get() {
    T* v = std::get_if<T>(&data_);
    KAVO_INVARIANT(v != nullptr, "a JSON value read as a kind it does not hold");
    return *v;
  }

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, json::Array,
               json::Object>
      data_;
};

}  // namespace kavo::json
