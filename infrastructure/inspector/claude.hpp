// Reads the transcripts that the Claude Code CLI keeps of its
// conversations (JSON lines under ~/.claude/projects/<folder name>/): the
// tokens a conversation used and the last thing the user said, and the
// number of finished turns ("turn_duration" markers) of a folder. Nothing
// is written. A confined agent writes that folder: a transcript is read
// beneath `projects/` with no link followed, a regular file only. The
// details of one read it whole, at most kTranscriptMaxBytes; the turns are
// counted from what each poll reads of what the transcripts gained, at
// most kTurnPollMaxBytes a poll, so a transcript of any size counts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/session_inspector.hpp"

namespace kavo::infrastructure {

inline constexpr std::string_view kTurnEndMarker = "turn_duration";
inline constexpr std::size_t kTopicMaxBytes = 120;
// The largest transcript whose details are read; a larger one is refused,
// unread.
inline constexpr std::size_t kTranscriptMaxBytes = std::size_t{128} << 20;
// The most one poll of a folder's turns reads, over all its transcripts.
inline constexpr std::size_t kTurnPollMaxBytes = std::size_t{32} << 20;

// The details of one transcript's text; unreadable lines are skipped whole.
domain::ConversationDetails transcript_details(std::string_view transcript);

// Lines of one transcript that hold the marker (once per line).
std::size_t count_marker_lines(std::string_view transcript);

// The file `name` of a transcript folder ("<home>/.claude/projects/<x>"),
// read beneath the folder's parent: the folder and the file are the
// agent's to plant, the parent is not.
Result<std::string, domain::FsError> read_transcript(domain::FileSystem& fs,
                                                     std::string_view folder,
                                                     std::string_view name);

// count_marker_lines over a text given piece by piece: a line cut between
// two pieces, the marker itself cut, counts once.
class MarkerLineScan {
 public:
  // The marker lines that this piece completes or holds.
  std::size_t feed(std::string_view piece);

 private:
  // Whether the unfinished line holds the marker already.
  bool counted_ = false;
  // Else its last bytes, fewer than the marker's.
  std::string tail_;
};

// The refusals a poll has logged, so that each is logged once.
using LoggedRefusals = std::set<std::string>;

// What one poll of a folder's turns found.
struct TurnCount {
  // Marker lines over every "*.jsonl" file of the folder.
  std::size_t total = 0;
  // Those of them this poll found that are new turn ends: neither there
  // before the counter's first poll (read in part, over several polls),
  // nor read again from a transcript rewritten, up to the count it had.
  std::size_t fresh = 0;
};

// The names of a folder's entries that changed since the call before,
// as the kernel tells them (inotify): a folder that nothing touched costs
// nothing to look at, whatever it holds. None means "look at them all":
// no watch (the folder is missing, inotify is not offered), the kernel's
// queue overflowed, or the folder was moved or removed; the call that sets
// a watch also says none, for what changed before it.
class FolderChanges {
 public:
  explicit FolderChanges(std::string folder) : folder_(std::move(folder)) {}
  std::optional<std::set<std::string>> take();

 private:
  std::string folder_;
  UniqueFd fd_;
  bool watching_ = false;
  bool unavailable_ = false;
};

// Counts the finished turns of a transcript folder poll by poll, reading
// of each transcript only what was appended since the poll before (its
// offset read and its marker lines are kept). A transcript that shrank,
// was replaced (another inode) or rewritten in place (its first or last
// bytes read differ) is read again from its start. A poll reads at most
// `poll_max_bytes`, the smallest changes first; a transcript not read to
// its end goes on at the next. With `notified`, only the transcripts the
// kernel tells changed are looked at (FolderChanges); else every one is.
class TurnEndCounter {
 public:
  TurnEndCounter(domain::FileSystem& fs, std::string folder,
                 std::size_t poll_max_bytes = kTurnPollMaxBytes, bool notified = true);

  // 0 for a folder that cannot be listed, nothing for a file that cannot
  // be read. A file refused (a link, a special file) is skipped, and logged
  // once when `logged` is given.
  TurnCount poll(LoggedRefusals* logged = nullptr);

 private:
  struct Transcript {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t offset = 0;
    std::size_t count = 0;
    // Not read to its end at the poll before.
    bool behind = false;
    // What lies before it was there at the first poll.
    std::uint64_t old_until = 0;
    // After a rewrite, what it held then, read again: as many marker lines
    // as it had before are not new.
    std::uint64_t reread_until = 0;
    std::size_t owed = 0;
    // The first and last bytes read, by which a rewrite is told.
    std::string head, tail;
    MarkerLineScan scan;
  };

  domain::FileSystem& fs_;
  std::string folder_;
  std::size_t poll_max_bytes_;
  std::optional<FolderChanges> changes_;
  bool first_ = true;
  std::map<std::string, Transcript> transcripts_;
  // Kept as the transcripts change, so that a poll costs what changed.
  std::set<std::string> behind_;
  std::size_t total_ = 0;
  std::string buffer_;
};

// The marker lines of the folder as one poll of a new counter finds them.
std::size_t count_turn_ends(domain::FileSystem& fs, std::string_view folder,
                            LoggedRefusals* logged = nullptr);

// The size of the transcript `name` of a folder, looked at as
// read_transcript opens it (no link, a regular file only), never read.
Result<std::uint64_t, domain::FsError> transcript_size(std::string_view folder,
                                                       std::string_view name);

class ClaudeTranscriptInspector final : public domain::SessionInspector {
 public:
  ClaudeTranscriptInspector(std::string home, std::shared_ptr<domain::FileSystem> fs)
      : home_(std::move(home)), fs_(std::move(fs)) {}

  bool supports(const domain::AgentProfile& profile) override;
  // `working_dir` is the folder the agent's CLI runs in, `session` its
  // conversation id. A missing transcript, and a session id holding a path
  // separator, give the file system's not-found text.
  Result<domain::ConversationDetails, std::string> details(std::string_view working_dir,
                                                           std::string_view session) override;

 private:
  std::string home_;
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure
