// One windowed Kavo per data folder. Two would each rewrite the same
// documents from their own view of them, and each would take the other's
// windows, terminals and sockets for stale. The first holds an flock on
// "kavo.pid" in the data folder, which names its pid; a second is refused
// with a message naming the running one. The file stays when Kavo ends:
// the lock goes with the process, however it ends.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kavo::desktop {

inline constexpr std::string_view kInstanceFile = "kavo.pid";

// Held for the life of the process.
class InstanceClaim {
 public:
  explicit InstanceClaim(UniqueFd file) : file_(std::move(file)) {}

 private:
  UniqueFd file_;
};

// Claims `data_dir` (made when missing) for this process. Another Kavo
// running on it: the text to show, naming its pid; any other failure: the
// text saying what failed.
Result<InstanceClaim, std::string> claim_data_folder(std::string_view data_dir);

}  // namespace kavo::desktop
