// A deterministic embedder for tests of vector recall: each character
// trigram of the lower-cased text adds 1 to the component its hash picks.
// Texts that share trigrams point the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/embedder.hpp"

namespace kavo::infrastructure::testing {

class TrigramEmbedder final : public domain::Embedder {
 public:
  explicit TrigramEmbedder(std::uint64_t dimension = 64, std::string id = "trigram")
      : id_(std::move(id)), dimension_(dimension) {}

  std::string id() const override { return id_; }
  std::uint64_t dimension() const override { return dimension_; }
  Result<std::vector<float>, domain::EmbedderError> embed(std::string_view text) override {
    ++calls;
    std::string lower(text);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::vector<float> v(dimension_, 0.0f);
    for (std::size_t i = 0; i + 3 <= lower.size(); ++i) {
      std::uint32_t h = 2166136261u;  // FNV-1a
      for (std::size_t k = i; k < i + 3; ++k) h = (h ^ static_cast<unsigned char>(lower[k])) * 16777619u;
      v[h % dimension_] += 1.0f;
    }
    return v;
  }

  int calls = 0;

 private:
  std::string id_;
  std::uint64_t dimension_;
};

}  // namespace kavo::infrastructure::testing
