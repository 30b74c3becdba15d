// What the profile tests share: one outcome text per JSON document, so that
// a table of documents can say what each reads as.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "json/json.hpp"

namespace kavo::domain::testing {

// The compact form of what `text` reads as, or the read's message. The
// same document read as a value tree must give the same outcome.
template <class T>
std::string reread(std::string_view text) {
  auto from_text = json::read<T>(text);
  std::string outcome = from_text ? json::write_compact(*from_text) : from_text.error().message;
  if (auto tree = json::parse(text)) {
    auto from_tree = json::read_tree<T>(*tree);
    const std::string tree_outcome =
        from_tree ? json::write_compact(*from_tree) : from_tree.error().message;
    EXPECT_EQ(tree_outcome, outcome) << "read as a tree: " << text;
  }
  return outcome;
}

// "" when accepted, else the error's message.
template <class T>
std::string refusal(const DomainResult<T>& r) {
  return r ? std::string() : r.error().message();
}

}  // namespace kavo::domain::testing
