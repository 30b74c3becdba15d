#include "infrastructure/agent_processes.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kavo::infrastructure {

std::optional<std::uint64_t> process_start_time(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: fields resume after
  // the last ')'. Then state is field 3 and the start time field 22.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; fields >> field; ++index) {
    if (index == 3 && (field == "Z" || field == "X" || field == "x")) return std::nullopt;
    if (index == 22) {
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
      if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

void ProcAgentProcessRegistry::register_process(std::int32_t pid, domain::AgentProcess process) {
  const auto started = process_start_time(pid);
  std::lock_guard lock(mutex_);
  if (!started) {
    entries_.erase(pid);
    return;
  }
  entries_.insert_or_assign(pid, Entry{std::move(process), *started});
}

void ProcAgentProcessRegistry::remove_process(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  entries_.erase(pid);
}

std::optional<domain::AgentProcess> ProcAgentProcessRegistry::find(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  if (process_start_time(pid) != it->second.start_time) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.process;
}

}  // namespace kavo::infrastructure
