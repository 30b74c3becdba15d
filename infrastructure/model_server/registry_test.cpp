// The model server registry over a real user data folder.
#include "infrastructure/model_server/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure::model_server {
namespace {

using domain::LocalModelServerConfig;
using domain::LocalModelServerId;
using domain::ModelServerError;
using testing::slurp;
using testing::spit;
using testing::TempDir;

constexpr std::string_view kA = "0b8e6f5c-2a11-4c8e-9f00-aaaaaaaaaaaa";
constexpr std::string_view kB = "0b8e6f5c-2a11-4c8e-9f00-bbbbbbbbbbbb";

LocalModelServerId id_of(std::string_view text) {
  return LocalModelServerId::from_uuid(Uuid::parse(text).value());
}

LocalModelServerConfig server(std::string_view id, std::string name) {
  auto model = domain::LocalModelRef::create(
                   "m", "Model",
                   domain::ModelSourceLocalPath{domain::ModelPath::create("/models/m.gguf").value()},
                   "served")
                   .value();
  return LocalModelServerConfig::create(id_of(id), std::move(name),
                                        domain::ModelServerEndpoint::create("http://127.0.0.1:8080", 8080).value(),
                                        std::move(model), std::nullopt, domain::LlamaCppOptions{}, {},
                                        false, domain::StopPolicy::KeepAlive)
      .value();
}

// The current form of one server with everything optional left out.
std::string current_entry(std::string_view id, std::string_view name) {
  return fmt::format(R"({{
      "id": "{}",
      "kind": "llamaCpp",
      "name": "{}",
      "endpoint": {{
        "baseURL": "http://127.0.0.1:8080/v1",
        "port": 8080
      }},
      "model": {{
        "id": "m",
        "label": "Model",
        "source": {{
          "type": "localPath",
          "path": "/models/m.gguf"
        }},
        "servedName": "served"
      }},
      "options": {{
        "host": "127.0.0.1",
        "jinja": false
      }},
      "args": [],
      "autoStart": false,
      "stopPolicy": "keepAlive"
    }})",
                     id, name);
}

std::string current_doc(std::initializer_list<std::string> entries) {
  if (entries.size() == 0) return "{\n  \"version\": 2,\n  \"servers\": []\n}";
  std::string out = "{\n  \"version\": 2,\n  \"servers\": [\n";
  bool first = true;
  for (const std::string& e : entries) {
    out += (first ? "    " : ",\n    ") + e;
    first = false;
  }
  return out + "\n  ]\n}";
}

struct RegistryTest : ::testing::Test {
  TempDir dir;
  std::string data = dir / "data";
  FsModelServerRegistry registry{data + "/", std::make_shared<LocalFileSystem>()};
  std::string doc_path() const { return data + "/model-servers.json"; }
};

TEST_F(RegistryTest, NoDocumentListsNothingAndDeleteWritesAnEmptyOne) {
  EXPECT_EQ(registry.document_path(), doc_path());
  EXPECT_TRUE(registry.list().value().empty());
  EXPECT_EQ(registry.get(id_of(kA)).value(), std::nullopt);
  EXPECT_FALSE(testing::exists(doc_path()));
  ASSERT_TRUE(registry.delete_(id_of(kA)));
  EXPECT_EQ(slurp(doc_path()), current_doc({}));
}

TEST_F(RegistryTest, SaveReplacesInPlaceOrAppendsAndWritesTheCurrentForm) {
  ASSERT_TRUE(registry.save(server(kA, "first")));
  ASSERT_TRUE(registry.save(server(kB, "second")));
  ASSERT_TRUE(registry.save(server(kA, "renamed")));
  EXPECT_EQ(slurp(doc_path()),
            current_doc({current_entry(kA, "renamed"), current_entry(kB, "second")}));
  EXPECT_EQ(registry.get(id_of(kB)).value(), server(kB, "second"));
}

TEST_F(RegistryTest, WritesEveryOptionalFieldWhenSet) {
  LocalModelServerConfig c = server(kA, "full");
  c.binary = "/opt/llama-server";
  c.options.gpu_layers = 33;
  c.options.context_size = 4096;
  c.options.jinja = true;
  c.args = {"--flash-attn"};
  c.model.source = domain::ModelSourceHuggingFace{domain::HfModelRef::create("org/repo:Q4").value()};
  c = c.with_warmup_deadline_secs(60).value();
  ASSERT_TRUE(registry.save(c));
  const std::string text = slurp(doc_path());
  EXPECT_NE(text.find(R"("source": {
          "type": "huggingFace",
          "repo": "org/repo:Q4"
        },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("binary": "/opt/llama-server",
      "options": {
        "host": "127.0.0.1",
        "gpuLayers": 33,
        "contextSize": 4096,
        "jinja": true
      },
      "args": [
        "--flash-attn"
      ],)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\"warmupDeadlineSecs\": 60\n    }\n  ]\n}")) << text;
  EXPECT_EQ(registry.get(id_of(kA)).value(), c);
}

TEST_F(RegistryTest, LegacyDocumentIsReadAndRewrittenOnlyByTheNextWrite) {
  const std::string legacy = fmt::format(R"({{"version": 1, "servers": [
    {{"id": "{}", "kind": "llamaCpp", "name": "old",
      "endpoint": {{"baseURL": "http://127.0.0.1:8080/v1", "port": 8080}},
      "model": {{"id": "m", "label": "Model", "path": "/models/m.gguf", "servedName": "served"}},
      "autoStart": false, "stopPolicy": "keepAlive"}},
    {{"id": "{}", "kind": "llamaCpp", "name": "bare",
      "endpoint": {{"baseURL": "http://127.0.0.1:8080/v1", "port": 8080}},
      "model": {{"id": "m", "label": "Model", "path": null, "servedName": "served"}},
      "binary": "/opt/ls", "args": ["-v"], "autoStart": true, "unknown": 1}}]}})",
                                         kA, kB);
  spit(doc_path(), legacy);
  const auto servers = registry.list().value();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], server(kA, "old"));
  EXPECT_EQ(servers[1].model.source, std::nullopt);
  EXPECT_EQ(servers[1].stop_policy, domain::StopPolicy::StopOnAppExit);
  EXPECT_EQ(servers[1].binary, "/opt/ls");
  EXPECT_EQ(servers[1].args, std::vector<std::string>{"-v"});
  EXPECT_EQ(servers[1].options, domain::LlamaCppOptions{});
  EXPECT_EQ(servers[1].warmup_deadline_secs, std::nullopt);
  EXPECT_EQ(slurp(doc_path()), legacy);

  ASSERT_TRUE(registry.delete_(id_of(kB)));
  EXPECT_EQ(slurp(doc_path()), current_doc({current_entry(kA, "old")}));
}

TEST_F(RegistryTest, VersionSevenIsWrittenBackAsTwo) {
  std::string seven = current_doc({current_entry(kA, "x")});
  seven.replace(seven.find("\"version\": 2"), 12, "\"version\": 7");
  spit(doc_path(), seven);
  ASSERT_EQ(registry.list().value().size(), 1u);
  ASSERT_TRUE(registry.save(server(kA, "x")));
  EXPECT_EQ(slurp(doc_path()), current_doc({current_entry(kA, "x")}));
}

TEST_F(RegistryTest, DuplicateIdsGetFirstSaveFirstDeleteAll) {
  spit(doc_path(), current_doc({current_entry(kA, "one"), current_entry(kB, "b"),
                                current_entry(kA, "two")}));
  EXPECT_EQ(registry.get(id_of(kA)).value()->name, "one");
  ASSERT_TRUE(registry.save(server(kA, "new")));
  EXPECT_EQ(slurp(doc_path()), current_doc({current_entry(kA, "new"), current_entry(kB, "b"),
                                            current_entry(kA, "two")}));
  ASSERT_TRUE(registry.delete_(id_of(kA)));
  EXPECT_EQ(slurp(doc_path()), current_doc({current_entry(kB, "b")}));
}

TEST_F(RegistryTest, DamagedDocumentsAreReportedAndNeverOverwritten) {
  struct Case {
    std::string text;
    std::string starts;
  };
  const std::string failed = "store failed: serialization failed: " + doc_path() + ": ";
  const Case cases[] = {
      {"", failed},
      {"{not json", failed},
      {R"({"servers": 3})",
       failed + "data did not match any variant of untagged enum PersistedModelServersDoc"},
      {R"({"version": 2, "servers": [{"id": "not-a-uuid"}]})",
       failed + "server 1 of 1 (id not-a-uuid): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    spit(doc_path(), c.text);
    const auto listed = registry.list();
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().message().starts_with(c.starts)) << listed.error().message();
    EXPECT_FALSE(registry.save(server(kA, "x")));
    EXPECT_FALSE(registry.delete_(id_of(kA)));
    EXPECT_EQ(slurp(doc_path()), c.text);
  }
}

// One server a newer release wrote, or one hand-edited out of the form,
// beside a sound one: read as the older form, every server would lose its
// source and options, and the next save would write them away for good.
TEST_F(RegistryTest, AServerOfTheCurrentFormThatDoesNotReadFailsTheReadNamingIt) {
  const auto edited = [](std::string entry, std::string_view from, std::string_view to) {
    const std::size_t at = entry.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return entry.replace(at, from.size(), to);
  };
  const std::string good = current_entry(kA, "good");
  const std::string other = current_entry(kB, "newer");
  struct Case {
    std::string name;
    std::string doc;
    std::string reason;
  };
  const Case cases[] = {
      {"a warm-up out of bounds",
       current_doc({good, edited(other, R"("stopPolicy": "keepAlive")",
                                 R"("stopPolicy": "keepAlive", "warmupDeadlineSecs": 10)")}),
       "modelServer.warmupDeadlineSecs must be between 30 and 1800"},
      {"a source type of a newer release",
       current_doc({good, edited(other, R"("type": "localPath")", R"("type": "ollama")")}),
       "ollama"},
      {"options without jinja",
       current_doc({good, edited(other, "\"host\": \"127.0.0.1\",\n        \"jinja\": false",
                                 "\"host\": \"127.0.0.1\"")}),
       "jinja"},
      {"a version-one document with one server holding options",
       edited(current_doc({good, edited(other, R"("name": "newer")", R"("name": 5)")}),
              "\"version\": 2", "\"version\": 1"),
       "expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit(doc_path(), c.doc);
    const auto listed = registry.list();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code(), "store");
    const std::string message = listed.error().message();
    EXPECT_TRUE(message.starts_with("store failed: serialization failed: " + doc_path() +
                                    ": server 2 of 2 (id " + std::string(kB) + "): "))
        << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_FALSE(registry.get(id_of(kA)));
    EXPECT_FALSE(registry.save(server(kA, "x")));
    EXPECT_FALSE(registry.delete_(id_of(kB)));
    EXPECT_EQ(slurp(doc_path()), c.doc);
  }
}

TEST_F(RegistryTest, InvalidSaveTouchesNothing) {
  LocalModelServerConfig bad_host = server(kA, "x");
  bad_host.options.host = "a b";
  LocalModelServerConfig reserved = server(kA, "x");
  reserved.args = {"--port=9"};
  for (const auto& c : {bad_host, reserved}) {
    const auto saved = registry.save(c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), "invalid");
  }
  EXPECT_FALSE(testing::exists(data));
}

TEST_F(RegistryTest, UnreadableDocumentIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  spit(doc_path(), current_doc({}));
  ::chmod(doc_path().c_str(), 0);
  const auto listed = registry.list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), ModelServerError::PermissionDenied{doc_path()});
}

}  // namespace
}  // namespace kavo::infrastructure::model_server
