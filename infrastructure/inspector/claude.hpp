// Reads the transcripts that the Claude Code CLI keeps of its
// conversations (JSON lines under ~/.claude/projects/<folder name>/): the
// tokens a conversation used and the last thing the user said, and the
// number of finished turns ("turn_duration" markers) of a folder. Nothing
// is written. A confined agent writes that folder: a transcript is read
// beneath `projects/` with no link followed, a regular file only, at most
// kTranscriptMaxBytes.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/session_inspector.hpp"

namespace kavo::infrastructure {

inline constexpr std::string_view kTurnEndMarker = "turn_duration";
inline constexpr std::size_t kTopicMaxBytes = 120;
// The largest transcript read; a larger one is refused, unread.
inline constexpr std::size_t kTranscriptMaxBytes = std::size_t{128} << 20;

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

// The refusals a poll has logged, so that each is logged once.
using LoggedRefusals = std::set<std::string>;

// Marker lines over every "*.jsonl" file of the folder; 0 for a folder
// that cannot be listed, nothing for a file that cannot be read. A file
// refused (a link, a special file, one too large) is skipped, and logged
// once when `logged` is given.
std::size_t count_turn_ends(domain::FileSystem& fs, std::string_view folder,
                            LoggedRefusals* logged = nullptr);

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
