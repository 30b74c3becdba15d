// Project locations on other hosts.
#pragma once

#include "domain/ports/forward.hpp"

namespace kavo::domain {

// Project locations on other hosts. The only implementation serves the
// local host and nothing calls it yet, so it takes and answers nothing.
class RemoteHost {
 public:
  virtual ~RemoteHost() = default;
  virtual void connect() = 0;
};

}  // namespace kavo::domain
