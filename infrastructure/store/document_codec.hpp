// Reading and writing a document as its record. Included by the stores'
// sources only: it brings in the JSON codecs' templates.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store::document {

// The bytes as one T: an empty or malformed document is Serialization with
// the reader's message and position.
template <class T>
domain::StoreResult<T> parse(std::string_view bytes) {
  auto doc = json::read<T>(bytes);
  if (!doc) return std::unexpected(serialization_error(doc.error()));
  return std::move(*doc);
}

// The document at `path` as T, or `missing` when there is none.
template <class T>
domain::StoreResult<T> read(domain::FileSystem& fs, std::string_view path, T missing) {
  auto bytes = read_bytes(fs, path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return missing;
  return parse<T>(**bytes);
}

// Two-space pretty JSON, no newline after the closing brace.
template <class T>
domain::StoreResult<void> write(domain::FileSystem& fs, std::string_view folder,
                                std::string_view path, const T& doc,
                                Access access = Access::Default) {
  return write_bytes(fs, folder, path, json::write(doc), access);
}

}  // namespace kavo::infrastructure::store::document
