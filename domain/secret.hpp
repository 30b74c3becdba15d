// SecretRef: the name under which one secret (a provider's API key) is kept
// in the secret store, so that no key ever stands in a profile. Its stored
// form is the bare JSON string, taken as it is (an empty one included).
#pragma once

#include <string>
#include <utility>

#include "json/declare.hpp"

namespace kavo::domain {

class SecretRef {
 public:
  SecretRef() = default;
  explicit SecretRef(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  friend bool operator==(const SecretRef&, const SecretRef&) = default;

 private:
  KAVO_JSON_SCHEMA_FRIEND(SecretRef);
  std::string text_;
};
KAVO_JSON_CODEC(SecretRef);

}  // namespace kavo::domain
