#include "backend/dto/wire.hpp"

namespace kavo::backend::dto {

std::string write_tree(const json::Value& tree) {
  json::Writer w(json::Style::Compact);
  w.value(tree);
  return w.take();
}

}  // namespace kavo::backend::dto
