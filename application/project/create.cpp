#include "application/project/create.hpp"

#include "application/project/kavoi_gitignore.hpp"
#include "application/project/meta.hpp"
#include "application/project/meta_bytes.hpp"
#include "domain/events.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/project_store.hpp"

namespace kavo::application {

AppResult<CreateProjectOutput> CreateProject::execute(const CreateProjectInput& input) {
  auto root = domain::ProjectPath::create(input.root);
  if (!root) return std::unexpected(AppError::Invalid{root.error().message()});
  const domain::RemoteRef remote = input.remote.value_or(domain::RemoteLocal{});

  std::lock_guard lock(mutex_);
  const auto registered = KAVO_TRY(ports_.projects->list_projects());
  for (const auto& p : registered) {
    if (p.remote == remote && p.root.text() == input.root)
      return std::unexpected(AppError::Invalid{
          fmt::format("a project already exists at {} for this remote", input.root)});
  }
  const auto id = domain::ProjectId::from_uuid(ports_.ids->new_uuid());
  const std::int64_t now = ports_.clock->now_millis();
  auto project = domain::Project::create(id, input.name, *root, remote, now);
  if (!project) return std::unexpected(AppError::Invalid{project.error().message()});

  KAVO_TRY(ports_.fs->create_dir_all(join_root(input.root, ".kavoi")));
  const std::string bytes =
      KAVO_TRY(to_json_bytes(ProjectMeta::from_project(*project, input.default_profile_id)));
  KAVO_TRY(ports_.fs->write(join_root(input.root, ".kavoi/project.json"), bytes));
  (void)ensure_kavoi_gitignore(*ports_.fs, input.root);
  KAVO_TRY(ports_.projects->save_project(*project));
  ports_.events->publish(domain::DomainEvent::ProjectCreated{project->id});
  return CreateProjectOutput{std::move(*project)};
}

}  // namespace kavo::application
