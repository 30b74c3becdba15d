// The byte form of a project document: two-space pretty JSON ended by one
// line feed. Include where a document is read or written (it pulls in the
// JSON codecs, which headers must not).
#pragma once

#include <string>
#include <string_view>

#include "application/error.hpp"
#include "application/project/meta.hpp"
#include "json/json.hpp"

namespace kavo::application {

// The writer cannot fail on a record, so this always succeeds; the result
// type keeps the "serialize failed" case callers are written against.
template <class T>
AppResult<std::string> to_json_bytes(const T& document) {
  return detail::pretty_document(json::write(document));
}

// Exactly one JSON value, white space after it allowed; "deserialize
// failed: {}" otherwise.
template <class T>
AppResult<T> from_json_bytes(std::string_view bytes) {
  auto value = json::read<T>(bytes);
  if (!value) return std::unexpected(detail::deserialize_failed(value.error().text()));
  return std::move(*value);
}

}  // namespace kavo::application
