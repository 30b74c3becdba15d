// The JSON documents of the ticket and sprint folders: the ticket number
// counter, the ticket index, the sprint index, and the two JSON lists of a
// ticket's front matter ("links", "agentRefs"). Readers are lenient (keys
// in any order, unknown keys ignored, a record also as an array of its
// values) and fail whole on the first error, with the JSON reader's message
// and position; writers write every key in its fixed order, two-space
// indented, without a trailing line feed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/work/issue.hpp"
#include "domain/work/sprint.hpp"
#include "json/declare.hpp"
#include "json/error.hpp"

namespace kavo::infrastructure::issues {

// `.kavoi/tickets/counter.json`: the number the next allocation hands out.
struct CounterDoc {
  std::uint64_t next_number = 1;
  friend bool operator==(const CounterDoc&, const CounterDoc&) = default;
};

// `.kavoi/tickets/index.json`.
struct IssueIndexDoc {
  std::uint32_t version = 1;
  std::vector<domain::IssueIndexEntry> issues;
  friend bool operator==(const IssueIndexDoc&, const IssueIndexDoc&) = default;
};

// `.kavoi/sprints/index.json`.
struct SprintIndexDoc {
  std::uint32_t version = 1;
  std::vector<domain::SprintIndexEntry> sprints;
  friend bool operator==(const SprintIndexDoc&, const SprintIndexDoc&) = default;
};

KAVO_JSON_CODEC(CounterDoc);
KAVO_JSON_CODEC(IssueIndexDoc);
KAVO_JSON_CODEC(SprintIndexDoc);

Result<CounterDoc, json::Error> read_counter(std::string_view text);
std::string write_counter(const CounterDoc& doc);

Result<IssueIndexDoc, json::Error> read_issue_index(std::string_view text);
std::string write_issue_index(const IssueIndexDoc& doc);

Result<SprintIndexDoc, json::Error> read_sprint_index(std::string_view text);
std::string write_sprint_index(const SprintIndexDoc& doc);

// The value of a front-matter field, one line of compact JSON.
Result<std::vector<domain::IssueLink>, json::Error> read_links(std::string_view text);
std::string write_links(const std::vector<domain::IssueLink>& links);
Result<std::vector<domain::AgentIssueRef>, json::Error> read_agent_refs(std::string_view text);
std::string write_agent_refs(const std::vector<domain::AgentIssueRef>& refs);

}  // namespace kavo::infrastructure::issues
