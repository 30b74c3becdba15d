// Record mapping: how each C++ type is read from and written to JSON.
//
// `Codec<T>` has two static functions, `read(in, out)` over either source
// of reader.hpp and `write(writer, value)`. Scalars, strings, UUIDs, lists,
// maps, optionals and value trees are provided here. A record, an
// enumeration of names or a tagged union has a schema, and gets its codec
// from it. Its header only declares the codec (declare.hpp); one source
// file per group of records holds the schemas and defines the codecs:
//
//   constexpr auto json_schema(json::Tag<PairedDevice>) {
//     using R = PairedDevice;
//     return json::record<R>("PairedDevice",
//         json::required("deviceId", &R::device_id),
//         json::optional("note", &R::note, json::omit_absent),
//         json::defaulted("version", &R::version));
//   }
//   KAVO_JSON_DEFINE(PairedDevice)
//
// A record is read into a value-initialised object, so a defaulted field
// that is not given keeps the default of its member initialiser.
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/invariant.hpp"
#include "base/uuid.hpp"
#include "json/declare.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kavo::json {

template <class T>
struct Codec;

// A codec declared with KAVO_JSON_CODEC and defined out of line.
template <class T>
concept HasDeclaredCodec = requires(TextReader& text, TreeReader& tree, Writer& w, T& t) {
  json_read(text, t);
  json_read(tree, t);
  json_write(w, std::as_const(t));
};

template <class T>
concept HasSchema = requires {
  json_schema(Tag<T>{});
};

template <class T>
inline constexpr auto schema_of = json_schema(Tag<T>{});

// ---------------------------------------------------------------- scalars

template <>
struct Codec<bool> {
  static bool read(auto& in, bool& out) {
    const Token t = in.peek();
    if (t == Token::True || t == Token::False) return in.boolean(out);
    return in.fail_invalid_type("a boolean");
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    switch (sizeof(I)) {
      case 1: return "i8";
      case 2: return "i16";
      case 4: return "i32";
      default: return "i64";
    }
  } else {
    switch (sizeof(I)) {
      case 1: return "u8";
      case 2: return "u16";
      case 4: return "u32";
      default: return "u64";
    }
  }
}

template <class I>
requires std::integral<I> &&(!std::same_as<I, bool>)&&(!std::same_as<I, char>)struct Codec<I> {
  static constexpr std::string_view kName = integer_name<I>();

  static bool read(auto& in, I& out) {
    if (in.peek() != Token::Number) return in.fail_invalid_type(kName);
    Number n;
    if (!in.number(n)) return false;
    switch (n.kind) {
      case Number::Kind::Float: return in.fail(invalid_type(n.describe(), kName));
      case Number::Kind::Unsigned:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return in.fail(invalid_value(n.describe(), kName));
        out = static_cast<I>(n.u);
        return true;
      case Number::Kind::Signed:
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            (std::is_signed_v<I> && n.i > static_cast<std::int64_t>(std::numeric_limits<I>::max())))
          return in.fail(invalid_value(n.describe(), kName));
        out = static_cast<I>(n.i);
        return true;
    }
    return false;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.number(static_cast<std::int64_t>(v));
    else
      w.number(static_cast<std::uint64_t>(v));
  }
};

template <std::floating_point F>
struct Codec<F> {
  static constexpr std::string_view kName = sizeof(F) == 4 ? "f32" : "f64";
  // Any number is accepted; a float reads the 64-bit value rounded to the
  // nearest float. One past the float range is refused rather than read as
  // infinity, which would be written as null and never read back.
  static bool read(auto& in, F& out) {
    if (in.peek() != Token::Number) return in.fail_invalid_type(kName);
    Number n;
    if (!in.number(n)) return false;
    const double d = n.as_double();
    if constexpr (sizeof(F) == 4) {
      // Doubles from here on round to infinity.
      constexpr double kOverflow = 0x1.ffffffp+127;
      if (!(d < kOverflow && d > -kOverflow))
        return in.fail(invalid_value(n.describe(), "a finite f32"));
    }
    out = static_cast<F>(d);
    return true;
  }
  static void write(Writer& w, F v) { w.number(v); }
};

template <>
struct Codec<std::string> {
  static bool read(auto& in, std::string& out) {
    if (in.peek() != Token::String) return in.fail_invalid_type("a string");
    std::string_view s;
    if (!in.string(s)) return false;
    out.assign(s);
    return true;
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<Uuid> {
  static bool read(auto& in, Uuid& out) {
    if (in.peek() != Token::String) return in.fail_invalid_type("a formatted UUID string");
    std::string_view s;
    if (!in.string(s)) return false;
    auto parsed = Uuid::parse(s);
    if (!parsed) return in.fail("UUID parsing failed: " + parsed.error());
    out = *parsed;
    return true;
  }
  static void write(Writer& w, const Uuid& u) {
    char text[36];
    u.to_chars(text);
    w.string(std::string_view(text, sizeof text));
  }
};

// Typed identifiers: anything that wraps one UUID.
template <class T>
concept UuidLike = requires(const T& t, Uuid u) {
  { T::from_uuid(u) } -> std::same_as<T>;
  { t.uuid() } -> std::convertible_to<Uuid>;
};

template <UuidLike T>
struct Codec<T> {
  static bool read(auto& in, T& out) {
    Uuid u;
    if (!Codec<Uuid>::read(in, u)) return false;
    out = T::from_uuid(u);
    return true;
  }
  static void write(Writer& w, const T& t) { Codec<Uuid>::write(w, t.uuid()); }
};

template <>
struct Codec<Value> {
  static bool read(auto& in, Value& out) { return in.capture(out); }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// -------------------------------------------------------------- containers

template <class T>
struct Codec<std::optional<T>> {
  static bool read(auto& in, std::optional<T>& out) {
    if (in.peek() == Token::Null) {
      out.reset();
      return in.null();
    }
    return Codec<T>::read(in, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

// A list whose elements have a codec of their own.
template <class T, class ElementCodec = Codec<T>>
struct ListCodec {
  static bool read(auto& in, std::vector<T>& out) {
    if (in.peek() != Token::Array) return in.fail_invalid_type("a sequence");
    if (!in.enter_array()) return false;
    out.clear();
    for (;;) {
      bool more = false;
      if (!in.next_element(more)) return false;
      if (!more) break;
      if (!ElementCodec::read(in, out.emplace_back())) return false;
    }
    return in.leave_array();
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array(v.size());
    for (const auto& e : v) ElementCodec::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

template <class T>
struct Codec<std::map<std::string, T>> {
  // A key given twice keeps the value read last.
  static bool read(auto& in, std::map<std::string, T>& out) {
    if (in.peek() != Token::Object) return in.fail_invalid_type("a map");
    if (!in.enter_object()) return false;
    out.clear();
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!in.next_key(key, more)) return false;
      if (!more) break;
      std::string k(key);
      T v{};
      if (!in.colon() || !Codec<T>::read(in, v)) return false;
      out.insert_or_assign(std::move(k), std::move(v));
    }
    return in.leave_object();
  }
  static void write(Writer& w, const std::map<std::string, T>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
};

// ----------------------------------------------------------------- records

enum class Presence : std::uint8_t {
  Required,   // the key must be there; its array element too
  Optional,   // missing key: absent; the array element must be there (null is fine)
  Defaulted,  // missing key or missing trailing element: the member's default
};

// When a member is left out of what is written.
enum class Omit : std::uint8_t {
  Never,
  Absent,   // an empty optional, instead of writing null
  Default,  // a value equal to the member type's value-initialised one
};
inline constexpr Omit omit_absent = Omit::Absent;
inline constexpr Omit omit_default = Omit::Default;

template <class T, class M, class C>
struct Field {
  using Owner = T;
  using Member = M;
  using Coder = C;
  std::string_view key;
  M T::*member;
  Presence presence;
  Omit omit;
};

template <class C, class M>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

// Each takes an optional codec as its template argument, for a member whose
// JSON form differs from its type's usual one.
template <class C = void, class T, class M>
constexpr auto required(std::string_view key, M T::*member) {
  return Field<T, M, CodecOr<C, M>>{key, member, Presence::Required, Omit::Never};
}
template <class C = void, class T, class M>
constexpr auto optional(std::string_view key, std::optional<M> T::*member,
                        Omit omit = Omit::Never) {
  using Full = std::optional<M>;
  return Field<T, Full, CodecOr<C, Full>>{key, member, Presence::Optional, omit};
}
template <class C = void, class T, class M>
constexpr auto defaulted(std::string_view key, M T::*member, Omit omit = Omit::Never) {
  return Field<T, M, CodecOr<C, M>>{key, member, Presence::Defaulted, omit};
}

namespace detail {
// Plain ASCII: spelled in the text byte for byte, unless escaped.
constexpr bool plain_key(std::string_view key) {
  return std::ranges::all_of(
      key, [](char c) { return scan::is_plain_string_byte(static_cast<unsigned char>(c)); });
}
}  // namespace detail

template <class T, class Check, class... F>
struct RecordSchema {
  static constexpr std::size_t kFields = sizeof...(F);
  std::string_view name;
  std::tuple<F...> fields;
  // The fields' keys and kinds, in declaration order, for the reader's loops.
  std::array<std::string_view, sizeof...(F)> keys{};
  std::array<Presence, sizeof...(F)> presence{};
  // Keys of plain ASCII bytes: the text spells them byte for byte, and the
  // text reader may match them in place.
  std::array<bool, sizeof...(F)> plain{};
  std::array<MemberOpening, sizeof...(F)> openings{};
  // Runs after a successful read: `std::expected<void, E>(T&)`, whose error
  // refuses the record with its message (a validating constructor's rule).
  Check check{};

  template <class C>
  constexpr RecordSchema<T, C, F...> checked(C fn) const {
    return {name, fields, keys, presence, plain, openings, fn};
  }
};

template <class T, class... F>
constexpr auto record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::Owner, T> && ...), "field of another record");
  RecordSchema<T, std::nullptr_t, F...> schema{
      name, std::tuple<F...>{fields...}, {fields.key...}, {fields.presence...}};
  const auto& keys = schema.keys;
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      // Schemas are constants, so this stops the build, never a run.
      if (keys[i] == keys[j]) throw "a record declares the same key twice";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    schema.plain[i] = detail::plain_key(keys[i]);
    schema.openings[i] = MemberOpening::of(keys[i]);
  }
  return schema;
}

namespace detail {

template <class Tuple, class Fn, std::size_t... I>
constexpr void for_each_field(const Tuple& t, Fn&& fn, std::index_sequence<I...>) {
  (fn(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
}
template <class... F, class Fn>
constexpr void for_each_field(const std::tuple<F...>& t, Fn&& fn) {
  for_each_field(t, fn, std::index_sequence_for<F...>{});
}

template <class In, class T, class Tuple, std::size_t... I>
bool read_field_at(In& in, T& out, const Tuple& t, std::size_t index, std::index_sequence<I...>) {
  bool ok = false;
  if constexpr (sizeof...(I) > 0) {
    ((index == I
          ? (ok = std::tuple_element_t<I, Tuple>::Coder::read(in, out.*(std::get<I>(t).member)),
             true)
          : false) ||
     ...);
  }
  return ok;
}

std::string struct_with_elements(std::string_view name, std::size_t n);
std::string elements_in_sequence(std::size_t n);

}  // namespace detail

namespace detail {

// Keys and names are a few bytes long: compared in line, as a call to
// memcmp costs more than the comparison itself.
constexpr bool equal_short(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The members of a record's open object, through its closing brace. Read
// in place of a union's alternative (`kInPlace`), the object's other keys
// are passed over by the rules a collected value is read by, and the
// union's tag may not come again: either stops the reading unfailed, for
// the caller to read the union again as collected content.
template <bool kInPlace, class T, class C, class... F>
bool read_members(auto& in, T& out, const RecordSchema<T, C, F...>& s, std::string_view tag) {
  constexpr std::size_t N = sizeof...(F);
  std::array<bool, N + 1> seen{};
  // Writers give the members in declaration order: the one after the last
  // found is tried first.
  std::size_t expected = 0;
  if constexpr (std::decay_t<decltype(in)>::positioned()) {
    // Each field in turn, matched in place where it comes next as written:
    // the steps below, for a key that they would find unseen. The loop
    // reads the rest.
    if (in.reads_quickly()) {
      bool failed = false;
      for_each_field(s.fields, [&](const auto& f, auto I) {
        if (failed || !s.plain[I]) return;
        if constexpr (kInPlace) {
          if (equal_short(f.key, tag)) return;
        }
        if (!in.member_named(f.key, s.openings[I])) return;
        seen[I] = true;
        expected = I + 1;
        if (!std::tuple_element_t<I, std::tuple<F...>>::Coder::read(in, out.*(f.member)))
          failed = true;
      });
      if (failed) return false;
    }
  }
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!in.next_key(key, more)) return false;
    if (!more) break;
    if constexpr (kInPlace) {
      if (equal_short(key, tag)) return false;
    }
    std::size_t index = expected;
    if (index >= N || !equal_short(s.keys[index], key)) {
      index = 0;
      while (index < N && !equal_short(s.keys[index], key)) ++index;
    }
    expected = index + 1;
    if (index == N) {
      if constexpr (kInPlace) {
        std::string_view passed;
        if (!in.colon() || !in.pass(passed)) return false;
      } else {
        if (!in.colon() || !in.skip()) return false;
      }
      continue;
    }
    if (seen[index]) return in.fail(duplicate_field(s.keys[index]));
    seen[index] = true;
    if (!in.colon()) return false;
    if (!read_field_at(in, out, s.fields, index, std::index_sequence_for<F...>{})) return false;
  }
  if (!in.leave_object()) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (s.presence[i] == Presence::Required && !seen[i]) return in.fail(missing_field(s.keys[i]));
  return true;
}

template <class T, class C, class... F>
bool check_record(auto& in, T& out, const RecordSchema<T, C, F...>& s) {
  if constexpr (!std::is_null_pointer_v<C>) {
    if (auto checked = s.check(out); !checked) return in.fail(checked.error().message());
  }
  return true;
}

}  // namespace detail

// Object or array form of a record, by the rules of every stored record.
template <class T, class C, class... F>
bool read_record(auto& in, T& out, const RecordSchema<T, C, F...>& s) {
  using Tuple = std::tuple<F...>;
  constexpr std::size_t N = sizeof...(F);
  const Token t = in.peek();
  if (t == Token::Object) {
    if (!in.enter_object()) return false;
    if (!detail::read_members<false>(in, out, s, {})) return false;
  } else if (t == Token::Array) {
    if (!in.enter_array()) return false;
    bool ok = true;
    detail::for_each_field(s.fields, [&](const auto& f, auto I) {
      if (!ok) return;
      bool more = false;
      if (!in.next_element(more)) {
        ok = false;
      } else if (!more) {
        if (f.presence != Presence::Defaulted) {
          ok = in.fail(invalid_length(I, detail::struct_with_elements(s.name, N)));
        }
      } else {
        ok = std::tuple_element_t<I, Tuple>::Coder::read(in, out.*(f.member));
      }
    });
    if (!ok) return false;
    if constexpr (requires { in.remaining(); }) {
      // Command arguments word it as the doors' clients expect; collected
      // content keeps the stricter count.
      if (in.remaining() != 0)
        return in.fail(invalid_length(in.length(), in.collected()
                                                       ? detail::elements_in_sequence(N)
                                                       : std::string("fewer elements in array")));
    }
    if (!in.leave_array()) return false;
  } else {
    return in.fail_invalid_type(fmt::format("struct {}", s.name));
  }
  return detail::check_record(in, out, s);
}

// The members of a record, in declaration order, into an open object.
template <class T, class C, class... F>
void write_fields(Writer& w, const T& v, const RecordSchema<T, C, F...>& s) {
  detail::for_each_field(s.fields, [&](const auto& f, auto I) {
    using Coder = typename std::tuple_element_t<I, std::tuple<F...>>::Coder;
    const auto& m = v.*(f.member);
    using M = std::decay_t<decltype(m)>;
    // Known at compile time, so that only members that may be left out
    // need to be comparable.
    constexpr Omit omit = std::get<decltype(I)::value>(schema_of<T>.fields).omit;
    if constexpr (omit == Omit::Absent) {
      if (!m.has_value()) return;
    } else if constexpr (omit == Omit::Default) {
      if (m == M{}) return;
    }
    w.key(f.key);
    Coder::write(w, m);
  });
}

// ----------------------------------------------------------------- wrappers

// A type that is stored as its one member alone (a path, a name, a hash
// kept as text). Declared as a hidden friend when the member is private:
//   friend constexpr auto json_schema(json::Tag<SecretRef>) {
//     return json::wrapper(&SecretRef::text_);
//   }
template <class T, class M>
struct WrapperSchema {
  M T::*member;
};

template <class T, class M>
constexpr auto wrapper(M T::*member) {
  return WrapperSchema<T, M>{member};
}

// ---------------------------------------------------- enumerations of names

template <class E>
struct NameOf {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct NamesSchema {
  std::array<E, N> values;
  // In the order given, which is the order refusals list them in.
  std::array<std::string_view, N> names;

  constexpr std::string_view name_of(E e) const {
    for (std::size_t i = 0; i < N; ++i)
      if (values[i] == e) return names[i];
    return {};
  }
};

namespace detail {

// Whether V is a declared enumerator: the compiler spells an undeclared
// value as a cast, "(E)2", in its own signature text.
template <auto V>
consteval bool is_enumerator() {
  const std::string_view f = __PRETTY_FUNCTION__;
  const std::size_t at = f.find("V = ");
  return at != std::string_view::npos && f[at + 4] != '(';
}

// Enumerators are probed up to here: no named enumeration of records is
// near that long.
inline constexpr std::size_t kEnumeratorProbe = 64;

template <class E, std::size_t... I>
consteval std::array<bool, sizeof...(I)> enumerators(std::index_sequence<I...>) {
  return {is_enumerator<static_cast<E>(I)>()...};
}

}  // namespace detail

// Binds each value of an enumeration to its name:
//   json::names<Direction>({{Direction::Row, "row"}, {Direction::Column, "column"}})
// A declared value without a name, or one named twice, stops the build.
template <class E, std::size_t N>
constexpr auto names(const NameOf<E> (&pairs)[N]) {
  // Scoped, so that probing a value outside the enumerators is well defined.
  static_assert(std::is_scoped_enum_v<E>, "names are bound to enum class values");
  NamesSchema<E, N> schema{};
  for (std::size_t i = 0; i < N; ++i) {
    schema.values[i] = pairs[i].value;
    schema.names[i] = pairs[i].name;
    for (std::size_t j = 0; j < i; ++j)
      if (schema.values[j] == pairs[i].value || schema.names[j] == pairs[i].name)
        throw "an enumeration value or name is bound twice";
  }
  constexpr auto declared =
      detail::enumerators<E>(std::make_index_sequence<detail::kEnumeratorProbe>{});
  for (std::size_t v = 0; v < declared.size(); ++v)
    if (declared[v] && schema.name_of(static_cast<E>(v)).empty())
      throw "an enumeration value has no name";
  return schema;
}

// Reads a variant name into its index in `names`.
template <std::size_t N>
bool read_name(auto& in, const std::array<std::string_view, N>& names, std::size_t& index) {
  auto lookup = [&](std::string_view s) {
    for (std::size_t i = 0; i < N; ++i)
      if (detail::equal_short(names[i], s)) {
        index = i;
        return true;
      }
    return in.fail(unknown_variant(s, names.data(), N));
  };
  const Token t = in.peek();
  if (t == Token::String) {
    std::string_view s;
    return in.string(s) && lookup(s);
  }
  if (t == Token::Object) {
    if constexpr (requires { in.current(); }) {
      // A tree: the object must hold exactly one key.
      if (in.current()->as_object().size() != 1)
        return in.fail(invalid_value("map", "map with a single key"));
    }
    if (!in.enter_object()) return false;
    std::string_view key;
    bool more = false;
    if (!in.next_key(key, more)) return false;
    if (!more) return in.fail("expected value");
    if (!lookup(key) || !in.colon()) return false;
    const Token v = in.peek();
    bool unit_ok = v == Token::Null;
    if constexpr (requires { in.current(); }) {
      // Only collected content may spell the unit as {}; command arguments
      // need null.
      if (v == Token::Object && in.collected() && in.current()->as_object().empty()) {
        if (!in.enter_object()) return false;
        if (!in.next_key(key, more) || !in.leave_object()) return false;
        unit_ok = true;
      } else if (unit_ok) {
        if (!in.null()) return false;
      }
    } else if (unit_ok && !in.null()) {
      return false;
    }
    if (!unit_ok) return in.fail_invalid_type("unit");
    if (!in.next_key(key, more)) return false;
    if (more) return in.fail("expected value");
    return in.leave_object();
  }
  if constexpr (requires { in.current(); }) return in.fail_invalid_type("string or map");
  // Input that is no value at all is a syntax error, reported as such.
  if (t == Token::End || t == Token::Invalid) return in.fail_invalid_type("");
  return in.fail("expected value");
}

// Reads the tag of a tagged union: a name, or in collected content also
// the variant's position.
template <std::size_t N>
bool read_variant_tag(auto& in, const std::array<std::string_view, N>& names, std::size_t& index) {
  const Token t = in.peek();
  if (t == Token::String) {
    std::string_view s;
    if (!in.string(s)) return false;
    for (std::size_t i = 0; i < N; ++i)
      if (detail::equal_short(names[i], s)) {
        index = i;
        return true;
      }
    return in.fail(unknown_variant(s, names.data(), N));
  }
  if constexpr (requires { in.accepts_variant_index(); }) {
    if (t == Token::Number && in.accepts_variant_index()) {
      Number n;
      if (!in.number(n)) return false;
      // Trees built in code may hold a non-negative integer as signed.
      if (n.kind == Number::Kind::Signed && n.i >= 0)
        n = Number::of_unsigned(static_cast<std::uint64_t>(n.i));
      if (n.kind != Number::Kind::Unsigned)
        return in.fail(invalid_type(n.describe(), "variant identifier"));
      if (n.u >= N)
        return in.fail(invalid_value(n.describe(), fmt::format("variant index 0 <= i < {}", N)));
      index = static_cast<std::size_t>(n.u);
      return true;
    }
  }
  return in.fail_invalid_type("variant identifier");
}

// ------------------------------------------------------------ tagged unions

// A union written as one object whose `tag` key names the alternative and
// whose other keys are the alternative's record.
template <class A>
struct AlternativeName {
  std::string_view name;
};

// The name of one alternative of a tagged union.
template <class A>
constexpr AlternativeName<A> alternative(std::string_view name) {
  return {name};
}

template <class V, std::size_t N>
struct TaggedSchema {
  std::string_view name;
  std::string_view tag;
  // In the order given: the order refusals list them in, and the position
  // that collected content may give instead of a name.
  std::array<std::string_view, N> names;
  // The variant index of each name, and the name of each variant index.
  std::array<std::size_t, N> index_of_name;
  std::array<std::string_view, N> name_of_index;
  // A tag the text reader may match in place (see RecordSchema::plain).
  bool plain_tag = false;
  MemberOpening tag_opening{};
};

namespace detail {
template <class A, class V>
struct VariantIndex;
template <class A, class... T>
struct VariantIndex<A, std::variant<T...>> {
  static constexpr std::size_t value = [] {
    constexpr bool match[] = {std::is_same_v<A, T>...};
    for (std::size_t i = 0; i < sizeof...(T); ++i)
      if (match[i]) return i;
    return sizeof...(T);
  }();
};
}  // namespace detail

// Names every alternative of the variant V:
//   json::internally_tagged<RemoteRef>("RemoteRef", "kind",
//       json::alternative<RemoteLocal>("local"), json::alternative<RemoteSsh>("ssh"))
// An alternative named twice or left without a name stops the build.
template <class V, class... A>
constexpr auto internally_tagged(std::string_view name, std::string_view tag,
                                 AlternativeName<A>... alternatives) {
  constexpr std::size_t N = sizeof...(A);
  static_assert(std::variant_size_v<V> == N, "one name per alternative");
  static_assert(((detail::VariantIndex<A, V>::value < N) && ...),
                "not an alternative of the union");
  TaggedSchema<V, N> schema{
      name, tag, {alternatives.name...}, {detail::VariantIndex<A, V>::value...}, {}};
  for (std::size_t i = 0; i < N; ++i) {
    if (!schema.name_of_index[schema.index_of_name[i]].empty())
      throw "an alternative is named twice";
    schema.name_of_index[schema.index_of_name[i]] = schema.names[i];
  }
  schema.plain_tag = detail::plain_key(tag);
  schema.tag_opening = MemberOpening::of(tag);
  return schema;
}

// Reads a collected value as T, reporting a failure on `in`.
template <class T>
bool read_collected(auto& in, const Value& held, T& out) {
  TreeReader tree(held, true);
  if (Codec<T>::read(tree, out)) return true;
  return in.fail_with(tree.error());
}

namespace detail {
template <class V, std::size_t... I>
bool read_alternative(auto& in, const Value& held, std::size_t index, V& out,
                      std::index_sequence<I...>) {
  bool ok = false;
  ((index == I ? (ok = read_collected(in, held, out.template emplace<I>()), true) : false) || ...);
  return ok;
}
}  // namespace detail

namespace detail {

// An alternative whose record is read by its schema in sight.
template <class A>
concept InPlaceAlternative = !HasDeclaredCodec<A> && HasSchema<A> && requires {
  std::decay_t<decltype(schema_of<A>)>::kFields;
};

template <class V, std::size_t... I>
constexpr bool any_in_place(std::index_sequence<I...>) {
  return (InPlaceAlternative<std::variant_alternative_t<I, V>> || ...);
}

template <std::size_t I, class V, std::size_t N>
bool read_alternative_in_place(TextReader& in, V& out, const TaggedSchema<V, N>& s) {
  using A = std::variant_alternative_t<I, V>;
  if constexpr (InPlaceAlternative<A>) {
    A& alternative = out.template emplace<I>();
    return read_members<true>(in, alternative, schema_of<A>, s.tag) &&
           check_record(in, alternative, schema_of<A>);
  } else {
    return false;
  }
}

// A union as written: its tag first, then its alternative's members, read
// straight from the text. What this cannot read, or reads otherwise than
// the collected alternative would be, it leaves unread for the caller to
// rewind.
template <class V, std::size_t N, std::size_t... I>
bool read_tagged_in_place(TextReader& in, V& out, const TaggedSchema<V, N>& s,
                          std::index_sequence<I...>) {
  if (!in.enter_object() || !in.member_named(s.tag, s.tag_opening)) return false;
  std::size_t name = 0;
  if (!read_variant_tag(in, s.names, name)) return false;
  const std::size_t index = s.index_of_name[name];
  bool ok = false;
  ((index == I ? (ok = read_alternative_in_place<I>(in, out, s), true) : false) || ...);
  return ok;
}

}  // namespace detail

template <class V, std::size_t N>
bool read_tagged(auto& in, V& out, const TaggedSchema<V, N>& s) {
  constexpr auto kAlternatives = std::make_index_sequence<std::variant_size_v<V>>{};
  if constexpr (std::decay_t<decltype(in)>::positioned() &&
                detail::any_in_place<V>(kAlternatives)) {
    if (in.reads_quickly() && s.plain_tag && in.peek() == Token::Object) {
      const TextReader::Mark mark = in.mark();
      if (detail::read_tagged_in_place(in, out, s, kAlternatives)) return true;
      in.rewind(mark);
    }
  }
  const Token t = in.peek();
  std::optional<std::size_t> index;
  Value held;
  if (t == Token::Object) {
    if (!in.enter_object()) return false;
    Object rest;
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!in.next_key(key, more)) return false;
      if (!more) break;
      if (key == s.tag) {
        if (index) return in.fail(duplicate_field(s.tag));
        std::size_t i = 0;
        if (!in.colon() || !read_variant_tag(in, s.names, i)) return false;
        index = i;
      } else {
        std::string k(key);
        Value v;
        if (!in.colon() || !in.capture(v)) return false;
        rest.emplace_back(std::move(k), std::move(v));
      }
    }
    if (!in.leave_object()) return false;
    if (!index) return in.fail(missing_field(s.tag));
    held = Value(std::move(rest));
  } else if (t == Token::Array) {
    if (!in.enter_array()) return false;
    bool more = false;
    if (!in.next_element(more)) return false;
    if (!more) return in.fail(missing_field(s.tag));
    std::size_t i = 0;
    if (!read_variant_tag(in, s.names, i)) return false;
    index = i;
    Array rest;
    for (;;) {
      if (!in.next_element(more)) return false;
      if (!more) break;
      if (!in.capture(rest.emplace_back())) return false;
    }
    if (!in.leave_array()) return false;
    held = Value(std::move(rest));
  } else {
    return in.fail_invalid_type(fmt::format("internally tagged enum {}", s.name));
  }
  return detail::read_alternative(in, held, s.index_of_name[*index], out,
                                  std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V, std::size_t N>
void write_tagged(Writer& w, const V& v, const TaggedSchema<V, N>& s) {
  w.begin_object();
  w.key(s.tag);
  w.string(s.name_of_index[v.index()]);
  std::visit([&](const auto& alt) { write_fields(w, alt, schema_of<std::decay_t<decltype(alt)>>); },
             v);
  w.end_object();
}

// ------------------------------------------------------- codecs by schema

// The codec a schema gives. Out-of-line codecs are defined with it in their
// source file (KAVO_JSON_DEFINE); a schema visible where it is used (tests,
// benchmarks) gives the codec directly.
template <class T>
struct SchemaCodec {
  static bool read(auto& in, T& out) {
    constexpr auto& s = schema_of<T>;
    using S = std::decay_t<decltype(s)>;
    if constexpr (requires { S::kFields; }) {
      return read_record(in, out, s);
    } else if constexpr (requires { s.tag; }) {
      return read_tagged(in, out, s);
    } else if constexpr (requires { s.member; }) {
      return Codec<std::decay_t<decltype(out.*(s.member))>>::read(in, out.*(s.member));
    } else {
      std::size_t index = 0;
      if (!read_name(in, s.names, index)) return false;
      out = s.values[index];
      return true;
    }
  }
  static void write(Writer& w, const T& v) {
    constexpr auto& s = schema_of<T>;
    using S = std::decay_t<decltype(s)>;
    if constexpr (requires { S::kFields; }) {
      w.begin_object();
      write_fields(w, v, s);
      w.end_object();
    } else if constexpr (requires { s.tag; }) {
      write_tagged(w, v, s);
    } else if constexpr (requires { s.member; }) {
      Codec<std::decay_t<decltype(v.*(s.member))>>::write(w, v.*(s.member));
    } else {
      const std::string_view name = s.name_of(v);
      KAVO_INVARIANT(!name.empty(), "an enumeration value outside its declared values");
      w.string(name);
    }
  }
};

template <HasDeclaredCodec T>
struct Codec<T> {
  static bool read(auto& in, T& out) { return json_read(in, out); }
  static void write(Writer& w, const T& v) { json_write(w, v); }
};

// Declared codecs first: their schema may be out of sight.
template <class T>
requires(!HasDeclaredCodec<T> && HasSchema<T>) struct Codec<T> : SchemaCodec<T> {
};

}  // namespace kavo::json

#include "json/describe.hpp"

// Defines the codec that KAVO_JSON_CODEC declared, from the schema in
// sight, in the namespace where it was declared; and its description
// (describe.hpp), so that the schema can be described out of sight.
#define KAVO_JSON_DEFINE(T)                                                               \
  bool json_read(::kavo::json::TextReader& in, T& out) {                                  \
    return ::kavo::json::SchemaCodec<T>::read(in, out);                                   \
  }                                                                                       \
  bool json_read(::kavo::json::TreeReader& in, T& out) {                                  \
    return ::kavo::json::SchemaCodec<T>::read(in, out);                                   \
  }                                                                                       \
  void json_write(::kavo::json::Writer& w, const T& value) {                              \
    ::kavo::json::SchemaCodec<T>::write(w, value);                                        \
  }                                                                                       \
  std::string json_describe(::kavo::json::Describer& d, ::kavo::json::Tag<T>) {           \
    return ::kavo::json::describe_schema<T>(d);                                           \
  }
