// The embedder, model server and plugins-folder commands through the
// router over a real core in a temporary data folder: one table per
// group, answers compared whole, then the files left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "desktop/commands/bodies.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::settings_commands_test {
namespace {

using infrastructure::testing::exists;
using infrastructure::testing::ScopedEnv;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;

constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

struct Case {
  std::string command;
  std::string args;
  std::string answer;
};

struct SettingsCommands : CommandTest {
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command + " " + c.args);
      EXPECT_EQ(call(c.command, c.args), c.answer);
    }
  }
};

std::string request(std::string_view body) { return fmt::format(R"({{"request":{}}})", body); }

std::string embedder(std::string_view id, std::string_view name, std::string_view rest) {
  return fmt::format(R"({{"id":"{}","name":"{}",{}}})", id, name, rest);
}

TEST_F(SettingsCommands, EmbedderProfilesAndEngines) {
  const std::string file = data() + "/embedder.json";
  const auto engines = [](std::string_view cached) {
    return std::string(
               R"(ok {"recommendedOnnx":[{"id":"multilingual-e5-small",)"
               R"("displayName":"Multilingual E5 Small","dimension":384,"approxSizeMb":118,)"
               R"("recommended":true}],"ollamaDetected":false,"onnxCachedModels":[)") +
           std::string(cached) + R"(],"vectorHttpEnabled":false,"vectorOnnxEnabled":false})";
  };
  const std::string first =
      embedder("e1", " first ", R"("strategy":"localServer","model":"m","dimension":384)");
  const std::string second =
      embedder("e1", "second",
               R"("strategy":"api","endpoint":"http://x","apiKeyEnv":"KEY","dimension":768)");
  const auto save = [](const std::string& profile) {
    return request(fmt::format(R"({{"profile":{}}})", profile));
  };

  run({
      {"list_embedder_profiles", "{}", "ok []"},
      {"describe_embedder_engines", "{}", engines("")},
      {"save_embedder_profile", save(embedder("e1", "  ", R"("strategy":"api","dimension":3)")),
       err("INVALID", "invalid input: field `embedder.name` must not be empty")},
      {"save_embedder_profile", save(embedder(" ", "n", R"("strategy":"api","dimension":3)")),
       err("INVALID", "invalid input: field `embedder.id` must not be empty")},
      {"save_embedder_profile", save(embedder("e1", "n", R"("strategy":"api","dimension":0)")),
       err("INVALID", "invalid input: field `embedder.dimension` must not be empty")},
  });
  EXPECT_FALSE(exists(file));

  run({
      {"save_embedder_profile", save(first), "ok " + first},
      {"save_embedder_profile", save(second), "ok " + second},
      {"list_embedder_profiles", "{}", "ok [" + second + "]"},
  });
  const std::string stored = slurp(file);
  // Embedder ids are free text: one that is no UUID is looked up as such.
  run({{"delete_embedder_profile", R"({"embedderId":"not-a-uuid"})",
        err("NOT_FOUND", "not found: store item")}});
  EXPECT_EQ(slurp(file), stored);
  run({
      {"delete_embedder_profile", R"({"embedderId":"e1"})", "ok null"},
      {"list_embedder_profiles", "{}", "ok []"},
  });

  spit(data() + "/embedders/onnx/multilingual-e5-small/model.onnx", "weights");
  run({{"describe_embedder_engines", "{}", engines(R"("multilingual-e5-small")")}});
}

std::string server(std::string_view id, std::string_view name, std::string_view port) {
  return fmt::format(
      R"({{"id":"{}","kind":"llamaCpp","name":"{}","baseURL":"http://127.0.0.1:{}/v1","port":{},)"
      R"("modelSource":{{"type":"localPath","path":"/models/m.gguf"}},"servedModelName":"qwen",)"
      R"("host":"127.0.0.1","jinja":false,"args":[],"autoStart":true,"stopPolicy":"stopOnAppExit"}})",
      id, name, port, port);
}

TEST_F(SettingsCommands, ModelServersSavedInPlaceAndListedInOrder) {
  const std::string file = data() + "/model-servers.json";
  const auto save = [](const std::string& config) {
    return request(fmt::format(R"({{"config":{}}})", config));
  };
  const std::string a = server(kA, "alpha", "8080");
  const std::string b = server(kB, "beta", "8081");
  const std::string a2 = server(kA, "alpha two", "8080");

  run({
      {"list_model_servers", "{}", "ok []"},
      {"save_model_server", save(server("nope", "alpha", "8080")),
       err("INVALID", "invalid model server id: nope")},
  });
  EXPECT_FALSE(exists(file));

  run({
      {"save_model_server", save(a), "ok " + a},
      {"save_model_server", save(b), "ok " + b},
      {"list_model_servers", "{}", "ok [" + a + "," + b + "]"},
      {"save_model_server", save(a2), "ok " + a2},
      {"list_model_servers", "{}", "ok [" + a2 + "," + b + "]"},
  });

  // A refused save leaves the document as it was.
  const std::string stored = slurp(file);
  std::string differ = a;
  differ.insert(differ.size() - 1, R"(,"modelPath":"/models/other.gguf")");
  run({{"save_model_server", save(differ), err("INVALID", "modelPath and modelSource differ")}});
  EXPECT_EQ(slurp(file), stored);
  EXPECT_TRUE(call("save_model_server", "{}")
                  .starts_with("err \"invalid args `request` for command `save_model_server`"));

  // A server a newer release wrote: the list names it, and no save of the
  // settings writes the others' sources and options away.
  std::string newer = stored;
  const std::size_t second = newer.rfind(R"("type": "localPath")");
  ASSERT_NE(second, std::string::npos) << newer;
  newer.replace(second, 19, R"("type": "ollama")");
  spit(file, newer);
  const std::string refused = fmt::format(
      R"(err {{"code":"MODEL_SERVER","message":"model server error (store): store failed: )"
      R"(serialization failed: {}: server 2 of 2 (id {}): )",
      file, kB);
  for (const std::string& answer :
       {call("list_model_servers", "{}"), call("save_model_server", save(a)),
        call("delete_model_server", fmt::format(R"({{"serverId":"{}"}})", kA))})
    EXPECT_TRUE(answer.starts_with(refused)) << answer;
  EXPECT_EQ(slurp(file), newer);
}

TEST_F(SettingsCommands, PreviewOfTheCommandLine) {
  const std::string program = dir.path() + "/bin/llama-server";
  spit(program, "");
  const auto preview = [](std::string_view id, std::string_view binary, std::string_view args) {
    return fmt::format(
        R"({{"config":{{"id":"{}","kind":"llamaCpp","name":"p","baseURL":"http://127.0.0.1:8080/v1",)"
        R"("port":8080,"modelPath":"/models/m.gguf","servedModelName":"q","binaryPath":"{}",)"
        R"("args":{},"autoStart":false,"stopPolicy":"keepAlive"}}}})",
        id, binary, args);
  };
  const std::string fixed = "--model /models/m.gguf --port 8080 --host 127.0.0.1";
  run({
      {"preview_model_server_command", preview(kA, program, R"(["a b","it's","","--flash-attn"])"),
       fmt::format(R"(ok {{"command":"{0}","args":["--model","/models/m.gguf","--port","8080",)"
                   R"("--host","127.0.0.1","a b","it's","","--flash-attn"],)"
                   R"("display":"{0} {1} 'a b' 'it'\\''s' '' --flash-attn"}})",
                   program, fixed)},
      {"preview_model_server_command", preview(kA, "/nowhere/llama-server", "[]"),
       err("INVALID", "path not accessible: /nowhere/llama-server")},
      {"preview_model_server_command", preview("x", program, "[]"),
       err("INVALID", "invalid model server id: x")},
  });
}

TEST(ShellEscape, OneWordAsAShellReadsIt) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", "''"},
      {"/usr/bin/llama-server", "/usr/bin/llama-server"},
      {"--ctx=4096_a:b.c", "--ctx=4096_a:b.c"},
      {"a b", "'a b'"},
      {"it's", R"('it'\''s')"},
      {"a+b,c~@", "'a+b,c~@'"},
      {"é", "'é'"},
  };
  for (const auto& [word, escaped] : rows) EXPECT_EQ(shell_escape(word), escaped) << word;
}

TEST_F(SettingsCommands, OpenThePluginsFolder) {
  const std::string log = dir.path() + "/xdg.log";
  const char* path = std::getenv("PATH");
  ScopedEnv on_path("PATH", (std::string(KAVO_TESTDATA_DIR) + ":" + (path ? path : "")).c_str());
  ScopedEnv logged("KAVO_XDG_LOG", log.c_str());
  const auto recorded = [&] {
    for (int i = 0; i < 2000 && !exists(log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exists(log) ? slurp(log) : std::string();
  };

  EXPECT_EQ(call("plugin_open_plugins_folder", R"({"pluginId":"Bad_Id"})"),
            err("INVALID", "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}"));
  EXPECT_EQ(call("plugin_open_plugins_folder", R"({"pluginId":"ab"})"),
            err("INVALID", "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}"));
  EXPECT_FALSE(exists(log));

  EXPECT_EQ(call("plugin_open_plugins_folder", "{}"), "ok null");
  EXPECT_EQ(recorded(), "1\n" + data() + "/plugins\n");
  EXPECT_FALSE(exists(data() + "/plugins"));
  std::filesystem::remove(log);
  EXPECT_EQ(call("plugin_open_plugins_folder", R"({"pluginId":"demo.tools"})"), "ok null");
  EXPECT_EQ(recorded(), "1\n" + data() + "/plugins/installed/demo.tools\n");
}

// Every command of the family has a body now, but those of the devices,
// pairing and the embedded server, which come with their own controller.
TEST_F(SettingsCommands, NoSettingsCommandLeftUnbuilt) {
  const std::set<std::string_view> elsewhere = {
      "list_devices", "rename_device", "revoke_device", "revoke_all_devices", "create_pairing_code",
      "embedded_server_start", "embedded_server_stop", "embedded_server_status",
      "get_server_exposure_settings", "preview_server_exposure_settings",
      "save_server_exposure_settings",
      // Opens a real file manager; tested above.
      "plugin_open_plugins_folder"};
  // The configuration and plugin commands of the window's table.
  const std::vector<std::string_view> family = {
      "get_project_permissions", "update_project_permissions", "update_agent_permissions",
      "resolve_agent_permissions", "get_project_system_permissions",
      "update_project_system_permissions", "update_agent_system_permissions",
      "resolve_agent_system_permissions", "get_mcp_tool_permissions",
      "update_project_mcp_tool_permissions", "update_agent_mcp_tool_permissions", "list_profiles",
      "reference_profiles", "configure_profiles", "detect_profiles", "save_profile",
      "delete_profile", "clone_opencode_profile_from_seed", "list_claude_providers",
      "list_codex_providers", "list_opencode_providers", "save_claude_provider_profile",
      "save_codex_provider_profile", "save_opencode_provider_profile", "list_embedder_profiles",
      "save_embedder_profile", "delete_embedder_profile", "describe_embedder_engines",
      "list_model_servers", "save_model_server", "preview_model_server_command",
      "plugin_open_plugins_folder", "list_devices", "rename_device", "revoke_device",
      "revoke_all_devices", "create_pairing_code", "embedded_server_start", "embedded_server_stop",
      "embedded_server_status", "get_server_exposure_settings",
      "preview_server_exposure_settings", "save_server_exposure_settings",
      "plugin_review_package", "plugin_install_from_archive", "plugin_install_from_directory",
      "plugin_list_plugins", "plugin_list_runtime_contributions", "plugin_set_enabled",
      "plugin_uninstall", "delete_model_server", "dismiss_embedder_suggestion"};
  for (std::string_view name : family) {
    ASSERT_NE(ipc::find_command(name), nullptr) << name;
    if (elsewhere.contains(name)) continue;
    EXPECT_NE(call(name, "{}"), R"(err {"code":"INTERNAL","message":"not built"})") << name;
  }
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::settings_commands_test
