#include "domain/project.hpp"

#include "domain/validation.hpp"

namespace kavo::domain {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool ProjectPath::is_absolute(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == '/') return true;
  if (text.size() == 1) return false;
  if (text[0] == '\\' && text[1] == '\\') return true;
  if (text.size() < 3) return false;
  return is_ascii_letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

std::expected<ProjectPath, DomainError> ProjectPath::create(std::string text) {
  if (auto ok = validation::non_empty(text, "project.root"); !ok)
    return std::unexpected(std::move(ok.error()));
  if (!is_absolute(text)) return std::unexpected(DomainError::PathNotAbsolute{std::move(text)});
  return ProjectPath(std::move(text));
}

std::expected<Project, DomainError> Project::create(ProjectId id, std::string name,
                                                    ProjectPath root, RemoteRef remote,
                                                    std::int64_t created_at) {
  if (auto ok = validation::non_empty(name, "project.name"); !ok)
    return std::unexpected(std::move(ok.error()));
  return Project{id, std::move(name), std::move(root), std::move(remote), created_at};
}

}  // namespace kavo::domain
