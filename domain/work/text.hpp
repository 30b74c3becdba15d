// Text helpers of the work item records: character-counted prefixes and
// white-space flattening. Characters are Unicode scalar values read by the
// one UTF-8 decoder, so a cut never splits a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavo::domain {

// The first `n` characters of `text` (all of it when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t n);

// Every run of white space becomes one blank; leading and trailing white
// space is removed.
std::string flatten_white_space(std::string_view text);

}  // namespace kavo::domain
