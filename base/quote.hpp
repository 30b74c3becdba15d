// Quoting texts for the JSON and TOML files that other programs read.
// Paths, models and ids come from users and must not break the file they
// are written into.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// The text as the inside of a JSON string: `\\`, `\"`, `\t`, `\n`, `\r`,
// `\u00xx` for the other characters below U+0020; everything else as it
// stands. Malformed UTF-8 becomes U+FFFD, which every reader accepts.
std::string json_escape(std::string_view text);

// As json_escape, and U+007F as `\u007f`, which TOML basic strings forbid
// as it stands.
std::string toml_escape(std::string_view text);

// The text between double quotes, escaped for JSON or for TOML.
std::string json_quoted(std::string_view text);
std::string toml_quoted(std::string_view text);

}  // namespace kavo
