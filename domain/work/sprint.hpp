// Sprints: named, ordered groups of a project's tickets (membership is
// kept on the ticket), with the row of the project's sprint index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/work/issue.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class SprintStatus : std::uint8_t { Planned, Active, Done };

struct SprintError {
  struct ZeroOrder {
    static constexpr std::string_view kText = "sprint order must be greater than zero";
  };
  struct ZeroSprintVersion {
    static constexpr std::string_view kText = "sprint version must be greater than zero";
  };
  KAVO_ERROR_ENUM(SprintError, ZeroOrder, ZeroSprintVersion);
};

struct Sprint;
using SprintResult = Result<Sprint, SprintError>;

struct Sprint {
  SprintId id;
  // 1 is worked on first; gaps are allowed.
  std::uint32_t order = 0;
  std::string name;
  SprintStatus status = SprintStatus::Planned;
  IssueActor created_by;
  IssueActor updated_by;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t version = 0;

  // A sprint rebuilt from its document, returned when it passes `validate`.
  static SprintResult rehydrate(Sprint sprint);
  Result<void, SprintError> validate() const;

  friend bool operator==(const Sprint&, const Sprint&) = default;
};

struct SprintIndexEntry {
  SprintId id;
  // The sprint's folder: its id as text.
  std::string path;
  std::uint32_t order = 0;
  std::string name;
  SprintStatus status = SprintStatus::Planned;
  std::uint64_t updated_at = 0;
  std::uint64_t version = 0;

  static SprintIndexEntry from_sprint(const Sprint& sprint);

  friend bool operator==(const SprintIndexEntry&, const SprintIndexEntry&) = default;
};

KAVO_JSON_CODEC(SprintStatus);
KAVO_JSON_CODEC(SprintIndexEntry);

}  // namespace kavo::domain
