// A type's JSON form as TypeScript, from the same schema its codec is built
// from, so that the web client's copy of the records can be checked
// against it:
//
//   json::Describer d(json::Way::Written);
//   std::string answer = json::describe<TicketDto>(d);   // "TicketDto"
//   d.declarations();   // "export type TicketDto = { ... };" and the rest
//
// One type reads two ways. What the core reads (Way::Read) lets a sender
// leave out what has a default or may be absent; what it writes
// (Way::Written) leaves out only what it omits. A record whose two forms
// differ gets its read form named with "In" added.
//
// Records and tagged unions become named types; enumerations, wrappers and
// containers are spelled in place. A type whose schema lies out of sight
// is reached through the `json_describe` that KAVO_JSON_DEFINE emits beside
// its codec; a hand-written codec comes with a hand-written one.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/type_name.hpp"
#include "json/codec.hpp"

namespace kavo::json {

enum class Way : std::uint8_t { Read, Written };

class Describer {
 public:
  explicit Describer(Way way = Way::Written) : way_(way) {}

  Way way() const { return way_; }

  // The name by which a named type is referred to in the current way;
  // `body` gives its text, run once for each way. Two distinct types given
  // one name with different texts are a fault of the schemas
  // (std::logic_error naming both).
  std::string named(std::string_view name, std::string_view owner,
                    const std::function<std::string()>& body);

  // Runs `fn` with the way switched, then switches it back.
  template <class Fn>
  auto in_way(Way way, Fn&& fn) {
    const Way saved = way_;
    way_ = way;
    struct Restore {
      Describer& d;
      Way w;
      ~Restore() { d.way_ = w; }
    } restore{*this, saved};
    return fn();
  }

  // A type no description reaches: spelled `unknown`, and listed so that a
  // caller can refuse to leave it so.
  std::string gap(std::string_view owner);
  const std::set<std::string>& gaps() const { return gaps_; }

  // Every named type met, as `export type Name = ...;`, ordered by name.
  std::string declarations() const;

 private:
  struct Named {
    std::string owner;
    std::string text;
  };

  Way way_;
  // By owner and way: the name chosen once its text is known.
  std::map<std::pair<std::string, Way>, std::string> chosen_;
  std::set<std::pair<std::string, Way>> open_;
  std::map<std::string, Named, std::less<>> types_;
  std::set<std::string> gaps_;
};

template <class T>
std::string describe(Describer& d);

namespace detail {

template <class T>
struct IsOptionalType : std::false_type {};
template <class T>
struct IsOptionalType<std::optional<T>> : std::true_type {};

template <class T>
struct IsVectorType : std::false_type {};
template <class T, class A>
struct IsVectorType<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

template <class C>
struct ListCodecElement {};
template <class T, class E>
struct ListCodecElement<ListCodec<T, E>> {
  using Element = T;
  using Coder = E;
};

template <class T>
concept DescribedOutOfLine = requires(Describer& d) {
  { json_describe(d, Tag<T>{}) } -> std::convertible_to<std::string>;
};

// A key as a property name: quoted unless it is a plain identifier.
std::string property(std::string_view key);
std::string literal(std::string_view text);

// The text of a member read or written by the coder C.
template <class C, class M>
std::string describe_coded(Describer& d) {
  if constexpr (std::is_same_v<C, Codec<M>>) {
    return describe<M>(d);
  } else if constexpr (requires { C::describe(d); }) {
    return C::describe(d);
  } else if constexpr (requires { typename ListCodecElement<C>::Element; }) {
    using L = ListCodecElement<C>;
    return "Array<" + describe_coded<typename L::Coder, typename L::Element>(d) + ">";
  } else {
    return d.gap(qualified_type_name<C>());
  }
}

template <class M>
struct OptionalValue {
  using Type = M;
};
template <class M>
struct OptionalValue<std::optional<M>> {
  using Type = M;
};

// One member of a record: what may be left out depends on the way. The
// core reads a missing optional or defaulted key as absent or default; it
// leaves a key out of what it writes only when the field says so.
template <class F>
std::string describe_field(Describer& d, const F& f) {
  using M = typename F::Member;
  using C = typename F::Coder;
  bool may_lack = false;
  std::string type;
  if (d.way() == Way::Read) {
    may_lack = f.presence != Presence::Required;
    type = describe_coded<C, M>(d);
  } else if (f.omit == Omit::Absent && std::is_same_v<C, Codec<M>>) {
    may_lack = true;
    type = describe<typename OptionalValue<M>::Type>(d);
  } else {
    may_lack = f.omit != Omit::Never;
    type = describe_coded<C, M>(d);
  }
  return property(f.key) + (may_lack ? "?: " : ": ") + type;
}

template <class S>
std::string describe_members(Describer& d, const S& s, std::string_view separator,
                             std::initializer_list<std::string_view> unwritten) {
  std::string out;
  for_each_field(s.fields, [&](const auto& f, auto) {
    if (d.way() == Way::Written)
      for (std::string_view skip : unwritten)
        if (f.key == skip) return;
    if (!out.empty()) out += separator;
    out += describe_field(d, f);
  });
  return out;
}

template <class V, class S, std::size_t... I>
std::string describe_alternatives(Describer& d, const S& s, std::index_sequence<I...>) {
  std::string out;
  auto one = [&](std::string_view name, std::string members) {
    out += "\n  | { " + property(s.tag) + ": " + literal(name);
    if (!members.empty()) out += "; " + members;
    out += " }";
  };
  (one(s.name_of_index[I],
       describe_members(d, schema_of<std::variant_alternative_t<I, V>>, "; ", {})),
   ...);
  return out;
}

}  // namespace detail

// The text of T by the schema in sight. `unwritten` names keys a
// hand-written codec never writes.
template <class T>
std::string describe_schema(Describer& d, std::initializer_list<std::string_view> unwritten = {}) {
  constexpr auto& s = schema_of<T>;
  using S = std::decay_t<decltype(s)>;
  if constexpr (requires { S::kFields; }) {
    return d.named(s.name, qualified_type_name<T>(), [&d, unwritten] {
      const std::string members = detail::describe_members(d, schema_of<T>, ";\n  ", unwritten);
      return members.empty() ? std::string("Record<string, never>") : "{\n  " + members + ";\n}";
    });
  } else if constexpr (requires { s.tag; }) {
    // Alternatives are spelled inside their union: two unions may each have
    // one of the same name.
    return d.named(s.name, qualified_type_name<T>(), [&d] {
      return detail::describe_alternatives<T>(d, schema_of<T>,
                                              std::make_index_sequence<std::variant_size_v<T>>{});
    });
  } else if constexpr (requires { s.member; }) {
    // The wrapped type alone: a wrapper may share its union's name.
    return describe<std::decay_t<decltype(std::declval<T&>().*(s.member))>>(d);
  } else {
    std::string out;
    for (std::string_view name : s.names) {
      if (!out.empty()) out += " | ";
      out += detail::literal(name);
    }
    return out;
  }
}

template <class T>
std::string describe(Describer& d) {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Uuid> || UuidLike<T>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Value>) {
    return "Json";
  } else if constexpr (detail::IsOptionalType<T>::value) {
    return describe<typename T::value_type>(d) + " | null";
  } else if constexpr (detail::IsVectorType<T>::value) {
    return "Array<" + describe<typename T::value_type>(d) + ">";
  } else if constexpr (detail::IsStringMap<T>::value) {
    return "Record<string, " + describe<typename T::mapped_type>(d) + ">";
  } else if constexpr (detail::DescribedOutOfLine<T>) {
    return json_describe(d, Tag<T>{});
  } else if constexpr (HasSchema<T>) {
    return describe_schema<T>(d);
  } else if constexpr (requires { Codec<T>::describe(d); }) {
    return Codec<T>::describe(d);
  } else {
    return d.gap(qualified_type_name<T>());
  }
}

}  // namespace kavo::json
