// The configured local model servers, kept whole in "model-servers.json"
// of the user data folder. Every call reads the document afresh; save and
// delete hold the document's lock from the read to the write. A document in
// the older form (servers without options) is read as the current one and
// rewritten in the current form by the next save or delete only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/model_server_registry.hpp"

namespace kavo::infrastructure::model_server {

class FsModelServerRegistry final : public domain::ModelServerRegistry {
 public:
  FsModelServerRegistry(std::string data_dir, std::shared_ptr<domain::FileSystem> fs);

  domain::ModelServerResult<std::optional<domain::LocalModelServerConfig>> get(
      domain::LocalModelServerId id) override;
  domain::ModelServerResult<std::vector<domain::LocalModelServerConfig>> list() override;
  // Refuses invalid options or reserved extra arguments (`Invalid`) before
  // touching the document.
  domain::ModelServerResult<void> save(domain::LocalModelServerConfig config) override;
  domain::ModelServerResult<void> delete_(domain::LocalModelServerId id) override;

  std::string document_path() const;

 private:
  domain::ModelServerResult<std::vector<domain::LocalModelServerConfig>> read();
  domain::ModelServerResult<void> write(const std::vector<domain::LocalModelServerConfig>& servers);

  std::string data_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

// The servers of a document's text in either form; the text of a `Store`
// error otherwise, which names `path`. A document that holds anything of
// the current form is read as that form only, and a server it cannot read
// fails the whole read naming the server too.
Result<std::vector<domain::LocalModelServerConfig>, std::string> parse_model_servers(
    std::string_view text, std::string_view path);

}  // namespace kavo::infrastructure::model_server
