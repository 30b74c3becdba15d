#include "infrastructure/conversation_log/providers.hpp"

#include <utility>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

namespace document = store::document;
using Map = std::map<std::string, std::string>;

FsProviderSessionStore::FsProviderSessionStore(std::string_view project_root)
    : root_(document::join(project_root, {".kavoi", "conversations"})) {}

std::string FsProviderSessionStore::providers_path(domain::ConversationId conversation) const {
  return document::join(root_, {conversation.to_string(), "providers.json"});
}

domain::StoreResult<Map> FsProviderSessionStore::load_map(
    domain::ConversationId conversation) const {
  LocalFileSystem fs;
  auto bytes = KAVO_TRY(document::read_bytes(fs, providers_path(conversation)));
  if (!bytes) return Map{};
  auto map = json::read<Map>(*bytes);
  if (!map)
    return std::unexpected(
        domain::StoreError::Serialization{"providers.json: " + map.error().text()});
  return std::move(*map);
}

domain::StoreResult<std::optional<std::string>> FsProviderSessionStore::get(
    domain::ConversationId conversation, std::string_view provider) {
  const Map map = KAVO_TRY(load_map(conversation));
  auto found = map.find(std::string(provider));
  if (found == map.end()) return std::optional<std::string>{};
  return found->second;
}

domain::StoreResult<void> FsProviderSessionStore::set(domain::ConversationId conversation,
                                                      std::string_view provider,
                                                      std::string_view session) {
  const std::string path = providers_path(conversation);
  auto held = document::lock(path);
  Map map = KAVO_TRY(load_map(conversation));
  map.insert_or_assign(std::string(provider), std::string(session));
  LocalFileSystem fs;
  return document::write_bytes(fs, document::join(root_, {conversation.to_string()}), path,
                               json::write_compact(map));
}

}  // namespace kavo::infrastructure
