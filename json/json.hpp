// The JSON module's front door: read a whole document into a type, read a
// value tree into a type, write a value in the pretty or compact form.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kavo::json {

// Reads one document: the value, then nothing but whitespace. Errors carry
// their line and column.
template <class T>
std::expected<T, Error> read(std::string_view text) {
  TextReader in(text);
  T out{};
  if (Codec<T>::read(in, out) && in.finish()) return out;
  return std::unexpected(in.take_error());
}

// Reads a value tree (command arguments) by the same rules; errors carry no
// position.
template <class T>
std::expected<T, Error> read_tree(const Value& tree) {
  TreeReader in(tree, false);
  T out{};
  if (Codec<T>::read(in, out)) return out;
  return std::unexpected(in.take_error());
}

// Parses any well-formed document into a tree.
std::expected<Value, Error> parse(std::string_view text);

template <class T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

template <class T>
std::string write(const T& value, Style style = Style::Pretty) {
  Writer w(style);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string write_compact(const T& value) {
  return write(value, Style::Compact);
}

// The tree a value writes as: the tree its compact text reads back as,
// built without the text. A value nested deeper than a document may be is
// refused as its text would be, with that text's message and position.
template <class T>
std::expected<Value, Error> to_value(const T& value) {
  Writer w = Writer::tree_builder();
  Codec<T>::write(w, value);
  if (auto tree = w.take_tree()) return std::move(*tree);
  return parse(write_compact(value));
}

}  // namespace kavo::json
