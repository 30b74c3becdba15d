// Terminal output in the two forms a page channel carries it.
#pragma once

#include <string>
#include <string_view>

namespace kavo::desktop {

// Terminal bytes as a JSON array of their decimal values, "[104,105]".
std::string terminal_chunk_json(const std::string& bytes);

// Terminal bytes as UTF-8 text with one character per byte: byte b is the
// code point b (U+0000 to U+00FF), but 0 is U+0100, as no NUL crosses to
// the page. The page reads each character's code back modulo 256: one
// character per byte, where the decimal array takes about four.
std::string terminal_chunk_text(std::string_view bytes);

}  // namespace kavo::desktop
