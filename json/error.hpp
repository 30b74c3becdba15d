// The one error type of the JSON module: a message, and where in the text
// the reader stood when it failed. Values read from a tree and messages
// produced while writing carry no position.
#pragma once

#include <cstddef>
#include <string>

namespace kavo::json {

struct Error {
  std::string message;
  // Lines count from 1; 0 means the error has no position.
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "message at line L column C", or the bare message without a position.
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace kavo::json
