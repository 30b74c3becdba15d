// Quoting texts for the settings files that agent programs read. Paths,
// models and ids come from the user and must not break the file they are
// written into.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kavo::infrastructure::permission {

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

// "[]", or one quoted entry a line at six blanks, then "\n    ]".
std::string json_string_array(std::span<const std::string> entries);

}  // namespace kavo::infrastructure::permission
