// A command's `args` as the invoke body holds them: their text, read
// through once already by the body's reader, which noted where a request
// record stands in it; and the tree made of that text the first time a
// reader asks for one. Most commands read one request record, which is
// read straight from its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.hpp"

namespace kavo::json {
class TextReader;
}

namespace kavo::web_server {

struct ArgsText {
  enum class Shape : std::uint8_t { Absent, Null, Object, Other };
  // Empty when the body has no `args`.
  std::string_view text;
  Shape shape = Shape::Absent;
  bool has_members = false;
  // The value of the last `request` member, the one the tree finds.
  std::optional<std::string_view> request;
};

// Reads `args` by the rules a tree is read by (depth, numbers, escapes),
// refusing what they refuse with the same message, and notes its shape.
bool read_args_text(json::TextReader& in, ArgsText& out);

class CommandArgs {
 public:
  CommandArgs() = default;
  // The text must outlive this.
  explicit CommandArgs(const ArgsText& text) : text_(text) {}

  const ArgsText& text() const { return text_; }
  // Null when the body has no `args`.
  const json::Value& value() const;

 private:
  ArgsText text_;
  // One command runs on one thread, so the lazy tree needs no lock.
  mutable std::optional<json::Value> tree_;
};

}  // namespace kavo::web_server
