// What confined agents left running once they ended (Codex's daemon),
// kept with the covers it still needs: until it ends by itself, until its
// agent is launched again, which ends it first (nothing of an earlier
// launch runs on under its terms beside the new one), or until we end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "infrastructure/sandbox/agent_holder.hpp"
#include "infrastructure/sandbox/cover_keeper.hpp"

namespace kavo::infrastructure {

// Keeps `holder`, lingering, and `keeper` until the holder has nothing
// left to hold. `agent` and `launch`: whose launch it is; empty for none.
void keep_leftovers(const std::string& agent, std::uint64_t launch,
                    std::unique_ptr<AgentHolder> holder, std::unique_ptr<CoverKeeper> keeper);

// Ends all that the launches of `agent` but `launch` left running, and
// waits for its end.
void end_leftovers(const std::string& agent, std::uint64_t launch);

}  // namespace kavo::infrastructure
