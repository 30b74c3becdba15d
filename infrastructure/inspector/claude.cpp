#include "infrastructure/inspector/claude.hpp"

#include <fmt/core.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "diag/diag.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/validation.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

// What a transcript line may hold; every other key is ignored.
struct ContentBlock {
  std::optional<std::string> text;
};
// Plain text, or blocks.
using Content = std::variant<std::string, std::vector<ContentBlock>>;
struct Usage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
};
struct InnerMessage {
  std::optional<std::string> role;
  std::optional<Content> content;
  std::optional<Usage> usage;
};
struct TranscriptLine {
  std::optional<std::string> role;
  std::optional<InnerMessage> message;
  std::optional<Content> content;
  std::optional<Usage> usage;
};

// A string or a list of blocks; anything else makes the line unreadable.
struct ContentCodec {
  static bool read(auto& in, std::optional<Content>& out) {
    switch (in.peek()) {
      case json::Token::Null: out.reset(); return in.null();
      case json::Token::String: {
        std::string text;
        if (!json::Codec<std::string>::read(in, text)) return false;
        out = std::move(text);
        return true;
      }
      case json::Token::Array: {
        std::vector<ContentBlock> blocks;
        if (!json::Codec<std::vector<ContentBlock>>::read(in, blocks)) return false;
        out = std::move(blocks);
        return true;
      }
      default: return in.fail_invalid_type("a string or a list of content blocks");
    }
  }
  static void write(json::Writer& w, const std::optional<Content>&) { w.null(); }
};

constexpr auto json_schema(json::Tag<ContentBlock>) {
  using R = ContentBlock;
  return json::record<R>("ContentBlock", json::optional("text", &R::text));
}
constexpr auto json_schema(json::Tag<Usage>) {
  using R = Usage;
  return json::record<R>("Usage", json::optional("input_tokens", &R::input_tokens),
                         json::optional("output_tokens", &R::output_tokens));
}
constexpr auto json_schema(json::Tag<InnerMessage>) {
  using R = InnerMessage;
  return json::record<R>("InnerMessage", json::optional("role", &R::role),
                         json::optional<ContentCodec>("content", &R::content),
                         json::optional("usage", &R::usage));
}
constexpr auto json_schema(json::Tag<TranscriptLine>) {
  using R = TranscriptLine;
  return json::record<R>(
      "TranscriptLine", json::optional("role", &R::role), json::optional("message", &R::message),
      json::optional<ContentCodec>("content", &R::content), json::optional("usage", &R::usage));
}


std::string text_of(const Content& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return *text;
  std::string out;
  bool first = true;
  for (const auto& block : std::get<std::vector<ContentBlock>>(content)) {
    if (!block.text) continue;
    if (!first) out += ' ';
    out += *block.text;
    first = false;
  }
  return out;
}

// At most 120 bytes, cut at a character boundary, "…" after a cut.
std::string topic_of(std::string_view text) {
  if (text.size() <= kTopicMaxBytes) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t len = decode_utf8(text, end).length;
    if (end + len > kTopicMaxBytes) break;
    end += len;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    start = end + 1;
  }
}

}  // namespace

domain::ConversationDetails transcript_details(std::string_view transcript) {
  domain::ConversationDetails out;
  const std::string text = replace_bad_utf8_bytes(transcript);
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = domain::validation::trim_white_space(raw);
    if (line.empty()) return;
    auto parsed = json::read<TranscriptLine>(line);
    if (!parsed) return;
    const TranscriptLine& l = *parsed;
    const InnerMessage* message = l.message ? &*l.message : nullptr;
    const std::optional<std::string>& role = l.role ? l.role : (message ? message->role : l.role);
    if (role && *role == "user") {
      const std::optional<Content>* content =
          l.content ? &l.content : (message && message->content ? &message->content : nullptr);
      if (content) {
        const std::string said = text_of(**content);
        const std::string_view trimmed = domain::validation::trim_white_space(said);
        if (!trimmed.empty()) out.last_topic = topic_of(trimmed);
      }
    }
    const std::optional<Usage>& usage = l.usage ? l.usage : (message ? message->usage : l.usage);
    if (usage) {
      const std::uint64_t in = usage->input_tokens.value_or(0);
      const std::uint64_t produced = usage->output_tokens.value_or(0);
      if (in > 0 || produced > 0) {
        out.token_count = saturating_add(saturating_add(out.token_count.value_or(0), in), produced);
      }
    }
  });
  return out;
}

namespace {

// From `from`: marker lines, and where the scan stopped (the text's end).
std::size_t count_marker_lines_scalar(std::string_view text, std::size_t from) {
  std::size_t count = 0;
  while (from < text.size()) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, kTurnEndMarker.data(),
                               kTurnEndMarker.size());
    if (hit == nullptr) break;
    ++count;
    const std::size_t at = static_cast<const char*>(hit) - text.data();
    const std::size_t eol = text.find('\n', at + kTurnEndMarker.size());
    if (eol == std::string_view::npos) break;
    from = eol + 1;
  }
  return count;
}

}  // namespace

std::size_t count_marker_lines(std::string_view transcript) {
  // Invalid UTF-8 never hides or forms the ASCII marker, and a line ending
  // does not change what a line holds: the raw bytes give the same count.
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // A poll reads every transcript of the folder, so the scan must cost
  // little beside the read: 16 places at a time are tested for "_d" (rare
  // in transcripts), and only those are compared whole.
  const char* base = transcript.data();
  const std::size_t n = transcript.size();
  const std::size_t m = kTurnEndMarker.size();
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i d = _mm_set1_epi8('d');
  auto candidates = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + 4));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + 5));
    return _mm_and_si128(_mm_cmpeq_epi8(x, underscore), _mm_cmpeq_epi8(y, d));
  };
  while (i + 21 <= n) {
    // Most of a transcript holds no candidate: skip 64 bytes at a time.
    while (i + 69 <= n) {
      const __m128i any = _mm_or_si128(_mm_or_si128(candidates(i), candidates(i + 16)),
                                       _mm_or_si128(candidates(i + 32), candidates(i + 48)));
      if (_mm_movemask_epi8(any) != 0) break;
      i += 64;
    }
    if (i + 21 > n) break;
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(candidates(i)));
    std::size_t next = i + 16;
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (at + m > n || std::memcmp(base + at, kTurnEndMarker.data(), m) != 0) continue;
      ++count;
      const void* eol = std::memchr(base + at + m, '\n', n - at - m);
      if (eol == nullptr) return count;
      next = static_cast<std::size_t>(static_cast<const char*>(eol) - base) + 1;
      break;
    }
    i = next;
  }
#endif
  return count + count_marker_lines_scalar(transcript, i);
}

Result<std::string, domain::FsError> read_transcript(domain::FileSystem& fs,
                                                     std::string_view folder,
                                                     std::string_view name) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  const std::size_t cut = folder.rfind('/');
  const std::string_view root = cut == std::string_view::npos ? std::string_view(".")
                                 : cut == 0                    ? std::string_view("/")
                                                               : folder.substr(0, cut);
  const std::string relative = fmt::format(
      "{}/{}", cut == std::string_view::npos ? folder : folder.substr(cut + 1), name);
  auto file = fs.read_untrusted(domain::UntrustedFile{root, relative, false, kTranscriptMaxBytes,
                                                      "Claude Code's transcripts"});
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(file->bytes);
}

std::size_t count_turn_ends(domain::FileSystem& fs, std::string_view folder,
                            LoggedRefusals* logged) {
  auto entries = fs.list(folder);
  if (!entries) return 0;
  std::size_t total = 0;
  for (const auto& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".jsonl")) continue;
    auto text = read_transcript(fs, folder, entry.name);
    if (text) {
      total += count_marker_lines(*text);
    } else if (const auto* refused = std::get_if<domain::FsError::Refused>(&text.error().value);
               refused && logged && logged->insert(refused->reason).second) {
      diag::diag("[turn-watcher] transcript skipped: " + refused->reason);
    }
  }
  return total;
}

bool ClaudeTranscriptInspector::supports(const domain::AgentProfile& profile) {
  return supports_claude(profile.context_injection);
}

Result<domain::ConversationDetails, std::string> ClaudeTranscriptInspector::details(
    std::string_view working_dir, std::string_view session) {
  const std::string path =
      fmt::format("{}/{}.jsonl", claude_project_dir(home_, working_dir), session);
  // The id names a file of the folder, never a path out of it.
  if (session.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(domain::FsError(domain::FsError::NotFound{path}).message());
  auto text = read_transcript(*fs_, claude_project_dir(home_, working_dir),
                              fmt::format("{}.jsonl", session));
  if (!text) return std::unexpected(text.error().message());
  return transcript_details(*text);
}

}  // namespace kavo::infrastructure
