#include "application/agent/lifecycle/claude_trust.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "application/agent/lifecycle/launch_policy.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "diag/diag.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/file_system.hpp"
#include "json/json.hpp"

namespace kavo::application {

namespace {

constexpr std::string_view kProjects = "projects";
constexpr std::string_view kTrusted = "hasTrustDialogAccepted";

// Two launches at once must not each write the file without the other's
// folder.
std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}

bool trusted(const json::Value& entry) {
  const json::Value* flag =
      entry.kind() == json::Value::Kind::Object ? entry.find(kTrusted) : nullptr;
  return flag != nullptr && flag->kind() == json::Value::Kind::Bool && flag->as_bool();
}

// `object`'s members with the one named `key` set to `value`, in its
// place (its last one where it repeats), else appended.
json::Object with_member(const json::Value& object, std::string_view key, json::Value value) {
  json::Object members =
      object.kind() == json::Value::Kind::Object ? object.to_object() : json::Object{};
  const auto last = std::find_if(members.rbegin(), members.rend(),
                                 [&](const json::ObjectEntry& m) { return m.first == key; });
  if (last == members.rend()) {
    members.emplace_back(std::string(key), std::move(value));
    return members;
  }
  last->second = std::move(value);
  const auto kept = std::prev(last.base());
  json::Object out;
  for (auto it = members.begin(); it != members.end(); ++it)
    if (it == kept || it->first != key) out.push_back(std::move(*it));
  return out;
}

}  // namespace

namespace {

// The state as the file holds it now: none when the file does not exist.
AppResult<std::optional<json::Value>> read_state(domain::FileSystem& fs,
                                                 std::string_view claude_json) {
  auto text = fs.read_at_most(claude_json, kClaudeStateMaxBytes);
  if (!text) {
    if (std::holds_alternative<domain::FsError::NotFound>(text.error().value)) return std::nullopt;
    return std::unexpected(AppError::FileSystem{text.error().message()});
  }
  auto parsed = json::parse(*text);
  if (!parsed || parsed->kind() != json::Value::Kind::Object)
    return std::unexpected(
        AppError::Invalid{fmt::format("{} is not a JSON object{}", claude_json,
                                      parsed ? std::string() : ": " + parsed.error().text())});
  return std::move(*parsed);
}

const json::Value* project_entry(const json::Value& state, std::string_view folder) {
  const json::Value* projects = state.find(kProjects);
  return projects != nullptr && projects->kind() == json::Value::Kind::Object
             ? projects->find(folder)
             : nullptr;
}

}  // namespace

AppResult<void> record_claude_folder_trust(domain::FileSystem& fs, std::string_view claude_json,
                                           std::string_view folder) {
  std::lock_guard lock(state_mutex());
  // Most launches find the folder trusted already and take no lock.
  if (const auto seen = KAVO_TRY(read_state(fs, claude_json))) {
    const json::Value* entry = project_entry(*seen, folder);
    if (entry != nullptr && trusted(*entry)) return {};
  }
  // Claude Code saves the file under this lock: the state is read again
  // under it, so that a save of Claude Code made meanwhile is kept.
  const auto held = KAVO_TRY(fs.lock_shared_file(claude_json));
  const json::Value state = KAVO_TRY(read_state(fs, claude_json)).value_or(json::Object{});
  const json::Value* projects = state.find(kProjects);
  const json::Value* entry = project_entry(state, folder);
  if (entry != nullptr && trusted(*entry)) return {};
  json::Value updated_entry(
      with_member(entry ? *entry : json::Value(json::Object{}), kTrusted, json::Value(true)));
  json::Value updated_projects(with_member(projects ? *projects : json::Value(json::Object{}),
                                           folder, std::move(updated_entry)));
  const json::Value updated(with_member(state, kProjects, std::move(updated_projects)));
  KAVO_TRY(fs.write_private(claude_json, json::write(updated) + "\n"));
  return {};
}

AppResult<void> make_claude_json_copy(domain::FileSystem& fs, std::string_view claude_json,
                                      std::string_view copy, std::string_view folder) {
  json::Object members;
  const json::Value* entry = nullptr;
  std::optional<json::Value> state;
  {
    // Claude Code saves the file under this lock, taken where it takes
    // it: a save of its own is read whole.
    auto held = fs.lock_shared_file(claude_json);
    if (!held)
      diag::diag(fmt::format("[launch] {} read without Claude Code's lock: {}", claude_json,
                             held.error().message()));
    auto read = read_state(fs, claude_json);
    if (!read) {
      diag::diag(fmt::format(
          "[launch] {} not taken into the agent's own copy, which holds only its own keys: {}",
          claude_json, read.error().message()));
    } else if (!*read) {
      // A file to bind the copy over; Claude Code makes its own so.
      if (auto made = fs.write_private(claude_json, "{}\n"); !made)
        return std::unexpected(AppError::FileSystem{made.error().message()});
    } else {
      state = std::move(*read);
    }
  }
  if (state) {
    for (const json::ObjectEntry& member : state->to_object())
      if (member.first != kProjects) members.push_back(member);
    entry = project_entry(*state, folder);
  }
  json::Value own_entry(
      with_member(entry ? *entry : json::Value(json::Object{}), kTrusted, json::Value(true)));
  json::Object projects;
  projects.emplace_back(std::string(folder), std::move(own_entry));
  members.emplace_back(std::string(kProjects), json::Value(std::move(projects)));
  KAVO_TRY(fs.write_private(copy, json::write(json::Value(std::move(members))) + "\n"));
  return {};
}

void trust_claude_folder_before_launch(const domain::SpawnSpec& spec,
                                       const domain::AgentProfile& profile,
                                       std::string_view project_root, domain::FileSystem& fs) {
  if (!spec.sandbox || !spec.sandbox->restricts()) return;
  if (!runs_claude_code(profile)) return;
  std::optional<std::string> home = env_value(spec.env, "HOME");
  if (!home)
    if (const char* own = std::getenv("HOME")) home = own;
  if (!home || !home->starts_with('/') || domain::path_within(project_root, *home)) return;
  const std::string claude_json = join(*home, ".claude.json");
  const auto substitute = std::find_if(
      spec.sandbox->substitutes.begin(), spec.sandbox->substitutes.end(),
      [&](const domain::Substitute& s) { return s.file && s.shared == claude_json; });
  if (substitute == spec.sandbox->substitutes.end()) return;
  // Claude Code names a folder by its real path, as the kernel gives its
  // working folder.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(spec.cwd, ec);
  const std::string folder = ec ? spec.cwd : real.string();
  if (auto made = make_claude_json_copy(fs, claude_json, substitute->replacement, folder); !made)
    diag::diag(fmt::format("[launch] the agent's own {} not made: {}", claude_json,
                           made.error().message()));
}

}  // namespace kavo::application
