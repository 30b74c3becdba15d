// Agent runtime detection and invocation: whether a profile's program (or
// OpenAI-compatible server) is there, and the child process that launches
// an agent with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/agent_runtime.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/process.hpp"

namespace kavo::infrastructure {

// How long a detection command may run. Real agent programs start slowly:
// `opencode --version` takes 1-2 s on an idle machine and 5 s on a busy
// one, so the limit keeps a wide margin over that; a program that hangs is
// given up at it.
inline constexpr std::chrono::milliseconds kDetectionLimit{15000};

// How long the model list of an OpenAI-compatible server may take.
inline constexpr std::chrono::milliseconds kHttpDetectionLimit{800};

// Of a detection command's output no more is kept: it is never shown.
inline constexpr std::size_t kDetectionOutputKept = 4096;

class CliAgentRuntime final : public domain::AgentRuntime {
 public:
  explicit CliAgentRuntime(std::shared_ptr<LocalProcessSpawner> spawner,
                           std::chrono::milliseconds limit = kDetectionLimit)
      : spawner_(std::move(spawner)), limit_(limit) {}

  // Runs the detection command (for at most the runtime's limit; its
  // process group is then killed and reaped) or, for an OpenAI-compatible
  // profile, asks the server for its models.
  Result<bool, domain::RuntimeError> detect(const domain::AgentProfile& profile) override;
  Result<domain::SpawnSpec, domain::RuntimeError> prepare_invocation(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view run_dir, const domain::SessionPlan& plan) override;

 private:
  std::shared_ptr<LocalProcessSpawner> spawner_;
  std::chrono::milliseconds limit_;
};

// The words of a command line split at runs of Unicode white space; no
// quoting, no escaping.
std::vector<std::string> split_words(std::string_view text);

// The profile's `detect` text, else "<command> --version", as a spec that
// runs in our own folder.
Result<domain::SpawnSpec, domain::RuntimeError> detection_spec(const domain::AgentProfile& profile);

// "<base without trailing "/" and one "/chat/completions">/models".
std::string openai_compatible_models_endpoint(std::string_view base_url);

// True for a 2xx answer to a plain GET of the server's model list within
// `kHttpDetectionLimit`; any failure is false.
bool detect_openai_compatible(const domain::AgentProfile& profile);

}  // namespace kavo::infrastructure
