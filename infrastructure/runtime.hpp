// Agent runtime detection and invocation: whether a profile's program (or
// OpenAI-compatible server) is there, and the child process that launches
// an agent with it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/agent_runtime.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/process.hpp"

namespace kavo::infrastructure {

// How long one detection may take, whatever it runs or asks.
inline constexpr std::chrono::milliseconds kDetectionLimit{800};

class CliAgentRuntime final : public domain::AgentRuntime {
 public:
  explicit CliAgentRuntime(std::shared_ptr<LocalProcessSpawner> spawner)
      : spawner_(std::move(spawner)) {}

  // Runs the detection command (at most 800 ms; its process group is then
  // killed and reaped) or, for an OpenAI-compatible profile, asks the
  // server for its models.
  Result<bool, domain::RuntimeError> detect(const domain::AgentProfile& profile) override;
  Result<domain::SpawnSpec, domain::RuntimeError> prepare_invocation(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view run_dir, const domain::SessionPlan& plan) override;

 private:
  std::shared_ptr<LocalProcessSpawner> spawner_;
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
// 800 ms; any failure is false.
bool detect_openai_compatible(const domain::AgentProfile& profile);

}  // namespace kavo::infrastructure
