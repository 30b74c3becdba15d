#include "application/agent/lifecycle/run_dir.hpp"

#include "domain/ports/file_system.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view trim_separators(std::string_view text) {
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

domain::DomainResult<domain::ProjectPath> agent_run_dir(std::string_view project_root,
                                                        domain::AgentId agent) {
  if (project_root.empty()) return std::unexpected(domain::DomainError::PathNotAbsolute{""});
  std::string path(trim_separators(project_root));
  path += "/.kavoi/run/";
  path += agent.to_string();
  if (!domain::validation::is_absolute_slash_unc_or_drive(path))
    return std::unexpected(domain::DomainError::PathNotAbsolute{std::move(path)});
  return domain::ProjectPath::create(std::move(path));
}

std::string join(std::string_view base, std::string_view relative) {
  std::string out(trim_separators(base));
  out += '/';
  out += relative;
  return out;
}

std::string parent_dir(std::string_view base, std::string_view relative) {
  std::string joined = join(base, relative);
  const std::size_t cut = joined.find_last_of("/\\");
  if (cut != std::string::npos && cut > 0) {
    joined.resize(cut);
    return joined;
  }
  return std::string(trim_separators(base));
}

std::optional<std::string_view> parent_rel(std::string_view relative) {
  const std::size_t cut = relative.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::nullopt;
  return relative.substr(0, cut);
}

AppResult<void> ensure_run_dir_parent(domain::FileSystem& fs, std::string_view run_dir,
                                      std::string_view relative) {
  const std::optional<std::string_view> parent = parent_rel(relative);
  if (!parent || parent->empty()) return {};
  std::string folder(run_dir);
  folder += '/';
  folder += *parent;
  KAVO_TRY(fs.create_dir_all(folder));
  return {};
}

Result<std::string, domain::FsError> read_run_dir_config(domain::FileSystem& fs,
                                                         std::string_view run_dir,
                                                         std::string_view relative) {
  auto file = fs.read_untrusted(
      domain::UntrustedFile{run_dir, relative, false, kCliConfigMaxBytes, "the run folder"});
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(file->bytes);
}

}  // namespace kavo::application
