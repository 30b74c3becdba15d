#include "desktop/single_instance.hpp"

#include <fmt/core.h>

namespace kavo::desktop {

Result<InstanceClaim, std::string> claim_data_folder(std::string_view data_dir) {
  auto claim = infrastructure::claim_data_folder(data_dir);
  if (claim) return std::move(*claim);
  if (claim.error().holder.empty()) return std::unexpected("kavo: " + claim.error().failure);
  return std::unexpected(fmt::format(
      "kavo: another Kavo (pid {}) is running on the data folder {}; use its window, or close "
      "it first",
      claim.error().holder, data_dir));
}

}  // namespace kavo::desktop
