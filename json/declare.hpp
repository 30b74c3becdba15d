// What a record's header needs to declare the record's JSON codec, without
// the templates that implement it:
//
//   struct PairedDevice { ... };
//   KAVO_JSON_CODEC(PairedDevice);          // beside the record, same namespace
//
// One source file per group of records then gives the schemas and defines
// the codecs (see codec.hpp):
//
//   constexpr auto json_schema(json::Tag<PairedDevice>) { ... }
//   KAVO_JSON_DEFINE(PairedDevice)
//
// A type whose stored member is private declares its schema as a friend:
//   KAVO_JSON_SCHEMA_FRIEND(DeviceName);
#pragma once

#include <string>

namespace kavo::json {

class TextReader;
class TreeReader;
class Writer;
class Describer;

template <class T>
struct Tag {};

}  // namespace kavo::json

#define KAVO_JSON_CODEC(T)                                                     \
  bool json_read(::kavo::json::TextReader& in, T& out);                        \
  bool json_read(::kavo::json::TreeReader& in, T& out);                        \
  void json_write(::kavo::json::Writer& w, const T& value);                    \
  std::string json_describe(::kavo::json::Describer& d, ::kavo::json::Tag<T>)

#define KAVO_JSON_SCHEMA_FRIEND(T) friend constexpr auto json_schema(::kavo::json::Tag<T>)
