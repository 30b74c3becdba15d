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

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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
std::string nullable(std::string type);
std::string array_of(std::string type);
std::string record_of(std::string type);

// Every record is described by the same few functions over constant tables,
// so a record's codec source pays for its table and not for its own copy of
// the text building.
using DescribeFn = std::string (*)(Describer&);

struct FieldText {
  std::string_view key;
  Presence presence;
  Omit omit;
  // The member as its coder reads and writes it.
  DescribeFn coded;
  // The member's value type, for a member written only when present.
  DescribeFn present;
};

struct AlternativeText {
  std::string_view name;
  std::span<const FieldText> fields;
};

std::string describe_record(Describer& d, std::string_view name, std::string_view owner,
                            std::span<const FieldText> fields,
                            std::initializer_list<std::string_view> unwritten);
std::string describe_union(Describer& d, std::string_view name, std::string_view owner,
                           std::string_view tag, std::span<const AlternativeText> alternatives);
std::string describe_names(std::span<const std::string_view> names);

// The text of a member read or written by the coder C.
template <class C, class M>
std::string describe_coded(Describer& d) {
  if constexpr (std::is_same_v<C, Codec<M>>) {
    return describe<M>(d);
  } else if constexpr (requires { C::describe(d); }) {
    return C::describe(d);
  } else if constexpr (requires { typename ListCodecElement<C>::Element; }) {
    using L = ListCodecElement<C>;
    return array_of(describe_coded<typename L::Coder, typename L::Element>(d));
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

template <class F>
constexpr FieldText field_text(const F& f) {
  using M = typename F::Member;
  using C = typename F::Coder;
  constexpr bool plain = std::is_same_v<C, Codec<M>>;
  DescribeFn coded = nullptr;
  if constexpr (plain)
    coded = &describe<M>;
  else
    coded = &describe_coded<C, M>;
  DescribeFn present = nullptr;
  if constexpr (plain) present = &describe<typename OptionalValue<M>::Type>;
  return {f.key, f.presence, f.omit, coded, present};
}

template <class T>
inline constexpr auto kFieldTexts = std::apply(
    [](const auto&... f) { return std::array<FieldText, sizeof...(f)>{field_text(f)...}; },
    schema_of<T>.fields);

template <class V, std::size_t... I>
constexpr auto alternative_texts(std::index_sequence<I...>) {
  return std::array<AlternativeText, sizeof...(I)>{AlternativeText{
      schema_of<V>.name_of_index[I], kFieldTexts<std::variant_alternative_t<I, V>>}...};
}

template <class V>
inline constexpr auto kAlternativeTexts =
    alternative_texts<V>(std::make_index_sequence<std::variant_size_v<V>>{});

template <class T>
inline constexpr std::string_view kOwner = qualified_type_name<T>();

}  // namespace detail

// The text of T by the schema in sight. `unwritten` names keys a
// hand-written codec never writes.
template <class T>
std::string describe_schema(Describer& d, std::initializer_list<std::string_view> unwritten = {}) {
  constexpr auto& s = schema_of<T>;
  using S = std::decay_t<decltype(s)>;
  if constexpr (requires { S::kFields; }) {
    return detail::describe_record(d, s.name, detail::kOwner<T>, detail::kFieldTexts<T>, unwritten);
  } else if constexpr (requires { s.tag; }) {
    return detail::describe_union(d, s.name, detail::kOwner<T>, s.tag,
                                  detail::kAlternativeTexts<T>);
  } else if constexpr (requires { s.member; }) {
    // The wrapped type alone: a wrapper may share its union's name.
    return describe<std::decay_t<decltype(std::declval<T&>().*(s.member))>>(d);
  } else {
    return detail::describe_names(s.names);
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
    return detail::nullable(describe<typename T::value_type>(d));
  } else if constexpr (detail::IsVectorType<T>::value) {
    return detail::array_of(describe<typename T::value_type>(d));
  } else if constexpr (detail::IsStringMap<T>::value) {
    return detail::record_of(describe<typename T::mapped_type>(d));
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
