// One Kavo per data folder, whether a window or `kavo --serve`: two would
// each run the projects' MCP servers and watchers and rewrite the same
// documents from their own view of them. The first holds an flock on
// "kavo.pid" in the data folder, which names its pid; a later one is
// refused, told the holder's pid. The file stays when Kavo ends: the lock
// goes with the process, however it ends.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kavo::infrastructure {

inline constexpr std::string_view kInstanceFile = "kavo.pid";

// Held for the life of the process.
class InstanceClaim {
 public:
  explicit InstanceClaim(UniqueFd file) : file_(std::move(file)) {}

 private:
  UniqueFd file_;
};

struct ClaimRefused {
  // The pid of the Kavo that holds the folder ("?" while it is still
  // writing it); empty when the claim failed for another reason.
  std::string holder;
  // What failed, when no Kavo holds the folder.
  std::string failure;
};

// Claims `data_dir` (made when missing) for this process.
Result<InstanceClaim, ClaimRefused> claim_data_folder(std::string_view data_dir);

}  // namespace kavo::infrastructure
