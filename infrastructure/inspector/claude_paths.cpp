#include "infrastructure/inspector/claude_paths.hpp"

#include <fmt/core.h>

#include <climits>
#include <cstdlib>

#include "base/ascii.hpp"
#include "domain/agent/claude_transcripts.hpp"

namespace kavo::infrastructure {

std::string claude_working_path(std::string_view working_dir) {
  const std::string given(working_dir);
  char buf[PATH_MAX];
  if (given.starts_with('/') && ::realpath(given.c_str(), buf) != nullptr) return buf;
  return given;
}

std::string claude_project_dir(std::string_view home, std::string_view working_dir) {
  while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.remove_suffix(1);
  return fmt::format("{}/.claude/projects/{}", home,
                     domain::claude_transcript_folder(claude_working_path(working_dir)));
}

bool supports_claude(const domain::ContextInjection& injection) {
  const auto* file = std::get_if<domain::ContextInjection::ConventionFile>(&injection.value);
  if (file == nullptr) return false;
  std::string_view target = file->target;
  if (auto cut = target.find_last_of("/\\"); cut != std::string_view::npos)
    target.remove_prefix(cut + 1);
  constexpr std::string_view kName = "claude.md";
  if (target.size() != kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if (to_ascii_lower(target[i]) != kName[i]) return false;
  return true;
}

std::string claude_home_from_env() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  return {};
}

}  // namespace kavo::infrastructure
