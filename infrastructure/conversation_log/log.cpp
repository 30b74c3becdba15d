#include "infrastructure/conversation_log/log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/fs/os_error.hpp"
#include "base/lossy_utf8.hpp"
#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

namespace {

using domain::ConversationTurn;
using domain::StoreError;
using domain::StoreResult;
namespace document = store::document;

constexpr std::size_t kReadChunk = 1 << 20;

StoreError io_failure(std::string_view path, int err) {
  return document::io_error(beneath::error(path, err));
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Calls `on_line` with every line of the file (line feed removed, a
// carriage return before it too) until it answers false. A missing file
// has no lines.
StoreResult<void> scan_lines(std::string_view path,
                             const std::function<bool(std::string_view)>& on_line) {
  auto opened = beneath::open_file(path, O_RDONLY);
  if (!opened) {
    if (opened.error() == ENOENT || opened.error() == ENOTDIR) return {};
    return std::unexpected(io_failure(path, opened.error()));
  }
  Fd file(opened->release());
  std::string buffer;
  std::size_t start = 0;  // first byte of the unfinished line
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return on_line(line);
  };
  for (;;) {
    if (start > 0) {
      buffer.erase(0, start);
      start = 0;
    }
    const std::size_t kept = buffer.size();
    buffer.resize(kept + kReadChunk);
    ssize_t n;
    do {
      n = ::read(file.fd, buffer.data() + kept, kReadChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(io_failure(path, errno));
    buffer.resize(kept + static_cast<std::size_t>(n));
    if (n == 0) break;
    std::size_t from = kept;
    for (;;) {
      const std::size_t lf = buffer.find('\n', from);
      if (lf == std::string::npos) break;
      if (!emit(std::string_view(buffer).substr(start, lf - start))) return {};
      start = lf + 1;
      from = start;
    }
  }
  if (start < buffer.size()) emit(std::string_view(buffer).substr(start));
  return {};
}

// A line as a turn; none for a blank or unreadable line. Invalid UTF-8 is
// repaired only when the line does not read as it stands, so a good line
// is passed once.
std::optional<ConversationTurn> parse_line(std::string_view line) {
  if (auto turn = json::read<ConversationTurn>(line)) return std::move(*turn);
  if (valid_utf8(line)) return std::nullopt;
  auto turn = json::read<ConversationTurn>(lossy_utf8(line));
  if (!turn) return std::nullopt;
  return std::move(*turn);
}

std::string serialise(const std::vector<ConversationTurn>& turns) {
  std::string out;
  for (const auto& t : turns) {
    out += json::write_compact(t);
    out += '\n';
  }
  return out;
}

StoreResult<void> make_folder(std::string_view dir) {
  if (auto made = make_folders(dir); !made)
    return std::unexpected(document::io_error(made.error()));
  return {};
}

StoreResult<void> write_file(std::string_view path, std::string_view bytes) {
  if (auto written = replace_file(path, bytes); !written)
    return std::unexpected(document::io_error(written.error()));
  return {};
}

// Writes all of `bytes` at the file's end.
StoreResult<void> write_all(int fd, std::string_view path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_failure(path, errno));
    }
    if (n == 0) return std::unexpected(StoreError::Io{"write accepted no bytes"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Whether the file ends in the middle of a line (a write cut short).
StoreResult<bool> ends_mid_line(int fd, std::string_view path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_failure(path, errno));
  if (st.st_size == 0) return false;
  char last = '\n';
  if (::pread(fd, &last, 1, st.st_size - 1) != 1) return std::unexpected(io_failure(path, errno));
  return last != '\n';
}

}  // namespace

StoreResult<std::vector<ConversationTurn>> read_segment(std::string_view path) {
  std::vector<ConversationTurn> turns;
  KAVO_TRY(scan_lines(path, [&](std::string_view line) {
    if (auto turn = parse_line(line)) turns.push_back(std::move(*turn));
    return true;
  }));
  return turns;
}

std::optional<std::uint64_t> parse_archive_index(std::string_view name) {
  constexpr std::string_view kPrefix = "log.";
  constexpr std::string_view kSuffix = ".jsonl";
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

FsConversationLog::FsConversationLog(std::string_view project_root)
    : root_(document::join(project_root, {".kavoi", "conversations"})) {}

std::string FsConversationLog::conversation_dir(domain::ConversationId conversation) const {
  return document::join(root_, {conversation.to_string()});
}

std::string FsConversationLog::log_path(domain::ConversationId conversation) const {
  return document::join(root_, {conversation.to_string(), "log.jsonl"});
}

std::string FsConversationLog::archive_path(domain::ConversationId conversation,
                                            std::uint64_t index) const {
  return document::join(root_, {conversation.to_string(), fmt::format("log.{}.jsonl", index)});
}

StoreResult<void> FsConversationLog::append(domain::ConversationId conversation,
                                            ConversationTurn turn) {
  std::string line = json::write_compact(turn);
  line += '\n';
  const std::string path = log_path(conversation);
  auto held = document::lock(path);
  KAVO_TRY(make_folder(conversation_dir(conversation)));
  auto opened = beneath::open_file(path, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (!opened) return std::unexpected(io_failure(path, opened.error()));
  Fd file(opened->release());
  // A write cut short left a torn last line: end it, or the new line
  // would be glued onto it and both lost.
  if (KAVO_TRY(ends_mid_line(file.fd, path))) line.insert(line.begin(), '\n');
  KAVO_TRY(write_all(file.fd, path, line));
  if (::fsync(file.fd) != 0) return std::unexpected(io_failure(path, errno));
  return {};
}

StoreResult<std::vector<ConversationTurn>> FsConversationLog::read(
    domain::ConversationId conversation, std::optional<domain::TurnId> since) {
  auto turns = KAVO_TRY(read_segment(log_path(conversation)));
  if (!since) return turns;
  auto at = std::find_if(turns.begin(), turns.end(),
                         [&](const ConversationTurn& t) { return t.id == *since; });
  if (at == turns.end()) return std::vector<ConversationTurn>{};
  return std::vector<ConversationTurn>(std::make_move_iterator(at + 1),
                                       std::make_move_iterator(turns.end()));
}

StoreResult<std::vector<ConversationTurn>> FsConversationLog::last(
    domain::ConversationId conversation, std::size_t n) {
  auto turns = KAVO_TRY(read_segment(log_path(conversation)));
  if (turns.size() > n) turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(n));
  return turns;
}

StoreResult<domain::ConversationStats> FsConversationLog::stats(
    domain::ConversationId conversation) {
  const std::string path = log_path(conversation);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return domain::ConversationStats{};
    return std::unexpected(io_failure(path, errno));
  }
  domain::ConversationStats out;
  KAVO_TRY(scan_lines(path, [&](std::string_view line) {
    if (parse_line(line)) ++out.turns;
    return true;
  }));
  out.bytes = static_cast<std::uint64_t>(st.st_size);
  return out;
}

StoreResult<std::vector<std::uint64_t>> FsConversationLog::archive_indices(
    domain::ConversationId conversation) const {
  const std::string dir = conversation_dir(conversation);
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) {
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::uint64_t>{};
    return std::unexpected(io_failure(dir, errno));
  }
  std::vector<std::uint64_t> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(io_failure(dir, errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (!valid_utf8(name)) continue;
    if (auto index = parse_archive_index(name)) out.push_back(*index);
  }
  std::sort(out.begin(), out.end());
  return out;
}

StoreResult<void> FsConversationLog::rotate(domain::ConversationId conversation,
                                            domain::TurnId up_to) {
  const std::string live = log_path(conversation);
  auto held = document::lock(live);
  auto turns = KAVO_TRY(read_segment(live));
  auto at = std::find_if(turns.begin(), turns.end(),
                         [&](const ConversationTurn& t) { return t.id == up_to; });
  if (at == turns.end() || at == turns.begin()) return {};

  const std::vector<ConversationTurn> archived(turns.begin(), at);
  const std::vector<ConversationTurn> kept(at, turns.end());
  const auto indices = KAVO_TRY(archive_indices(conversation));
  const std::uint64_t next = indices.empty() ? 1 : indices.back() + 1;
  KAVO_TRY(write_file(archive_path(conversation, next), serialise(archived)));
  KAVO_TRY(write_file(live, serialise(kept)));

  const auto after = KAVO_TRY(archive_indices(conversation));
  if (after.size() <= kArchiveSegmentsKept) return {};
  for (std::size_t i = 0; i < after.size() - kArchiveSegmentsKept; ++i) {
    const std::string path = archive_path(conversation, after[i]);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(io_failure(path, errno));
  }
  return {};
}

StoreResult<domain::ConversationPage> FsConversationLog::page(domain::ConversationId conversation,
                                                              domain::PageCursor cursor,
                                                              std::size_t limit) {
  using domain::PageDirection;
  const std::size_t l = domain::clamp_page_limit(limit);
  const bool backward = cursor.direction == PageDirection::Backward;

  std::vector<std::string> files;
  for (std::uint64_t index : KAVO_TRY(archive_indices(conversation)))
    files.push_back(archive_path(conversation, index));
  files.push_back(log_path(conversation));

  // The window: for a backward page the newest `l` turns before the anchor
  // (or the end), for a forward page the turns after the anchor (or the
  // start), one more than `l` to learn whether more follow.
  std::deque<ConversationTurn> window;
  std::unordered_set<domain::TurnId> seen;
  std::size_t position = 0;  // merged turns passed so far
  bool anchor_found = !cursor.anchor.has_value();
  bool done = false;
  std::size_t before_anchor = 0;

  for (const auto& file : files) {
    KAVO_TRY(scan_lines(file, [&](std::string_view line) {
      auto turn = parse_line(line);
      if (!turn) return true;
      if (!seen.insert(turn->id).second) return true;
      ++position;
      if (backward) {
        if (cursor.anchor && turn->id == *cursor.anchor) {
          anchor_found = true;
          before_anchor = position - 1;
          done = true;
          return false;
        }
        window.push_back(std::move(*turn));
        if (window.size() > l) window.pop_front();
        return true;
      }
      if (!anchor_found) {
        anchor_found = turn->id == *cursor.anchor;
        return true;
      }
      window.push_back(std::move(*turn));
      if (window.size() > l) {
        done = true;
        return false;
      }
      return true;
    }));
    if (done) break;
  }

  domain::ConversationPage out;
  if (!anchor_found) return out;
  if (backward) {
    const std::size_t len = cursor.anchor ? before_anchor : position;
    out.has_more = len > l;
  } else {
    out.has_more = window.size() > l;
    if (out.has_more) window.pop_back();
  }
  out.turns.assign(std::make_move_iterator(window.begin()), std::make_move_iterator(window.end()));
  if (out.has_more && !out.turns.empty())
    out.next =
        domain::PageCursor{backward ? out.turns.front().id : out.turns.back().id, cursor.direction};
  return out;
}

}  // namespace kavo::infrastructure
