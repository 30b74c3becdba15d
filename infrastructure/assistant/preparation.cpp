#include "infrastructure/assistant/preparation.hpp"

#include <fmt/core.h>

#include "base/overloaded.hpp"
#include "domain/error.hpp"
#include "domain/ports/agent_runtime.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/session_plan.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/validation.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

namespace assistant {

std::string join(std::string_view folder, std::string_view name) {
  std::string out(store::document::trim_root(folder));
  out += '/';
  out += name;
  return out;
}

std::string parent_dir(std::string_view folder, std::string_view name) {
  const std::string joined = join(folder, name);
  const std::size_t sep = joined.find_last_of("/\\");
  if (sep == 0 || sep == std::string::npos) return std::string(store::document::trim_root(folder));
  return joined.substr(0, sep);
}

}  // namespace assistant

namespace {

using domain::RuntimeError;

// The largest CLI configuration read back to merge.
constexpr std::size_t kCliConfigMaxBytes = std::size_t{1} << 20;

RuntimeError invalid(std::string text) { return RuntimeError::InvalidInvocation{std::move(text)}; }

std::string simple_uuid(const Uuid& id) {
  std::string text = id.to_string();
  std::erase(text, '-');
  return text;
}

// Names joined under the working folder come from the profile, which may
// have been read as stored: one that climbs out of the folder or names
// another place is refused rather than written through.
Result<std::string, RuntimeError> inside(std::string_view folder, std::string_view name) {
  if (auto safe = domain::validation::relative_safe(name); !safe)
    return std::unexpected(invalid(safe.error().message()));
  return assistant::join(folder, name);
}

}  // namespace

std::string FsAssistantContextStore::context_path() const {
  return assistant::join(assistant::join(root_, "assistant"), kTicketAssistantFile);
}

Result<domain::PreparedContext, domain::AssistantContextError>
FsAssistantContextStore::prepare_ticket_assistant_context(const domain::Project& project,
                                                          const domain::Issue& issue) {
  using Store = domain::AssistantContextError::Store;
  std::string text;
  auto bytes = fs_->read(context_path());
  if (bytes) {
    if (auto bad = store::document::utf8_error(*bytes)) return std::unexpected(Store{*bad});
    text = std::move(*bytes);
  } else if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) {
    text = kTicketAssistantBasePrompt;
  } else {
    return std::unexpected(Store{bytes.error().message()});
  }
  text += fmt::format(
      "\n\n## Bound Ticket\n\n- Ref: {}\n- Title: {}\n\n### Description\n\n{}\n\n### "
      "Carnet\n\n{}\n",
      issue.ref().to_string(), issue.title, issue.description, issue.carnet);
  return domain::PreparedContext{std::move(text), std::string(kTicketAssistantFile),
                                 project.root.text()};
}

Result<void, RuntimeError> TicketAssistantEnvironmentPreparer::create_dir(std::string_view path) {
  if (auto made = fs_->create_dir_all(path); !made)
    return std::unexpected(invalid(made.error().message()));
  return {};
}

Result<void, RuntimeError> TicketAssistantEnvironmentPreparer::write_file(std::string_view path,
                                                                          std::string_view contents,
                                                                          bool private_file) {
  const std::size_t sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos && sep != 0) KAVO_TRY(create_dir(path.substr(0, sep)));
  auto written =
      private_file ? replace_file(path, contents, FileMode::Private) : fs_->write(path, contents);
  if (!written) return std::unexpected(invalid(written.error().message()));
  return {};
}

Result<domain::StructuredSessionEnvironment, std::string>
TicketAssistantEnvironmentPreparer::prepare_ticket_assistant(
    const domain::Project& project, const domain::Issue& issue, const domain::AgentProfile& profile,
    const domain::PreparedContext& context, std::string_view data_dir, std::string_view requester) {
  auto env = prepare(project, issue.number, profile, context, data_dir, requester);
  if (!env) return std::unexpected(env.error().message());
  return std::move(*env);
}

Result<domain::StructuredSessionEnvironment, RuntimeError>
TicketAssistantEnvironmentPreparer::prepare(const domain::Project& project, std::uint64_t ticket,
                                            const domain::AgentProfile& profile,
                                            const domain::PreparedContext& context,
                                            std::string_view data_dir, std::string_view requester) {
  // A blank data folder would put the working folder at the file system's
  // root; it is refused as a blank root.
  const std::string_view root = store::document::trim_root(data_dir);
  if (auto ok = domain::validation::non_empty(root, "project.root"); !ok)
    return std::unexpected(invalid(ok.error().message()));
  const std::string folder =
      fmt::format("{}/assistant/tickets/{}/{}", root, simple_uuid(project.id.uuid()), ticket);
  if (!domain::validation::is_absolute_slash_unc_or_drive(folder))
    return std::unexpected(
        invalid(domain::DomainError(domain::DomainError::PathNotAbsolute{folder}).message()));

  const auto held = store::document::lock(folder);
  KAVO_TRY(create_dir(folder));
  const domain::SpawnSpec spec = KAVO_TRY(
      runtime_->prepare_invocation(profile, context, folder, domain::SessionPlan::Fresh{}));
  const std::string& cwd = spec.cwd;

  domain::StructuredSessionEnvironment out;
  out.working_dir = cwd;
  out.env = spec.env;
  auto write = [&](const std::string& path, std::string_view contents,
                   bool private_file = false) -> Result<void, RuntimeError> {
    KAVO_TRY(write_file(path, contents, private_file));
    out.written_files.push_back(path);
    return {};
  };

  // The context file.
  const domain::ContextInjectionPlan::Variant plan =
      spec.context_injection
          ? spec.context_injection->value
          : domain::ContextInjectionPlan::Variant(domain::ContextInjectionPlan::Stdin{});
  if (const auto* file = std::get_if<domain::ContextInjectionPlan::ConventionFile>(&plan)) {
    KAVO_TRY(write(KAVO_TRY(inside(cwd, file->file)), context.content));
  } else {
    const std::string path = KAVO_TRY(inside(cwd, context.file_name));
    KAVO_TRY(write(path, context.content));
    if (const auto* var = std::get_if<domain::ContextInjectionPlan::Env>(&plan))
      out.env.emplace_back(var->name, path);
  }

  if (!profile.mcp) return out;
  const std::optional<assistant::McpRuntime> mcp_runtime =
      mcp_lookup_ ? mcp_lookup_(project, requester) : std::nullopt;
  const domain::McpServerWiring wiring =
      domain::mcp_server_wiring(profile.mcp->transport, mcp_runtime);
  using Strategy = domain::McpConfigStrategy;
  const Strategy::Variant& strategy = profile.mcp->config.value;

  if (const auto* s = std::get_if<Strategy::ConfigFile>(&strategy)) {
    const std::string path = KAVO_TRY(inside(cwd, s->target));
    KAVO_TRY(write(path, wiring.to_mcp_json()));
    out.mcp_config_path = path;
  } else if (const auto* s = std::get_if<Strategy::Env>(&strategy)) {
    out.env.emplace_back(s->var, cwd);
  } else if (const auto* s = std::get_if<Strategy::TomlConfigHome>(&strategy)) {
    const std::string path = KAVO_TRY(inside(cwd, s->target));
    std::optional<std::string> existing;
    // The CLI writes its home as it runs: read back as untrusted input.
    if (auto file = fs_->read_untrusted(domain::UntrustedFile{
            cwd, s->target, false, kCliConfigMaxBytes, "the assistant's folder"})) {
      if (auto bad = store::document::utf8_error(file->bytes))
        return std::unexpected(invalid(*bad));
      existing = std::move(file->bytes);
    } else if (!std::holds_alternative<domain::FsError::NotFound>(file.error().value)) {
      return std::unexpected(invalid(file.error().message()));
    }
    KAVO_TRY(write(path, assistant::codex_config_toml(existing, wiring.to_config_toml(), cwd,
                                                      project.root.text())));
    out.mcp_config_path = path;
    out.env.emplace_back(s->home_env, assistant::parent_dir(cwd, s->target));
  } else if (const auto* s = std::get_if<Strategy::OpenCodeConfig>(&strategy)) {
    if (profile.structured_adapter != domain::StructuredAdapter::OpenCode) return out;
    std::optional<json::Value> doc;
    if (profile.opencode) {
      doc =
          domain::opencode_config_json(*profile.opencode, project.root.text(), mcp_runtime,
                                       std::nullopt, assistant::resolve_opencode_mcp_timeout_ms());
    } else if (const auto& provider = profile.opencode_provider) {
      if (!secrets_)
        return std::unexpected(
            invalid("OpenCode cloud provider profile requires a SecretStore, none injected"));
      auto secret = secrets_->get(provider->api_key_ref);
      if (!secret) return std::unexpected(invalid(secret.error().message()));
      if (!*secret)
        return std::unexpected(
            invalid(fmt::format("no secret found for OpenCode provider `{}` (secret ref `{}`)",
                                provider->provider_id, provider->api_key_ref.text())));
      doc = domain::opencode_provider_config_json(*provider, **secret, project.root.text(),
                                                  mcp_runtime, std::nullopt,
                                                  assistant::resolve_opencode_mcp_timeout_ms());
    }
    if (!doc) return out;
    const std::string path = KAVO_TRY(inside(cwd, s->target));
    const std::string home = assistant::join(cwd, ".opencode");
    for (const std::string& dir : {home, home + "/config", home + "/data", home + "/cache"})
      KAVO_TRY(create_dir(dir));
    KAVO_TRY(write(path, json::write_compact(*doc), true));
    out.mcp_config_path = path;
    out.env.emplace_back("OPENCODE_CONFIG", path);
    out.env.emplace_back("HOME", home);
    out.env.emplace_back("XDG_CONFIG_HOME", home + "/config");
    out.env.emplace_back("XDG_DATA_HOME", home + "/data");
    out.env.emplace_back("XDG_CACHE_HOME", home + "/cache");
    out.env.emplace_back("OPENCODE_DISABLE_AUTOUPDATE", "1");
  }
  // A flag strategy has no place in the result: the session is started
  // from the working folder and environment alone.
  return out;
}

}  // namespace kavo::infrastructure
