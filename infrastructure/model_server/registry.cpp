#include "infrastructure/model_server/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "domain/ports/file_system.hpp"
#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::model_server {

using domain::FsError;
using domain::LocalModelServerConfig;
using domain::ModelServerError;
using domain::ModelServerResult;

namespace {

struct ModelServersDoc {
  std::uint32_t version = 2;
  std::vector<LocalModelServerConfig> servers;
};

// The model of the older form: a path instead of a source, no options.
struct LegacyModelRef {
  std::string id;
  std::string label;
  // Read as stored, like every stored path.
  std::optional<domain::ModelPath> path;
  std::string served_name;
};

struct LegacyServer {
  domain::LocalModelServerId id;
  domain::LocalModelServerKind kind = domain::LocalModelServerKind::LlamaCpp;
  std::string name;
  domain::ModelServerEndpoint endpoint;
  LegacyModelRef model;
  std::optional<std::string> binary;
  std::vector<std::string> args;
  bool auto_start = false;
  domain::StopPolicy stop_policy = domain::StopPolicy::StopOnAppExit;
};

struct LegacyDoc {
  std::vector<LegacyServer> servers;
};

constexpr auto json_schema(json::Tag<ModelServersDoc>) {
  using R = ModelServersDoc;
  return json::record<R>("ModelServersDoc", json::required("version", &R::version),
                         json::required("servers", &R::servers));
}

constexpr auto json_schema(json::Tag<LegacyModelRef>) {
  using R = LegacyModelRef;
  return json::record<R>("LocalModelRefV1", json::required("id", &R::id),
                         json::required("label", &R::label), json::optional("path", &R::path),
                         json::required("servedName", &R::served_name));
}

constexpr auto json_schema(json::Tag<LegacyServer>) {
  using R = LegacyServer;
  return json::record<R>(
      "LocalModelServerConfigV1", json::required("id", &R::id), json::required("kind", &R::kind),
      json::required("name", &R::name), json::required("endpoint", &R::endpoint),
      json::required("model", &R::model), json::optional("binary", &R::binary),
      json::defaulted("args", &R::args), json::required("autoStart", &R::auto_start),
      json::defaulted("stopPolicy", &R::stop_policy));
}

constexpr auto json_schema(json::Tag<LegacyDoc>) {
  using R = LegacyDoc;
  return json::record<R>("ModelServersDocV1", json::required("servers", &R::servers));
}

LocalModelServerConfig upgrade(LegacyServer old) {
  LocalModelServerConfig c;
  c.id = old.id;
  c.kind = old.kind;
  c.name = std::move(old.name);
  c.endpoint = std::move(old.endpoint);
  c.model.id = std::move(old.model.id);
  c.model.label = std::move(old.model.label);
  c.model.served_name = std::move(old.model.served_name);
  if (old.model.path) c.model.source = domain::ModelSourceLocalPath{std::move(*old.model.path)};
  c.binary = std::move(old.binary);
  c.args = std::move(old.args);
  c.auto_start = old.auto_start;
  c.stop_policy = old.stop_policy;
  return c;
}

ModelServerError from_fs(const FsError& e) {
  if (const auto* denied = std::get_if<FsError::PermissionDenied>(&e.value))
    return ModelServerError::PermissionDenied{denied->path};
  return ModelServerError::Store{e.message()};
}

using Kind = json::Value::Kind;

bool is_number_from_two(const json::Value& v) {
  switch (v.kind()) {
    case Kind::Unsigned: return v.as_unsigned() >= 2;
    case Kind::Signed: return v.as_signed() >= 2;
    case Kind::Float: return v.as_float() >= 2;
    default: return false;
  }
}

bool holds_key(const json::Value* object, std::string_view key) {
  return object != nullptr && object->kind() == Kind::Object && object->find(key) != nullptr;
}

// A document a release of the current form wrote: a version from 2 on, or
// a key the older form never had. Read as the older form, it would lose
// every source, option and warm-up of its servers.
bool written_in_current_form(const json::Value& doc) {
  if (doc.kind() != Kind::Object) return false;
  if (const json::Value* version = doc.find("version"); version && is_number_from_two(*version))
    return true;
  const json::Value* servers = doc.find("servers");
  if (servers == nullptr || servers->kind() != Kind::Array) return false;
  for (const json::Value& entry : servers->as_array()) {
    if (holds_key(&entry, "options") || holds_key(&entry, "warmupDeadlineSecs")) return true;
    if (entry.kind() == Kind::Object && holds_key(entry.find("model"), "source")) return true;
  }
  return false;
}

// Which server of a current-form document does not read, and why; the
// document's own error when every server reads.
std::string current_form_failure(const json::Value& doc, const json::Error& whole,
                                 std::string_view path) {
  const json::Value* servers = doc.find("servers");
  if (servers != nullptr && servers->kind() == Kind::Array) {
    const auto entries = servers->as_array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto read = json::read_tree<LocalModelServerConfig>(entries[i]);
      if (read) continue;
      std::string named = fmt::format("server {} of {}", i + 1, entries.size());
      const json::Value* id = entries[i].kind() == Kind::Object ? entries[i].find("id") : nullptr;
      if (id != nullptr && id->kind() == Kind::String)
        named += fmt::format(" (id {})", id->as_string());
      return fmt::format("serialization failed: {}: {}: {}", path, named, read.error().text());
    }
  }
  return fmt::format("serialization failed: {}: {}", path, whole.text());
}

}  // namespace

Result<std::vector<LocalModelServerConfig>, std::string> parse_model_servers(
    std::string_view text, std::string_view path) {
  auto tree = json::parse(text);
  if (!tree)
    return std::unexpected(fmt::format("serialization failed: {}: {}", path, tree.error().text()));
  if (written_in_current_form(*tree)) {
    auto current = json::read<ModelServersDoc>(text);
    if (!current) return std::unexpected(current_form_failure(*tree, current.error(), path));
    return std::move(current->servers);
  }
  if (auto current = json::read<ModelServersDoc>(text)) return std::move(current->servers);
  if (auto legacy = json::read<LegacyDoc>(text)) {
    std::vector<LocalModelServerConfig> out;
    out.reserve(legacy->servers.size());
    for (LegacyServer& s : legacy->servers) out.push_back(upgrade(std::move(s)));
    return out;
  }
  return std::unexpected(fmt::format(
      "serialization failed: {}: data did not match any variant of untagged enum "
      "PersistedModelServersDoc",
      path));
}

FsModelServerRegistry::FsModelServerRegistry(std::string data_dir,
                                             std::shared_ptr<domain::FileSystem> fs)
    : data_dir_(std::move(data_dir)), fs_(std::move(fs)) {}

std::string FsModelServerRegistry::document_path() const {
  return store::document::join(data_dir_, {"model-servers.json"});
}

ModelServerResult<std::vector<LocalModelServerConfig>> FsModelServerRegistry::read() {
  auto bytes = fs_->read(document_path());
  if (!bytes) {
    if (std::holds_alternative<FsError::NotFound>(bytes.error().value))
      return std::vector<LocalModelServerConfig>{};
    return std::unexpected(from_fs(bytes.error()));
  }
  auto servers = parse_model_servers(*bytes, document_path());
  if (!servers) return std::unexpected(ModelServerError::Store{std::move(servers.error())});
  return std::move(*servers);
}

ModelServerResult<void> FsModelServerRegistry::write(
    const std::vector<LocalModelServerConfig>& servers) {
  if (auto made = fs_->create_dir_all(store::document::trim_root(data_dir_)); !made)
    return std::unexpected(from_fs(made.error()));
  const ModelServersDoc doc{2, servers};
  if (auto done = fs_->write(document_path(), json::write(doc)); !done)
    return std::unexpected(from_fs(done.error()));
  return {};
}

ModelServerResult<std::optional<LocalModelServerConfig>> FsModelServerRegistry::get(
    domain::LocalModelServerId id) {
  auto servers = KAVO_TRY(read());
  for (LocalModelServerConfig& c : servers)
    if (c.id == id) return std::move(c);
  return std::nullopt;
}

ModelServerResult<std::vector<LocalModelServerConfig>> FsModelServerRegistry::list() {
  return read();
}

ModelServerResult<void> FsModelServerRegistry::save(LocalModelServerConfig config) {
  if (auto ok = config.options.validate(); !ok)
    return std::unexpected(ModelServerError::Invalid{ok.error().message()});
  if (auto ok = domain::validate_free_args(config.args); !ok)
    return std::unexpected(ModelServerError::Invalid{ok.error().message()});
  const auto held = store::document::lock(document_path());
  auto servers = KAVO_TRY(read());
  auto it = std::find_if(servers.begin(), servers.end(),
                         [&](const LocalModelServerConfig& c) { return c.id == config.id; });
  if (it != servers.end())
    *it = std::move(config);
  else
    servers.push_back(std::move(config));
  return write(servers);
}

ModelServerResult<void> FsModelServerRegistry::delete_(domain::LocalModelServerId id) {
  const auto held = store::document::lock(document_path());
  auto servers = KAVO_TRY(read());
  std::erase_if(servers, [&](const LocalModelServerConfig& c) { return c.id == id; });
  return write(servers);
}

}  // namespace kavo::infrastructure::model_server
