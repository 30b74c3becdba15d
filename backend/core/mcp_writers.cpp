#include "backend/core/mcp_writers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "application/agent/lifecycle/codex_config.hpp"
#include "backend/core/json_tree.hpp"
#include "base/lossy_utf8.hpp"
#include "domain/ids.hpp"
#include "domain/validation.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "json/json.hpp"

namespace kavo::backend::core {

namespace {

using domain::validation::trim_white_space;

constexpr std::string_view kHeader = "[mcp_servers.kavo]";

std::vector<std::string> bridge_args(const domain::McpRuntime& runtime) {
  return {"mcp-server",    "--endpoint",  runtime.endpoint, "--project",
          runtime.project, "--requester", runtime.requester};
}

domain::McpTransport transport_of(const domain::AgentProfile& profile) {
  return profile.mcp && profile.mcp->transport == domain::McpTransport::Socket
             ? domain::McpTransport::Socket
             : domain::McpTransport::Stdio;
}

// Cut after every "\n", a "\r" before it dropped; a last piece without
// "\n" is a line too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

}  // namespace

json::Value mcp_server_entry(const domain::AgentProfile& profile,
                             const domain::McpRuntime& runtime) {
  json::Array args;
  for (auto& a : bridge_args(runtime)) args.emplace_back(std::move(a));
  json::Object entry;
  set_member(entry, "command", runtime.executable);
  set_member(entry, "args", std::move(args));
  set_member(entry, "transport", domain::transport_word(transport_of(profile)));
  return entry;
}

json::Value wrap_kavo_mcp_server(json::Value entry) {
  json::Object servers;
  set_member(servers, "kavo", std::move(entry));
  json::Object doc;
  set_member(doc, "mcpServers", std::move(servers));
  return doc;
}

std::optional<json::Value> merge_mcp_json(std::string_view text, const json::Value& entry) {
  auto parsed = json::parse(text);
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return wrap_kavo_mcp_server(entry);
  json::Value doc = std::move(*parsed);
  doc.sort_keys();
  json::Value sorted_entry = entry;
  sorted_entry.sort_keys();
  const json::Value* servers = doc.find("mcpServers");
  if (servers != nullptr && servers->kind() == json::Value::Kind::Object)
    if (const json::Value* kavo = servers->find("kavo"); kavo != nullptr && *kavo == sorted_entry)
      return std::nullopt;
  json::Object members = object_of(servers);
  set_member(members, "kavo", std::move(sorted_entry));
  json::Object root = doc.to_object();
  set_member(root, "mcpServers", std::move(members));
  return json::Value(std::move(root));
}

std::string mcp_server_entry_toml(const domain::AgentProfile& profile,
                                  const domain::McpRuntime& runtime) {
  return domain::McpServerWiring{runtime.executable, bridge_args(runtime), transport_of(profile)}
      .to_config_toml();
}

std::string ensure_codex_project_trust(std::string_view text, std::string_view path) {
  if (path.empty()) return std::string(text);
  return application::ensure_codex_trust(text, path);
}

std::string codex_config_toml_for_migration(const std::optional<std::string_view>& existing,
                                            std::string_view entry, std::string_view run_dir,
                                            std::string_view project_root) {
  const std::vector<std::string_view> entry_lines = lines_of(domain::validation::trim_end_white_space(entry));
  std::vector<std::string_view> out;
  bool inserted = false;
  bool skipping = false;
  if (existing) {
    for (const std::string_view line : lines_of(*existing)) {
      const std::string_view t = trim_white_space(line);
      if (t == kHeader) {
        if (!inserted) out.insert(out.end(), entry_lines.begin(), entry_lines.end());
        inserted = true;
        skipping = true;
        continue;
      }
      if (skipping) {
        if (!t.empty() && t.starts_with('[') && t.ends_with(']'))
          skipping = false;
        else
          continue;
      }
      out.push_back(line);
    }
  }
  if (!inserted) {
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.insert(out.end(), entry_lines.begin(), entry_lines.end());
  }
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '\n';
    text += out[i];
  }
  text = ensure_codex_project_trust(text, run_dir);
  text = ensure_codex_project_trust(text, project_root);
  if (text.empty() || !text.ends_with('\n')) text += '\n';
  return text;
}

std::string json_file_text(const json::Value& value) {
  std::string text = json::write(value);
  text += '\n';
  return text;
}

namespace {

// A run folder's file, reached beneath the project root with no link
// followed; a link at its name is refused rather than replaced.
std::error_code write_owned(infrastructure::beneath::Owned owned, std::string_view bytes) {
  namespace beneath = infrastructure::beneath;
  // ELOOP and EXDEV are refusals: beneath::error logs them.
  const auto fail = [&](int err) {
    (void)beneath::error(owned.relative, err);
    return std::error_code(err, std::generic_category());
  };
  auto root = beneath::open_root(std::string(owned.root));
  if (!root) return fail(root.error());
  const auto slash = owned.relative.rfind('/');
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : owned.relative.substr(0, slash);
  const std::string name(owned.relative.substr(parent.empty() ? 0 : slash + 1));
  auto folder = beneath::make_folders(root->get(), parent);
  if (!folder) return fail(folder.error());
  struct stat st {};
  std::optional<mode_t> keep;
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(ELOOP);
    keep = st.st_mode & 07777;
  }
  const int err = infrastructure::replace_in(folder->get(), name, bytes,
                                             infrastructure::FileMode::Inherit, keep);
  return err == 0 ? std::error_code() : fail(err);
}

}  // namespace

std::error_code write_atomically(std::string_view path, std::string_view bytes) {
  if (const auto owned = infrastructure::beneath::owned(path)) return write_owned(*owned, bytes);
  namespace fs = std::filesystem;
  const fs::path target{std::string(path)};
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return ec;
  }
  std::string name = target.has_filename() ? lossy_utf8(target.filename().native()) : "tmp";
  const fs::path temp =
      target.parent_path() / fmt::format(".{}.{}.tmp", name, domain::TaskId::new_random());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return {err, std::generic_category()};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return {err, std::generic_category()};
  }
  if (::close(fd) != 0) return {errno, std::generic_category()};
  if (::rename(temp.c_str(), target.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace kavo::backend::core
