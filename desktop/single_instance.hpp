// One windowed Kavo per data folder (see infrastructure/fs/instance_claim):
// a second is refused with a message naming the running one.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "infrastructure/fs/instance_claim.hpp"

namespace kavo::desktop {

using infrastructure::InstanceClaim;

// Claims `data_dir` (made when missing) for this process. Another Kavo
// running on it: the text to show, naming its pid; any other failure: the
// text saying what failed.
Result<InstanceClaim, std::string> claim_data_folder(std::string_view data_dir);

}  // namespace kavo::desktop
