#include "application/testing/project_at.hpp"

#include <utility>

namespace kavo::application::testing {

domain::Project project_at(std::string root, domain::ProjectId id) {
  domain::Project p;
  p.id = id;
  p.name = "p";
  p.root = *domain::ProjectPath::create(std::move(root));
  return p;
}

}  // namespace kavo::application::testing
