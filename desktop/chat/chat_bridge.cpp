#include "desktop/chat/chat_bridge.hpp"

#include "base/overloaded.hpp"
#include "domain/ports/reply_event.hpp"

namespace kavo::desktop::chat {

namespace dto = backend::dto;

std::size_t reply_chunk_bytes(const dto::ReplyChunk& chunk) { return dto::replay_size(chunk); }

namespace {
// Unicode white space as the text's characters; a final answer made of
// nothing else is empty.
bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      ++i;
      continue;
    }
    const std::string_view rest = s.substr(i);
    // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
    static constexpr std::string_view kWide[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
        "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
        "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
        "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    bool matched = false;
    for (std::string_view w : kWide)
      if (rest.starts_with(w)) {
        i += w.size();
        matched = true;
        break;
      }
    if (!matched) return false;
  }
  return true;
}
}  // namespace

std::optional<dto::ReplyChunk> chunk_from_event(const domain::ReplyEvent& event) {
  using E = domain::ReplyEvent;
  return std::visit(Overloaded{
                        [](const E::TextDelta& e) -> std::optional<dto::ReplyChunk> {
                          return dto::ReplyTextDelta{e.text};
                        },
                        [](const E::ToolActivity& e) -> std::optional<dto::ReplyChunk> {
                          return dto::ReplyToolActivity{e.label};
                        },
                        [](const E::Error& e) -> std::optional<dto::ReplyChunk> {
                          return dto::ReplyError{e.message};
                        },
                        [](const E::Final& e) -> std::optional<dto::ReplyChunk> {
                          if (blank(e.text))
                            return dto::ReplyError{std::string(kEmptyFinalMessage)};
                          return dto::ReplyFinal{e.text};
                        },
                        [](const auto&) -> std::optional<dto::ReplyChunk> { return std::nullopt; },
                    },
                    event.value);
}

}  // namespace kavo::desktop::chat
