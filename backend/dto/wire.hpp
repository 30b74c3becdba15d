// The two written forms of every wire record. The desktop door writes a
// record straight to compact text in field order; the remote door first
// makes the record's value tree and writes it with the keys of every object
// sorted. Both give the same keys and values.
#pragma once

#include <expected>
#include <string>

#include "json/json.hpp"

namespace kavo::backend::dto {

template <class T>
std::string desktop_json(const T& record) {
  return json::write_compact(record);
}

// Fails only for a record nested deeper than a document may be, which the
// remote door answers as a serialisation error.
template <class T>
std::expected<json::Value, json::Error> remote_value(const T& record) {
  auto tree = json::to_value(record);
  if (tree) tree->sort_keys();
  return tree;
}

std::string write_tree(const json::Value& tree);

// The text of remote_value, written in one pass without the tree; the tree
// is made only for a record it would refuse, to tell why.
template <class T>
std::expected<std::string, json::Error> remote_json(const T& record) {
  json::Writer w = json::Writer::sorted_builder();
  json::write(w, record);
  if (auto text = w.take_sorted()) return std::move(*text);
  auto tree = remote_value(record);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return write_tree(*tree);
}

}  // namespace kavo::backend::dto
