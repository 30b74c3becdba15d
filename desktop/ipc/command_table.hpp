// The commands the web client may invoke: each name with its wire
// arguments (key, kind, decoding order), whether its body runs on the
// event-loop thread or as a task, and what of the application it takes.
// Names match exactly, byte for byte.
//
// The table is assembled once, in desktop/commands/window_commands.cpp: a
// row for each command defined for both doors, derived from its
// definition, and the rows of the window's own bodies. A record argument
// is read once, by the reader of its C++ type, into the record the body
// takes; an argument kind that reads a record can only be declared with
// its type:
//
//   CommandSpec{"launch_agent",
//               {record<dto::LaunchAgentRequestDto>("request"), channel("onOutput")},
//               Mode::Async}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/type_name.hpp"
#include "desktop/ipc/record_arg.hpp"
#include "json/json.hpp"

namespace kavo::desktop::ipc {

enum class ArgKind : std::uint8_t {
  Record,
  OptionalRecord,
  Text,
  OptionalText,
  Unsigned,
  Integer,
  Boolean,
  SkillScope,
  LayoutOperation,
  Channel,
};

// The kinds read by a record's reader: the records and the two special
// records.
constexpr bool reads_record(ArgKind k) {
  return k == ArgKind::Record || k == ArgKind::OptionalRecord || k == ArgKind::SkillScope ||
         k == ArgKind::LayoutOperation;
}

enum class Mode : std::uint8_t { Sync, Async };

// Reads a record argument once, into the record its body takes; the error
// is the reader's text.
using RecordReader = Result<RecordArg, std::string> (*)(const json::Value& tree);

template <class R>
Result<RecordArg, std::string> read_record(const json::Value& tree) {
  auto r = json::read_tree<R>(tree);
  if (!r) return std::unexpected(std::move(r.error().message));
  return RecordArg(std::move(*r));
}

// A record's type as TypeScript (json/describe.hpp), for the web client's
// check of what it sends and reads.
using Describe = std::string (*)(json::Describer& d);

template <class R>
std::string describe_as(json::Describer& d) {
  return json::describe<R>(d);
}

class ArgSpec;
constexpr ArgSpec text(std::string_view key);
constexpr ArgSpec optional_text(std::string_view key);
constexpr ArgSpec unsigned_integer(std::string_view key);
constexpr ArgSpec integer(std::string_view key);
constexpr ArgSpec boolean(std::string_view key);
constexpr ArgSpec channel(std::string_view key);
template <ArgKind K, class R>
constexpr ArgSpec read_as(std::string_view key);

// Built only by the functions below: a record argument always comes with
// the reader of its type.
class ArgSpec {
 public:
  std::string_view key;
  ArgKind kind;
  // The request record's type name, for the kinds that read a record.
  std::string_view record;
  RecordReader read = nullptr;
  Describe describe = nullptr;

 private:
  constexpr ArgSpec(std::string_view key, ArgKind kind, std::string_view record = {},
                    RecordReader read = nullptr, Describe describe = nullptr)
      : key(key), kind(kind), record(record), read(read), describe(describe) {}

  friend constexpr ArgSpec text(std::string_view key);
  friend constexpr ArgSpec optional_text(std::string_view key);
  friend constexpr ArgSpec unsigned_integer(std::string_view key);
  friend constexpr ArgSpec integer(std::string_view key);
  friend constexpr ArgSpec boolean(std::string_view key);
  friend constexpr ArgSpec channel(std::string_view key);
  template <ArgKind K, class R>
  friend constexpr ArgSpec read_as(std::string_view key);
};

constexpr ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, ArgKind::OptionalText}; }
constexpr ArgSpec unsigned_integer(std::string_view key) { return {key, ArgKind::Unsigned}; }
constexpr ArgSpec integer(std::string_view key) { return {key, ArgKind::Integer}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgKind::Boolean}; }
constexpr ArgSpec channel(std::string_view key) { return {key, ArgKind::Channel}; }

// An argument of a kind that reads a record, read as R.
template <ArgKind K, class R>
constexpr ArgSpec read_as(std::string_view key) {
  static_assert(reads_record(K), "a record type given to an argument that reads no record");
  return {key, K, type_name<R>(), &read_record<R>, &describe_as<R>};
}
template <class R>
constexpr ArgSpec record(std::string_view key) {
  return read_as<ArgKind::Record, R>(key);
}
template <class R>
constexpr ArgSpec optional_record(std::string_view key) {
  return read_as<ArgKind::OptionalRecord, R>(key);
}

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Mode mode;
  // Whether the body receives the application state, and the application
  // handle.
  bool takes_state = true;
  bool takes_app = false;
  // What the window's own body answers; a defined command's answer is its
  // definition's.
  Describe answer = nullptr;
};

// The rows by their exact names, indexed once.
class CommandTable {
 public:
  // Two rows of one name, or a record argument without its reader, are a
  // broken invariant.
  explicit CommandTable(std::vector<CommandSpec> rows);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  const std::vector<CommandSpec>& rows() const { return rows_; }
  const CommandSpec* find(std::string_view name) const;

 private:
  std::vector<CommandSpec> rows_;
  std::unordered_map<std::string_view, const CommandSpec*> index_;
};

// The window's table: 156 commands, the window's own first, then the
// defined ones in their definitions' order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Whether the body receives the application state (all but six) and the
// application handle (eight).
bool takes_state(std::string_view name);
bool takes_app(std::string_view name);

}  // namespace kavo::desktop::ipc
