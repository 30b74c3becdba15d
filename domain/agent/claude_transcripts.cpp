#include "domain/agent/claude_transcripts.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace kavo::domain {

std::string claude_transcript_folder(std::string_view working_dir) {
  std::string name;
  name.reserve(working_dir.size());
  for (std::size_t i = 0; i < working_dir.size();) {
    const char c = working_dir[i];
    name.push_back(is_ascii_letter(c) || is_ascii_digit(c) ? c : '-');
    i += decode_utf8(working_dir, i).length;
  }
  return name;
}

}  // namespace kavo::domain
