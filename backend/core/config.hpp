// What the core reads from its environment and the values built into it:
// the home folder, the ask rendezvous ceiling, the model hub, the MCP tool
// classes and the ask liveness probe. The environment is a record
// so that tests (and a second core in one process) choose it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ids.hpp"

namespace kavo::domain {
class FileSystem;
}

namespace kavo::backend::core {

// The variables the core reads. Unset, or not valid UTF-8: none.
struct CoreEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> userprofile;
  std::optional<std::string> xdg_runtime_dir;
  std::optional<std::string> tmpdir;
  std::optional<std::string> appimage;
  std::optional<std::string> ask_rendezvous_ceiling_ms;
  // KAVO_MODEL_HUB_URL: where model files are resolved and downloaded.
  std::optional<std::string> model_hub_url;

  static CoreEnvironment from_process();
};

// HOME, else USERPROFILE, else "". An empty value counts as a value.
std::string home_folder_text(const CoreEnvironment& env);

inline constexpr std::chrono::milliseconds kDefaultRendezvousCeiling{14'400'000};

// KAVO_ASK_RENDEZVOUS_CEILING_MS trimmed, as an unsigned 32-bit decimal
// with at most one leading "+"; 0, a failed parse or no value: 4 hours.
std::chrono::milliseconds rendezvous_ceiling(const std::optional<std::string>& value);

// The model hub's base URL; without a value (or an empty one) the public
// hub, https://huggingface.co.
std::string model_hub_url(const CoreEnvironment& env);

// The MCP tools an agent may use: eleven read-only, then nineteen write
// tools, each in its list's order.
std::span<const std::string_view> read_only_mcp_tools();
std::span<const std::string_view> write_mcp_tools();

inline constexpr std::size_t kConversationTurnLimit = 500;
inline constexpr std::uint64_t kConversationSizeLimit = 1'048'576;
inline constexpr std::string_view kHostVersion = "0.3.0";

// The ask liveness probe: the summed size of the Claude transcripts of the
// agent's run folder (from their status, no file read; a link or a special
// file counts nothing), or none when the run folder is not absolute or the
// transcript folder cannot be listed.
class AskLivenessProbe {
 public:
  AskLivenessProbe(std::string home, std::shared_ptr<domain::FileSystem> fs)
      : home_(std::move(home)), fs_(std::move(fs)) {}

  std::optional<std::uint64_t> operator()(std::string_view project_root,
                                          domain::AgentId agent) const;

 private:
  std::string home_;
  std::shared_ptr<domain::FileSystem> fs_;
};

// The project root without its trailing "/" and "\", "/.kavoi/run/" and
// the agent id; not checked for being absolute.
std::string run_folder_text(std::string_view project_root, domain::AgentId agent);

}  // namespace kavo::backend::core
