// Turns text into vectors.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of embedders.
struct EmbedderError {
  struct Unavailable {
    static constexpr std::string_view kText = "embedder unavailable: {}";
    std::string text;
  };
  struct UnsupportedStrategy {
    static constexpr std::string_view kText = "embedder strategy unsupported: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "embedder io failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(EmbedderError, Unavailable, UnsupportedStrategy, Io);
};

// The text of an embedder whose strategy has no engine; the strategy's
// name fills the braces.
inline constexpr std::string_view kEmbedderNotImplemented =
    "embedder strategy `{}` is not implemented yet (follow-up: real ONNX/HTTP backend)";

class Embedder {
 public:
  virtual ~Embedder() = default;
  // The id of the profile it was made from.
  virtual std::string id() const = 0;
  // A vector of `dimension()` components.
  virtual Result<std::vector<float>, EmbedderError> embed(std::string_view text) = 0;
  virtual std::uint64_t dimension() const = 0;
};

}  // namespace kavo::domain
