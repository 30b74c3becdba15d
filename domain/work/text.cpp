#include "domain/work/text.hpp"

#include "base/utf8.hpp"
#include "domain/validation.hpp"

namespace kavo::domain {

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < n && i < text.size(); ++taken)
    i += decode_utf8(text, i).length;
  return text.substr(0, i);
}

std::string flatten_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    if (validation::is_white_space(c.value)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

}  // namespace kavo::domain
