// The text of a git configuration file as git reads it: ASCII blanks and
// case, whatever the locale.
#pragma once

#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace kavo::infrastructure::config_text {

constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

inline std::string lowered(std::string text) {
  for (char& c : text) c = to_ascii_lower(c);
  return text;
}

}  // namespace kavo::infrastructure::config_text
