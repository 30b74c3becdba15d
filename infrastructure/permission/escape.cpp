#include "infrastructure/permission/escape.hpp"

namespace kavo::infrastructure::permission {

std::string json_string_array(std::span<const std::string> entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ",\n";
    out += "      ";
    out += json_quoted(entries[i]);
  }
  out += "\n    ]";
  return out;
}

}  // namespace kavo::infrastructure::permission
