#include "infrastructure/inspector/claude.hpp"

#include <fmt/core.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "diag/diag.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/validation.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/os_error.hpp"
#include "infrastructure/fs/untrusted_read.hpp"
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

namespace {

constexpr std::string_view kTranscriptsPlace = "Claude Code's transcripts";
constexpr std::size_t kTurnReadChunk = std::size_t{1} << 20;

// A transcript folder split for a read beneath its parent: the folder and
// the file are the agent's to plant, the parent is not.
struct TranscriptPlace {
  std::string root;
  std::string folder_name;

  std::string relative(std::string_view name) const {
    return fmt::format("{}/{}", folder_name, name);
  }
};

TranscriptPlace place_of(std::string_view folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  const std::size_t cut = folder.rfind('/');
  if (cut == std::string_view::npos) return {".", std::string(folder)};
  return {cut == 0 ? std::string("/") : std::string(folder.substr(0, cut)),
          std::string(folder.substr(cut + 1))};
}

std::string shown_path(const TranscriptPlace& place, std::string_view relative) {
  return place.root == "/" ? fmt::format("/{}", relative)
                           : fmt::format("{}/{}", place.root, relative);
}

void log_refusal(const domain::FsError& error, LoggedRefusals* logged) {
  const auto* refused = std::get_if<domain::FsError::Refused>(&error.value);
  if (refused && logged && logged->insert(refused->reason).second)
    diag::diag("[turn-watcher] transcript skipped: " + refused->reason);
}

}  // namespace

Result<std::string, domain::FsError> read_transcript(domain::FileSystem& fs,
                                                     std::string_view folder,
                                                     std::string_view name) {
  const TranscriptPlace place = place_of(folder);
  const std::string relative = place.relative(name);
  auto file = fs.read_untrusted(
      domain::UntrustedFile{place.root, relative, false, kTranscriptMaxBytes, kTranscriptsPlace});
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(file->bytes);
}

Result<std::uint64_t, domain::FsError> transcript_size(std::string_view folder,
                                                       std::string_view name) {
  const TranscriptPlace place = place_of(folder);
  const std::string relative = place.relative(name);
  const std::string shown = shown_path(place, relative);
  auto root = beneath::open_root(place.root);
  if (!root) return std::unexpected(map_io(shown, root.error()));
  const UniqueFd fd = KAVO_TRY(open_untrusted(
      root->get(),
      domain::UntrustedFile{place.root, relative, false, std::numeric_limits<std::size_t>::max(),
                            kTranscriptsPlace},
      shown));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(map_io(shown, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t MarkerLineScan::feed(std::string_view piece) {
  const std::size_t m = kTurnEndMarker.size();
  std::size_t count = 0;
  const std::size_t eol = piece.find('\n');
  const std::string_view rest_of_line = piece.substr(0, eol);
  if (!counted_) {
    // The marker may begin in the bytes kept and end in this piece.
    std::string joined = tail_;
    joined.append(rest_of_line.substr(0, std::min(rest_of_line.size(), m - 1)));
    if (joined.find(kTurnEndMarker) != std::string::npos ||
        rest_of_line.find(kTurnEndMarker) != std::string_view::npos) {
      ++count;
      counted_ = true;
    }
  }
  auto keep_tail = [&](std::string_view line_end, std::string before) {
    tail_.clear();
    if (counted_) return;
    before.append(line_end);
    tail_ = before.substr(before.size() - std::min(before.size(), m - 1));
  };
  if (eol == std::string_view::npos) {
    keep_tail(rest_of_line, tail_);
    return count;
  }
  const std::string_view after = piece.substr(eol + 1);
  const std::size_t last_eol = after.rfind('\n');
  const std::string_view whole = last_eol == std::string_view::npos
                                     ? std::string_view()
                                     : after.substr(0, last_eol + 1);
  const std::string_view open = after.substr(whole.size());
  count += count_marker_lines(whole);
  counted_ = open.find(kTurnEndMarker) != std::string_view::npos;
  if (counted_) ++count;
  keep_tail(open, {});
  return count;
}

namespace {

constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE |
                                        IN_DELETE_SELF | IN_MOVE_SELF;
// Past these a look at the whole folder costs no more than the names.
constexpr std::size_t kMostChangedNames = 4096;
constexpr std::size_t kMostEventReads = 64;
// The bytes at each end of what was read, compared before a read goes on.
constexpr std::size_t kEdgeBytes = 64;

}  // namespace

std::optional<std::set<std::string>> FolderChanges::take() {
  if (unavailable_) return std::nullopt;
  if (!fd_) {
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) {
      unavailable_ = true;
      return std::nullopt;
    }
  }
  if (!watching_) {
    // The folder is the agent's to fill, not to replace: never a link.
    watching_ = ::inotify_add_watch(fd_.get(), folder_.c_str(),
                                    kFolderEvents | IN_DONT_FOLLOW | IN_ONLYDIR) >= 0;
    return std::nullopt;
  }
  std::set<std::string> names;
  bool whole = false;
  alignas(struct inotify_event) char buf[16 * 1024];
  for (std::size_t reads = 0;; ++reads) {
    if (reads == kMostEventReads) {
      whole = true;  // changes faster than they are read: look at it all
      break;
    }
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (std::size_t at = 0; at + sizeof(struct inotify_event) <= static_cast<std::size_t>(n);) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) whole = true;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // Set again, on whatever the path then names, at the next call.
        fd_.reset();
        watching_ = false;
        return std::nullopt;
      }
      if (event->len > 0 && !whole) {
        names.emplace(event->name);
        if (names.size() > kMostChangedNames) whole = true;
      }
    }
  }
  if (whole) return std::nullopt;
  return names;
}

TurnEndCounter::TurnEndCounter(domain::FileSystem& fs, std::string folder,
                               std::size_t poll_max_bytes, bool notified)
    : fs_(fs), folder_(std::move(folder)), poll_max_bytes_(poll_max_bytes) {
  if (notified) changes_.emplace(folder_);
}

TurnCount TurnEndCounter::poll(LoggedRefusals* logged) {
  TurnCount out;
  const bool first = std::exchange(first_, false);
  std::optional<std::set<std::string>> changed =
      changes_ ? changes_->take() : std::optional<std::set<std::string>>();
  const TranscriptPlace place = place_of(folder_);
  auto root = beneath::open_root(place.root);
  // The names to look at: every "*.jsonl" file listed, or those the kernel
  // tells changed and those not read to their end yet.
  std::vector<std::string> names;
  if (!changed) {
    auto entries = fs_.list(folder_);
    if (!entries || !root) {
      transcripts_.clear();
      behind_.clear();
      total_ = 0;
      return out;
    }
    for (const auto& entry : *entries)
      if (!entry.is_dir && entry.name.ends_with(".jsonl")) names.push_back(entry.name);
  } else {
    if (!root) {
      out.total = total_;
      return out;
    }
    for (const std::string& name : *changed)
      if (name.ends_with(".jsonl")) names.push_back(name);
    for (const std::string& name : behind_)
      if (!changed->contains(name)) names.push_back(name);
  }
  auto open = [&](const std::string& name) {
    const std::string relative = place.relative(name);
    return open_untrusted(root->get(),
                          domain::UntrustedFile{place.root, relative, false,
                                                std::numeric_limits<std::size_t>::max(),
                                                kTranscriptsPlace},
                          shown_path(place, relative));
  };
  auto same_bytes = [&](int fd, std::uint64_t at, const std::string& bytes) {
    if (bytes.empty()) return true;
    std::string now(bytes.size(), '\0');
    const ssize_t n = ::pread(fd, now.data(), now.size(), static_cast<off_t>(at));
    return n == static_cast<ssize_t>(now.size()) && now == bytes;
  };

  // Each transcript looked at: what it gained since the poll before.
  struct Pending {
    std::string name;
    std::uint64_t size;
  };
  std::vector<Pending> pending;
  std::map<std::string, Transcript> seen;
  for (const std::string& name : names) {
    // Gone, or no longer a transcript to read: dropped with its count.
    auto known = transcripts_.extract(name);
    if (!known.empty()) total_ -= known.mapped().count;
    behind_.erase(name);
    auto fd = open(name);
    struct stat st {};
    if (!fd) log_refusal(fd.error(), logged);
    if (!fd || ::fstat(fd->get(), &st) != 0) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool was_known = !known.empty();
    Transcript t = was_known ? std::move(known.mapped()) : Transcript{};
    const bool rewritten = t.dev != st.st_dev || t.ino != st.st_ino || size < t.offset ||
                           (size > t.offset && (!same_bytes(fd->get(), 0, t.head) ||
                                                !same_bytes(fd->get(), t.offset - t.tail.size(),
                                                            t.tail)));
    if (rewritten) {
      Transcript fresh;
      fresh.dev = st.st_dev;
      fresh.ino = st.st_ino;
      if (first) {
        fresh.old_until = size;
      } else if (was_known) {
        // What it held is read again: as many marker lines as it had are
        // not new, nor is what was still to read of the first poll's.
        fresh.owed = size > 0 ? t.count : 0;
        fresh.reread_until = size;
        if (t.offset < t.old_until) fresh.old_until = size;
      }
      t = std::move(fresh);
    }
    if (size > t.offset) pending.push_back({name, size});
    seen.emplace(name, std::move(t));
  }

  // The smallest changes first, so that a large one cannot hold back the
  // turns of the others.
  std::sort(pending.begin(), pending.end(), [&](const Pending& a, const Pending& b) {
    return a.size - seen[a.name].offset < b.size - seen[b.name].offset;
  });
  std::size_t budget = poll_max_bytes_;
  for (const Pending& p : pending) {
    Transcript& t = seen[p.name];
    t.behind = true;
    auto fd = open(p.name);
    struct stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino)
      continue;  // replaced meanwhile: the next poll starts it over
    if (buffer_.empty()) buffer_.resize(kTurnReadChunk);
    while (t.offset < p.size && budget > 0) {
      std::uint64_t want = std::min<std::uint64_t>({p.size - t.offset, budget, buffer_.size()});
      // A read ends where the first poll's bytes end, so that what it finds
      // is all old or all new.
      const bool old = t.offset < t.old_until;
      if (old) want = std::min(want, t.old_until - t.offset);
      if (t.offset < t.reread_until) want = std::min(want, t.reread_until - t.offset);
      const ssize_t n = ::pread(fd->get(), buffer_.data(), static_cast<std::size_t>(want),
                                static_cast<off_t>(t.offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // shrunk meanwhile, or unreadable: looked at again next poll
      const std::string_view piece(buffer_.data(), static_cast<std::size_t>(n));
      std::size_t found = t.scan.feed(piece);
      t.count += found;
      if (!old) {
        const std::size_t again = std::min(found, t.owed);
        t.owed -= again;
        out.fresh += found - again;
      }
      if (t.head.size() < kEdgeBytes)
        t.head.append(piece.substr(0, std::min(piece.size(), kEdgeBytes - t.head.size())));
      t.tail.append(piece.substr(piece.size() - std::min(piece.size(), kEdgeBytes)));
      if (t.tail.size() > kEdgeBytes) t.tail.erase(0, t.tail.size() - kEdgeBytes);
      t.offset += static_cast<std::uint64_t>(n);
      budget -= static_cast<std::size_t>(n);
      if (t.offset >= t.reread_until) t.owed = 0;
    }
    t.behind = t.offset < p.size;
  }
  if (changed) {
    for (auto& [name, t] : seen) {
      total_ += t.count;
      if (t.behind) behind_.insert(name);
      transcripts_.insert_or_assign(name, std::move(t));
    }
  } else {
    transcripts_ = std::move(seen);
    behind_.clear();
    total_ = 0;
    for (const auto& [name, t] : transcripts_) {
      total_ += t.count;
      if (t.behind) behind_.insert(name);
    }
  }
  out.total = total_;
  return out;
}

std::size_t count_turn_ends(domain::FileSystem& fs, std::string_view folder,
                            LoggedRefusals* logged) {
  return TurnEndCounter(fs, std::string(folder), kTurnPollMaxBytes, false).poll(logged).total;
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
