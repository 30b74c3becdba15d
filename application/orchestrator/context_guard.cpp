#include "application/orchestrator/context_guard.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "application/project/meta.hpp"
#include "base/ascii.hpp"
#include "base/invariant.hpp"
#include "base/utf8.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/memory/index.hpp"
#include "domain/permission/confined_read.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/file_guard.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/permission_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

domain::GuardKey project_context_key() { return domain::GuardKey::Fixed{}; }
domain::GuardKey agent_context_key(domain::AgentId agent) {
  return domain::GuardKey::Id{agent.uuid()};
}
domain::GuardKey memory_note_key(const domain::MemorySlug& slug) {
  return domain::GuardKey::Text{slug.text()};
}

AppError fs_error(const domain::FsError& e) { return to_app_error(e); }

// The first malformed sequence of the text, as the decoder reports it.
std::optional<std::string> utf8_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    const std::size_t n = utf8_sequence_length(p, text.size() - i);
    if (n == 0) return fmt::format("invalid utf-8 sequence from index {}", i);
    i += n;
  }
  return std::nullopt;
}

AppResult<domain::MemorySlug> memory_slug(std::string_view text) {
  auto slug = domain::MemorySlug::create(std::string(text));
  if (!slug) return std::unexpected(AppError::Invalid{slug.error().message()});
  return std::move(*slug);
}

}  // namespace

AppError map_guard_err(GuardRefusal refusal) {
  switch (refusal) {
    case GuardRefusal::Busy: return AppError::Invalid{"guarded resource is busy"};
    case GuardRefusal::Reserved:
      return AppError::Invalid{
          "writing the global project context is reserved to the orchestrator; propose instead"};
  }
  KAVO_INVARIANT(false, "unknown guard refusal");
}

std::string join_root(const domain::Project& project, std::string_view relative) {
  return join_root(project.root.text(), relative);
}

std::string memory_index_line(const domain::MemoryIndexEntry& entry) {
  return fmt::format("- [{}]({}.md) \u2014 {}", entry.title, entry.slug.text(), entry.hook);
}

bool agent_name_matches(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (to_ascii_lower(name[i]) != to_ascii_lower(wanted[i])) return false;
  return true;
}

AppResult<domain::AgentId> resolve_agent(domain::AgentContextStore& store,
                                         const domain::Project& project, std::string_view name) {
  auto manifest = store.load_manifest(project);
  if (!manifest) return std::unexpected(to_app_error(manifest.error()));
  for (const domain::ManifestEntry& entry : manifest->agents)
    if (agent_name_matches(entry.name, name)) return entry.agent_id;
  return std::unexpected(AppError::NotFound{fmt::format("agent `{}`", name)});
}

AppResult<std::string> ReadContext::execute(const domain::Project& project,
                                            std::optional<domain::AgentId> requester,
                                            const std::optional<std::string>& target) const {
  if (target) {
    const domain::AgentId agent = KAVO_TRY(resolve_agent(*ports_.contexts, project, *target));
    auto text = [&] {
      const domain::ReadLease lease =
          ports_.guard->acquire_read(requester, agent_context_key(agent));
      return ports_.contexts->read_context(project, agent);
    }();
    if (!text) return std::unexpected(to_app_error(text.error()));
    return std::move(*text);
  }
  const std::optional<std::string> relative =
      KAVO_TRY(context_file_of(*ports_.contexts, ports_.profiles.get(), project, requester));
  if (!relative)
    return std::unexpected(AppError::NotFound{
        "no project context file: your agent program takes its context at launch and reads no "
        "file of its own; pass `target` with an agent's name to read that agent's context"});
  const std::string path = join_root(project, *relative);
  auto file = [&] {
    const domain::ReadLease lease = ports_.guard->acquire_read(requester, project_context_key());
    return ports_.fs->read_untrusted(domain::UntrustedFile{
        trimmed_root(project.root.text()), *relative, true, kContextFileMaxBytes, "the project"});
  }();
  if (!file) {
    if (const auto* io = std::get_if<domain::FsError::Io>(&file.error().value);
        io && io->path.ends_with(kNotUtf8))
      return std::unexpected(AppError::Invalid{std::string(kNotUtf8)});
    if (std::holds_alternative<domain::FsError::NotFound>(file.error().value))
      return std::unexpected(AppError::NotFound{fmt::format(
          "{}: the project has no {} yet, the context file your agent program reads; pass "
          "`target` with an agent's name to read that agent's context",
          path, *relative)});
    if (const auto* refused = std::get_if<domain::FsError::Refused>(&file.error().value))
      return std::unexpected(AppError::Invalid{refused->reason});
    return std::unexpected(fs_error(file.error()));
  }
  if (requester && ports_.permissions) {
    const domain::ProjectPermissions permissions =
        KAVO_TRY(ports_.permissions->load_permissions(project));
    if (!domain::confinement_reads(permissions.resolve_for(*requester), project.root.text(),
                                   file->resolved))
      return std::unexpected(AppError::Invalid{fmt::format(
          "{} leads to {}, which your permissions do not let you read", path, file->resolved)});
  }
  if (auto fault = utf8_fault(file->bytes))
    return std::unexpected(AppError::Invalid{std::move(*fault)});
  return std::move(file->bytes);
}

AppResult<std::optional<std::string>> context_file_of(domain::AgentContextStore& contexts,
                                                      domain::ProfileStore* profile_store,
                                                      const domain::Project& project,
                                                      std::optional<domain::AgentId> requester) {
  const std::optional<std::string> fallback{std::string(kProjectContextFile)};
  if (!requester || !profile_store) return fallback;
  auto manifest = contexts.load_manifest(project);
  if (!manifest) return std::unexpected(to_app_error(manifest.error()));
  const auto entry =
      std::ranges::find(manifest->agents, *requester, &domain::ManifestEntry::agent_id);
  if (entry == manifest->agents.end()) return fallback;
  auto profiles = profile_store->list();
  if (!profiles) return std::unexpected(to_app_error(profiles.error()));
  const auto profile = std::ranges::find(*profiles, entry->profile_id, &domain::AgentProfile::id);
  if (profile == profiles->end()) return fallback;
  if (const auto* file =
          std::get_if<domain::ContextInjection::ConventionFile>(&profile->context_injection.value))
    return std::optional<std::string>(file->target);
  return std::optional<std::string>();
}

AppResult<std::optional<std::string>> ProposeContext::execute(
    const domain::Project& project, std::optional<domain::AgentId> requester,
    const std::optional<std::string>& target, std::string_view content) const {
  if (target) {
    const domain::AgentId agent = KAVO_TRY(resolve_agent(*ports_.contexts, project, *target));
    auto written = [&] {
      const domain::WriteLease lease =
          ports_.guard->acquire_write(requester, agent_context_key(agent));
      return ports_.contexts->write_context(project, agent, content);
    }();
    if (!written) return std::unexpected(to_app_error(written.error()));
    return std::nullopt;
  }
  auto manifest = ports_.contexts->load_manifest(project);
  if (!manifest) return std::unexpected(to_app_error(manifest.error()));
  const std::optional<domain::AgentId> orchestrator = manifest->orchestrator_designation();
  if (requester && requester != orchestrator)
    return std::optional<std::string>(KAVO_TRY(file_proposal(project, *requester, content)));

  const std::optional<std::string> relative =
      KAVO_TRY(context_file_of(*ports_.contexts, ports_.profiles.get(), project, requester));
  if (!relative)
    return std::unexpected(AppError::NotFound{
        "no project context file: your agent program takes its context at launch and reads no "
        "file of its own; pass `target` with an agent's name to write that agent's context"});
  const std::string path = join_root(project, *relative);
  // What the read would refuse is not written: it would lose every later
  // read of the context.
  if (content.size() > kContextFileMaxBytes)
    return std::unexpected(AppError::Invalid{
        fmt::format("{} is larger than {} bytes, the most read here", path, kContextFileMaxBytes)});
  if (auto fault = utf8_fault(content))
    return std::unexpected(AppError::Invalid{std::move(*fault)});
  auto written = [&] {
    const domain::WriteLease lease = ports_.guard->acquire_write(requester, project_context_key());
    return ports_.fs->write(path, content);
  }();
  if (!written) return std::unexpected(fs_error(written.error()));
  return std::nullopt;
}

std::shared_ptr<std::mutex> ProposeContext::filing_lock(const std::string& folder) const {
  const std::lock_guard lock(filing_mutex_);
  auto& slot = filing_locks_[folder];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

AppResult<std::string> ProposeContext::file_proposal(const domain::Project& project,
                                                     domain::AgentId requester,
                                                     std::string_view content) const {
  const std::string folder = join_root(project, kProposalsFolder);
  const std::shared_ptr<std::mutex> lock = filing_lock(folder);
  const std::lock_guard filing(*lock);

  const std::string stem =
      fmt::format("{}/{}-{}", kProposalsFolder, requester.to_string(), ports_.clock->now_millis());
  if (auto made = ports_.fs->create_dir_all(folder); !made)
    return std::unexpected(fs_error(made.error()));
  // Two proposals of one agent in one millisecond must not share a file.
  std::string path = join_root(project, stem + ".md");
  for (int n = 2;; ++n) {
    auto taken = ports_.fs->exists(path);
    if (!taken) return std::unexpected(fs_error(taken.error()));
    if (!*taken) break;
    path = join_root(project, fmt::format("{}-{}.md", stem, n));
  }
  if (auto written = ports_.fs->write(path, content); !written)
    return std::unexpected(fs_error(written.error()));
  return path;
}

AppResult<std::string> ReadMemory::execute(const domain::Project& project,
                                           std::optional<domain::AgentId> requester,
                                           const std::optional<std::string>& slug) const {
  if (!slug) {
    auto index = ports_.store->read_index(project.root);
    if (!index) return std::unexpected(to_app_error(index.error()));
    std::string out;
    for (const domain::MemoryIndexItem& entry : *index) {
      if (!out.empty()) out += '\n';
      out += memory_index_line(entry.entry());
    }
    return out;
  }
  const domain::MemorySlug valid = KAVO_TRY(memory_slug(*slug));
  auto note = [&] {
    const domain::ReadLease lease = ports_.guard->acquire_read(requester, memory_note_key(valid));
    return ports_.store->get(project.root, valid);
  }();
  if (!note) return std::unexpected(to_app_error(note.error()));
  return std::move(note->body);
}

AppResult<void> WriteMemory::execute(const domain::Project& project,
                                     std::optional<domain::AgentId> requester,
                                     std::string_view slug, std::string content) const {
  const domain::MemorySlug valid = KAVO_TRY(memory_slug(slug));
  auto saved = [&]() -> AppResult<void> {
    const domain::WriteLease lease = ports_.guard->acquire_write(requester, memory_note_key(valid));
    auto note = domain::Memory::create(
        domain::MemoryFrontmatter{valid, fmt::format("memory note {}", valid.text()),
                                  domain::MemoryType::Project},
        std::move(content));
    if (!note) return std::unexpected(AppError::Invalid{note.error().message()});
    if (auto r = ports_.store->save(project.root, *note); !r)
      return std::unexpected(to_app_error(r.error()));
    return {};
  }();
  return saved;
}

}  // namespace kavo::application
