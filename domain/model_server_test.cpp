#include "domain/model_server.hpp"
#include "domain/validation.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

// "" when accepted, else the error's message.
template <class T>
std::string refusal(const std::expected<T, DomainError>& r) {
  return r ? std::string() : r.error().message();
}

const std::string kEmptyRepo = "field `modelServer.model.source.repo` must not be empty";
const std::string kRepoShape =
    "invariant violated: modelServer.model.source.repo must be namespace/repo or "
    "namespace/repo:quant";

TEST(HfModelRef, Table) {
  struct Case {
    std::string text;
    std::string refusal;
  };
  const Case cases[] = {
      {"org/model", ""},
      {"org/model:Q4_K_M", ""},
      {"org/model:Q4/x", ""},
      {"org/model:", "invariant violated: modelServer.model.source.repo quant must not be empty"},
      {"org/model:a:b",
       "invariant violated: modelServer.model.source.repo must contain at most one ':'"},
      {"model", kRepoShape},
      {"/model", kRepoShape},
      {"org/", kRepoShape},
      {"org/a/b", kRepoShape},
      {":q", kRepoShape},
      {"org/ model", "invariant violated: modelServer.model.source.repo must not contain spaces"},
      {"org/model\xE3\x80\x80",
       "invariant violated: modelServer.model.source.repo must not contain spaces"},
      {"   ", kEmptyRepo},
      {"https://hub/org/model",
       "invariant violated: modelServer.model.source.repo must not be an URL in V1"},
      {"http://x", "invariant violated: modelServer.model.source.repo must not be an URL in V1"},
      // Passes the URL step; the part before the first colon has no slash.
      {"HTTPS://hub/org/model", kRepoShape},
  };
  for (const Case& c : cases) {
    const auto r = HfModelRef::create(c.text);
    EXPECT_EQ(refusal(r), c.refusal) << c.text;
    if (r) {
      EXPECT_EQ(r->text(), c.text);
    }
  }
}

TEST(ModelPath, Table) {
  const std::string relative = "invariant violated: modelServer.model.path must be absolute";
  struct Case {
    std::string text;
    std::string refusal;
  };
  const Case cases[] = {
      {"/m/model.gguf", ""},
      {"\\m\\model.gguf", ""},
      {"C:/m.gguf", ""},
      {"c:\\m.gguf", ""},
      {"C:", relative},
      {"C:m.gguf", relative},
      {"models/m.gguf", relative},
      {" /m.gguf", relative},
      {" \t", "field `modelServer.model.path` must not be empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(ModelPath::create(c.text)), c.refusal) << c.text;
    EXPECT_EQ(validation::is_absolute_any_separator_or_drive(c.text), c.refusal.empty()) << c.text;
  }
}

TEST(LocalModelRef, ChecksIdLabelServedNameInOrderAndKeepsThemUntrimmed) {
  EXPECT_EQ(refusal(LocalModelRef::create(" ", " ", std::nullopt, " ")),
            "field `modelServer.model.id` must not be empty");
  EXPECT_EQ(refusal(LocalModelRef::create("i", "", std::nullopt, "")),
            "field `modelServer.model.label` must not be empty");
  EXPECT_EQ(refusal(LocalModelRef::create("i", "l", std::nullopt, "\n")),
            "field `modelServer.model.servedName` must not be empty");
  const auto m = LocalModelRef::create(" i ", "l", std::nullopt, "s ");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, " i ");
  EXPECT_EQ(m->served_name, "s ");
}

TEST(NormaliseBaseUrl, Table) {
  const std::string not_local =
      "invariant violated: modelServer.endpoint.baseURL must target localhost in V1";
  const std::string bad_scheme =
      "invariant violated: modelServer.endpoint.baseURL must start with http:// or https://";
  const std::string empty = "field `modelServer.endpoint.baseURL` must not be empty";
  struct Case {
    std::string input;
    std::string result;  // the normalised URL, or the refusal
  };
  const Case cases[] = {
      {"http://localhost:8080", "http://localhost:8080/v1"},
      {"http://localhost:8080/v1/", "http://localhost:8080/v1"},
      {"  http://localhost:8080///  ", "http://localhost:8080/v1"},
      {"https://LocalHost:1/api", "https://LocalHost:1/api/v1"},
      {"http://127.10.0.1:9", "http://127.10.0.1:9/v1"},
      {"http://[::1]:8080", "http://[::1]:8080/v1"},
      {"http://user:pw@localhost:8080", "http://user:pw@localhost:8080/v1"},
      {"http://a@b@127.0.0.1", "http://a@b@127.0.0.1/v1"},
      {"http://localhost/V1/", "http://localhost/V1/v1"},
      {"http://localhost", "http://localhost/v1"},
      {"http://192.168.1.2:8080", not_local},
      {"http://localhost.example.com", not_local},
      {"http://127.0.0.01", not_local},
      {"http://127.0.0", not_local},
      {"http://127.0.0.1.5", not_local},
      {"http://127.256.0.1", not_local},
      {"http://[0:0:0:0:0:0:0:1]", not_local},
      {"http://localhost@evil.com", not_local},
      {"http://:8080", not_local},
      {"http://evil.com?@127.0.0.1", not_local},
      {"http://evil.com#@localhost:8080", not_local},
      {"http://evil.com\\@127.0.0.1", not_local},
      {"http://127.0.0.1\\@evil.com", not_local},
      {"http://localhost:8080\\x", "http://localhost:8080\\x/v1"},
      {"ftp://localhost", bad_scheme},
      {"HTTP://localhost", bad_scheme},
      {"localhost:8080", bad_scheme},
      {"///", empty},
      {"  //  ", empty},
      {"", empty},
  };
  for (const Case& c : cases) {
    const auto r = normalise_base_url(c.input);
    EXPECT_EQ(r ? *r : r.error().message(), c.result) << c.input;
  }
}

TEST(ModelServerEndpoint, ReportsTheUrlBeforeThePort) {
  EXPECT_EQ(refusal(ModelServerEndpoint::create("http://localhost", 0)),
            "invariant violated: modelServer.endpoint.port must be in 1..=65535");
  EXPECT_EQ(refusal(ModelServerEndpoint::create("http://10.0.0.1", 0)),
            "invariant violated: modelServer.endpoint.baseURL must target localhost in V1");
  for (const std::uint16_t port : {1, 65535}) {
    const auto e = ModelServerEndpoint::create("http://localhost:5/", port);
    ASSERT_TRUE(e) << port;
    EXPECT_EQ(e->base_url, "http://localhost:5/v1");
    EXPECT_EQ(e->port, port);
  }
}

TEST(LlamaCppOptions, Validate) {
  struct Case {
    LlamaCppOptions options;
    std::string refusal;
  };
  const Case cases[] = {
      {LlamaCppOptions{}, ""},
      {{"0.0.0.0", 1, 1, true}, ""},
      {{"gpu-box.lan", std::nullopt, std::nullopt, false}, ""},
      {{" ", std::nullopt, std::nullopt, false},
       "field `modelServer.options.host` must not be empty"},
      {{"127.0.0.1 x", std::nullopt, std::nullopt, false},
       "invariant violated: modelServer.options.host must not contain spaces"},
      {{"h", 0, 0, false}, "invariant violated: modelServer.options.gpuLayers must be > 0"},
      {{"h", std::nullopt, 0, false},
       "invariant violated: modelServer.options.contextSize must be > 0"},
  };
  for (const Case& c : cases) {
    const auto r = c.options.validate();
    EXPECT_EQ(r ? std::string() : r.error().message(), c.refusal) << c.options.host;
  }
}

TEST(ValidateFreeArgs, NamesTheFirstReservedFlagWithoutItsValue) {
  struct Case {
    std::vector<std::string> args;
    std::string flag;  // empty: accepted
  };
  const Case cases[] = {
      {{"--port"}, "--port"},
      {{"--ctx-size=4096"}, "--ctx-size"},
      {{"-m=/x=y"}, "-m"},
      {{"--threads", "8", "-hf", "x", "--host"}, "-hf"},
      {{"--no-mmap", "--gpu-layers=1", "-c"}, "--gpu-layers"},
      {{"--PORT", "--ports", "--jinja-template", "-c4096", "--threads=8", "-m2", ""}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const auto r = validate_free_args(c.args);
    EXPECT_EQ(r ? std::string() : r.error().message(),
              c.flag.empty()
                  ? ""
                  : "invariant violated: modelServer.args contains reserved flag " + c.flag);
  }
}

class ModelServerConfig : public ::testing::Test {
 protected:
  std::expected<LocalModelServerConfig, DomainError> make(std::string name, LlamaCppOptions options,
                                                          std::vector<std::string> args,
                                                          bool auto_start, bool with_source) {
    auto model = *LocalModelRef::create(
        "qwen", "Qwen",
        with_source
            ? std::optional<ModelSource>(ModelSourceHuggingFace{*HfModelRef::create("org/qwen:Q4")})
            : std::nullopt,
        "qwen");
    return LocalModelServerConfig::create(
        id, std::move(name), *ModelServerEndpoint::create("http://localhost:8080", 8080),
        std::move(model), std::nullopt, std::move(options), std::move(args), auto_start,
        StopPolicy::KeepAlive);
  }
  const LocalModelServerId id =
      LocalModelServerId::from_uuid(*Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  const LlamaCppOptions bad_options{"h", 0, std::nullopt, false};
};

TEST_F(ModelServerConfig, ReportsTheFirstFailureInOrder) {
  EXPECT_EQ(refusal(make(" ", bad_options, {"--port"}, true, false)),
            "field `modelServer.name` must not be empty");
  EXPECT_EQ(refusal(make("n", bad_options, {"--port"}, true, false)),
            "invariant violated: modelServer.options.gpuLayers must be > 0");
  EXPECT_EQ(refusal(make("n", {}, {"--port"}, true, false)),
            "invariant violated: modelServer.args contains reserved flag --port");
  EXPECT_EQ(refusal(make("n", {}, {}, true, false)),
            "invariant violated: modelServer.autoStart requires model.source");
  EXPECT_EQ(refusal(make("n", {}, {}, false, false)), "");
  EXPECT_EQ(refusal(make("n", {}, {}, true, true)), "");
}

TEST_F(ModelServerConfig, WarmupDeadlineBoundsAndClearing) {
  const auto config = *make(" n ", {}, {}, false, false);
  EXPECT_EQ(config.name, " n ");
  EXPECT_EQ(config.warmup_deadline_secs, std::nullopt);
  const std::string bounds =
      "invariant violated: modelServer.warmupDeadlineSecs must be between 30 and 1800";
  EXPECT_EQ(refusal(config.with_warmup_deadline_secs(29)), bounds);
  EXPECT_EQ(refusal(config.with_warmup_deadline_secs(1801)), bounds);
  EXPECT_EQ(refusal(config.with_warmup_deadline_secs(0)), bounds);
  EXPECT_EQ(config.with_warmup_deadline_secs(30)->warmup_deadline_secs, 30u);
  const auto set = *config.with_warmup_deadline_secs(1800);
  EXPECT_EQ(set.warmup_deadline_secs, 1800u);
  EXPECT_EQ(set.with_warmup_deadline_secs(std::nullopt)->warmup_deadline_secs, std::nullopt);
}

TEST_F(ModelServerConfig, WritesKeysInOrderLeavingAbsentOnesOut) {
  const auto bare = *make("n", {}, {}, false, false);
  EXPECT_EQ(json::write(bare), R"({
  "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "kind": "llamaCpp",
  "name": "n",
  "endpoint": {
    "baseURL": "http://localhost:8080/v1",
    "port": 8080
  },
  "model": {
    "id": "qwen",
    "label": "Qwen",
    "servedName": "qwen"
  },
  "options": {
    "host": "127.0.0.1",
    "jinja": false
  },
  "args": [],
  "autoStart": false,
  "stopPolicy": "keepAlive"
})");

  auto full = *make("n", {"0.0.0.0", 99, 8192, true}, {"--threads", "8"}, true, true);
  full.binary = "/opt/llama-server";
  full = *full.with_warmup_deadline_secs(120);
  const std::string text = json::write_compact(full);
  EXPECT_EQ(
      text,
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"llamaCpp","name":"n",)"
      R"("endpoint":{"baseURL":"http://localhost:8080/v1","port":8080},)"
      R"("model":{"id":"qwen","label":"Qwen","source":{"type":"huggingFace","repo":"org/qwen:Q4"},"servedName":"qwen"},)"
      R"("binary":"/opt/llama-server",)"
      R"("options":{"host":"0.0.0.0","gpuLayers":99,"contextSize":8192,"jinja":true},)"
      R"("args":["--threads","8"],"autoStart":true,"stopPolicy":"keepAlive","warmupDeadlineSecs":120})");
  auto back = json::read<LocalModelServerConfig>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
}

class StoredModelServer : public ::testing::Test {
 protected:
  // A stored configuration that no constructor would accept, in every
  // field that the reader leaves unchecked.
  static std::string doc(std::string_view tail) {
    return std::string(
               R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"llamaCpp","name":" ",)"
               R"("endpoint":{"baseURL":"ftp://x/","port":0},)"
               R"("model":{"id":"","label":"","source":{"path":"rel","type":"localPath"},"servedName":""},)"
               R"("options":{"host":"a b","gpuLayers":0,"jinja":false},"autoStart":true)") +
           std::string(tail) + "}";
  }
};

TEST_F(StoredModelServer, ReadsUnvalidatedFieldsAndDefaults) {
  auto c = json::read<LocalModelServerConfig>(doc(R"(,"args":["--port"],"binary":null)"));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->stop_policy, StopPolicy::StopOnAppExit);
  EXPECT_EQ(c->endpoint.base_url, "ftp://x/");
  EXPECT_EQ(c->endpoint.port, 0);
  EXPECT_EQ(c->binary, std::nullopt);
  EXPECT_EQ(c->args, std::vector<std::string>{"--port"});
  ASSERT_TRUE(c->model.source);
  EXPECT_EQ(std::get<ModelSourceLocalPath>(*c->model.source).path.text(), "rel");

  auto defaults = json::read<LocalModelServerConfig>(doc(R"(,"warmupDeadlineSecs":null)"));
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_TRUE(defaults->args.empty());
  EXPECT_EQ(defaults->warmup_deadline_secs, std::nullopt);
}

TEST_F(StoredModelServer, ReadFailures) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {doc(R"(,"warmupDeadlineSecs":5)"),
       "invariant violated: modelServer.warmupDeadlineSecs must be between 30 and 1800"},
      {doc(R"(,"stopPolicy":"never")"),
       "unknown variant `never`, expected one of `keepAlive`, `stopWhenUnused`, `stopOnAppExit`"},
      {doc(R"(,"kind":"ollama")"), "duplicate field `kind`"},
      {R"({"kind":"ollama"})", "unknown variant `ollama`, expected `llamaCpp`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"llamaCpp","name":"n"})",
       "missing field `endpoint`"},
      {R"({"endpoint":{"port":1}})", "missing field `baseURL`"},
      {R"({"model":{"id":"i","source":null}})", "missing field `label`"},
      {R"({"model":{"id":"i","label":"l","source":{"type":"file","path":"/m"},"servedName":"s"}})",
       "unknown variant `file`, expected `localPath` or `huggingFace`"},
      {R"({"model":{"id":"i","label":"l","source":{"type":"huggingFace"},"servedName":"s"}})",
       "missing field `repo`"},
      {R"({"options":{"host":"h"}})", "missing field `jinja`"},
      {R"({"options":{"host":"h","jinja":false,"gpuLayers":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"args":null})", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = json::read<LocalModelServerConfig>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace kavo::domain
