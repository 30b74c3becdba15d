// Read/write locks per document or resource.
//
// May be called from several threads at once; acquiring a lease blocks (run it on a
// worker thread).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"
#include "base/uuid.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// What a file guard locks: a UUID identifier (a project's, say), the one
// fixed resource that carries no data, or a text (a document path). Two
// keys are the same when they have the same form and content.
struct GuardKey {
  struct Id {
    Uuid id;
    friend bool operator==(const Id&, const Id&) = default;
  };
  struct Fixed {
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Variant = std::variant<Id, Fixed, Text>;

  template <AlternativeOf<Variant> V>
  GuardKey(V&& v) : value(std::forward<V>(v)) {}

  friend bool operator==(const GuardKey&, const GuardKey&) = default;

  Variant value;
};

// Whatever holds a guard's lock; destroying it releases the lock.
class LeaseToken {
 public:
  virtual ~LeaseToken() = default;
};

// A held lock, movable between threads; dropping it releases the lock.
class ReadLease {
 public:
  explicit ReadLease(std::unique_ptr<LeaseToken> token) : token_(std::move(token)) {}

 private:
  std::unique_ptr<LeaseToken> token_;
};

class WriteLease {
 public:
  explicit WriteLease(std::unique_ptr<LeaseToken> token) : token_(std::move(token)) {}

 private:
  std::unique_ptr<LeaseToken> token_;
};

// Read/write locks per key, made on first use and kept for the guard's
// life. Waiting blocks without a time limit and is fair in arrival order: a
// waiting writer is not overtaken by later readers. The holder is
// informational only.
class FileGuard {
 public:
  virtual ~FileGuard() = default;
  // Waits until no write lease on the key is held; shares with readers.
  virtual ReadLease acquire_read(std::optional<AgentId> holder, GuardKey key) = 0;
  // Waits until no lease of either kind on the key is held.
  virtual WriteLease acquire_write(std::optional<AgentId> holder, GuardKey key) = 0;
};

}  // namespace kavo::domain
