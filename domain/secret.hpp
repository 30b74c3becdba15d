// SecretRef: the name under which one secret (a provider's API key) is kept
// in the secret store, so that no key ever stands in a profile. Its stored
// form is the bare JSON string, taken as it is (an empty one included).
#pragma once

#include <string>
#include <utility>

#include "json/codec.hpp"

namespace kavo::domain {

class SecretRef {
 public:
  SecretRef() = default;
  explicit SecretRef(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  friend bool operator==(const SecretRef&, const SecretRef&) = default;

 private:
  friend constexpr auto json_schema(json::Tag<SecretRef>) {
    return json::wrapper(&SecretRef::text_);
  }
  std::string text_;
};

}  // namespace kavo::domain
