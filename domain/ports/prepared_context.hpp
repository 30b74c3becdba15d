// The context text of a launch and where it goes.
#pragma once

#include <string>

#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The context text of a launch and where it goes.
struct PreparedContext {
  // Markdown.
  std::string content;
  // The name the program finds it under; also what replaces "{path}" in a
  // flag injection.
  std::string file_name;
  std::string project_root;

  friend bool operator==(const PreparedContext&, const PreparedContext&) = default;
};

}  // namespace kavo::domain
