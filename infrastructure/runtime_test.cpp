#include "infrastructure/runtime.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "infrastructure/child.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using domain::AgentProfile;
using domain::ContextInjection;
using domain::SessionPlan;
using domain::SessionStrategy;
using testing::testdata;

AgentProfile profile(std::string command, std::optional<std::string> detect = std::nullopt) {
  AgentProfile p;
  p.command = std::move(command);
  p.detect = std::move(detect);
  return p;
}

std::string joined(const domain::SpawnSpec& spec) {
  std::string s = "[" + spec.program + "]";
  for (const auto& a : spec.args) s += " [" + a + "]";
  return s + " in " + spec.cwd;
}

TEST(DetectionSpec, SplitsTheCommandLineAtWhiteSpaceOnly) {
  const struct {
    AgentProfile profile;
    std::string spec;
  } cases[] = {
      {profile("claude"), "[claude] [--version] in /"},
      {profile("npx  my-cli"), "[npx] [my-cli] [--version] in /"},
      {profile("x", "tool run 'two words'"), "[tool] [run] ['two] [words'] in /"},
      {profile("x", " \t tool\u00a0--v\u3000"), "[tool] [--v] in /"},
      {profile("x", "a\"b\" \\c"), "[a\"b\"] [\\c] in /"},
  };
  for (const auto& c : cases) {
    auto spec = detection_spec(c.profile);
    ASSERT_TRUE(spec);
    EXPECT_EQ(joined(*spec), c.spec);
    EXPECT_FALSE(spec->sandbox);
    EXPECT_FALSE(spec->context_injection);
  }
  for (const char* blank : {"", "  \n\t"}) {
    auto spec = detection_spec(profile("claude", blank));
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().message(), "agent runtime: empty detection command");
  }
}

TEST(ModelsEndpoint, DropsSlashesAndOneCompletionsSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/v1", "http://h/v1/models"},
      {"http://h/v1///", "http://h/v1/models"},
      {"http://h/v1/chat/completions/", "http://h/v1/models"},
      {"http://h/v1/chat/completions/chat/completions", "http://h/v1/chat/completions/models"},
      {"http://h/v1/chat/completions//", "http://h/v1/models"},
      {"", "/models"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(openai_compatible_models_endpoint(base), url);
}

TEST(CliAgentRuntime, DetectsByTheCommandsExitCode) {
  CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>());
  const std::string version = testdata("version.sh");
  const struct {
    AgentProfile profile;
    std::string outcome;
  } cases[] = {
      {profile(version), "true"},
      {profile("x", version + " 1"), "false"},
      {profile("x", "sh -c exit"), "true"},
      {profile("x", "sh -c 'kill -9 $$'"), "false"},
      {profile("kavo-no-such-cli"),
       "agent runtime: process spawn failed: kavo-no-such-cli: No such file or directory"},
      {profile("x", " "), "agent runtime: empty detection command"},
  };
  for (const auto& c : cases) {
    auto r = runtime.detect(c.profile);
    EXPECT_EQ(r ? (*r ? "true" : "false") : r.error().message(), c.outcome) << c.profile.command;
  }
}

TEST(CliAgentRuntime, DetectionTimesOutWithoutLeavingChildren) {
  const auto before = testing::own_children();
  const std::string pid_file = std::filesystem::temp_directory_path() /
                               ("kavo-detect-sleeper-" + std::to_string(::getpid()));
  CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>(), std::chrono::milliseconds(300));
  const std::string line = testdata("sleeper.sh") + " " + pid_file;
  auto r = runtime.detect(profile("x", line));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "agent runtime: detection timed out: `" + line + "` did not end within 0.3 s");
  const std::string grandchild = testing::read_file(pid_file);
  std::filesystem::remove(pid_file);
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(testing::process_ends(std::stoi(grandchild)));
  // An earlier case of this process may have made it the subreaper, so the
  // killed grandchild can be ours to reap: only the child itself counts.
  auto left = testing::own_children();
  left.erase(std::stoi(grandchild));
  EXPECT_TRUE(std::ranges::includes(before, left));
}

// Programs a user may have in place of an agent CLI.
TEST(CliAgentRuntime, BadProgramsGetAClearAnswer) {
  testing::TempDir dir;
  const auto program = [&](const std::string& name, const std::string& body,
                           std::filesystem::perms perms) {
    const std::string path = dir.path() + "/" + name;
    testing::spit(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, perms);
    return path;
  };
  const auto all = std::filesystem::perms::owner_all;
  const std::string flood = program("flood", "head -c 67108864 /dev/zero >&2; echo 1.0", all);
  const std::string hangs = program("hangs", "exec sleep 60", all);
  const std::string plain =
      program("plain", "echo 1.0",
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string missing = dir.path() + "/missing";
  // The flood only has to be drained, however slow the machine: its bound
  // is far off; the hang's is short.
  using std::chrono::milliseconds;
  const struct {
    std::string command;
    milliseconds bound;
    std::string outcome;
  } cases[] = {
      {flood, milliseconds(60'000), "true"},
      {hangs, milliseconds(500),
       "agent runtime: detection timed out: `" + hangs + " --version` did not end within 0.5 s"},
      {plain, milliseconds(500),
       "agent runtime: process spawn failed: " + plain + ": Permission denied"},
      {missing, milliseconds(500),
       "agent runtime: process spawn failed: " + missing + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>(), c.bound);
    auto r = runtime.detect(profile(c.command));
    EXPECT_EQ(r ? (*r ? "true" : "false") : r.error().message(), c.outcome) << c.command;
  }
}

// A busy CPU shared with a spinning loop slows every start down, the
// real programs' as much as any.
class BusyCpu {
 public:
  BusyCpu() {
    const char* argv[] = {"taskset", "-c", "0", "sh", "-c", "while :; do :; done", nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (::posix_spawnp(&pid_, "taskset", nullptr, &attr, const_cast<char* const*>(argv), environ) !=
        0)
      pid_ = 0;
    posix_spawnattr_destroy(&attr);
  }
  ~BusyCpu() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  BusyCpu(const BusyCpu&) = delete;
  BusyCpu& operator=(const BusyCpu&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

TEST(CliAgentRuntime, FindsTheRealAgentProgramsOnABusyCpu) {
  std::vector<std::string> programs;
  for (const char* name : {"claude", "codex", "opencode"}) {
    const auto path = testing::real_agent_cli(name);
    if (!path) GTEST_SKIP() << testing::agent_clis_missing_reason();
    programs.push_back(*path);
  }
  BusyCpu busy;
  ASSERT_TRUE(busy.running());
  CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>());
  // All at once, on the one CPU the loop spins on, as the wizard asks.
  std::vector<std::string> outcomes(programs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < programs.size(); ++i)
    threads.emplace_back([&, i] {
      auto r = runtime.detect(profile("x", "taskset -c 0 " + programs[i] + " --version"));
      outcomes[i] = r ? (*r ? "found" : "not found") : r.error().message();
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < programs.size(); ++i) EXPECT_EQ(outcomes[i], "found") << programs[i];
}

// Answers one request on a loopback port with a fixed status line and
// keeps what was asked.
class OneShotServer {
 public:
  explicit OneShotServer(std::string status) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_.get(), 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, status = std::move(status)] {
      UniqueFd conn(::accept(listener_.get(), nullptr, nullptr));
      if (!conn) return;
      char buffer[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(conn.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        request_.append(buffer, static_cast<std::size_t>(got));
      }
      const std::string answer =
          "HTTP/1.1 " + status + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      (void)!::write(conn.get(), answer.data(), answer.size());
    });
  }
  ~OneShotServer() { finish(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // The request it got ("" when none came).
  std::string finish() {
    if (thread_.joinable()) {
      ::shutdown(listener_.get(), SHUT_RDWR);
      thread_.join();
    }
    return request_;
  }

 private:
  UniqueFd listener_;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

AgentProfile http_profile(std::string endpoint) {
  AgentProfile p = profile(testdata("version.sh"));
  p.structured_adapter = domain::StructuredAdapter::OpenAiCompatible;
  p.chat_http = domain::HttpChatConfig{};
  p.chat_http->endpoint = std::move(endpoint);
  p.chat_http->api_key_env = "HOME";
  return p;
}

TEST(CliAgentRuntime, ProbesAnOpenAiCompatibleServerForItsModels) {
  const std::pair<const char*, bool> cases[] = {{"200 OK", true},
                                                {"204 No Content", true},
                                                {"401 Unauthorized", false},
                                                {"302 Found", false},
                                                {"500 Internal Server Error", false}};
  CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>());
  for (const auto& [status, detected] : cases) {
    OneShotServer server(status);
    auto r = runtime.detect(http_profile(server.base() + "/chat/completions/"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, detected) << status;
    const std::string request = server.finish();
    EXPECT_TRUE(request.starts_with("GET /v1/models HTTP/1.1\r\n")) << request;
    EXPECT_EQ(request.find("uthorization"), std::string::npos) << request;
  }
}

TEST(CliAgentRuntime, ProbeFailuresAreNotDetectedAndNeverRunTheCommand) {
  OneShotServer closed("204 No Content");
  const std::string gone = closed.base();
  closed.finish();
  AgentProfile without_http = http_profile("http://127.0.0.1:1");
  without_http.chat_http.reset();
  const AgentProfile cases[] = {http_profile(gone), http_profile("not a url"),
                                http_profile("ftp://127.0.0.1/"), without_http};
  CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>());
  for (const auto& p : cases) {
    // The command would be detected if it were run.
    auto r = runtime.detect(p);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

TEST(CliAgentRuntime, PreparesTheLaunchSpec) {
  const auto with = [](std::string cwd_template, ContextInjection injection,
                       std::optional<SessionStrategy> session = std::nullopt) {
    AgentProfile p = profile("my agent");
    p.args = {"--a"};
    p.cwd_template = std::move(cwd_template);
    p.context_injection = std::move(injection);
    p.session = std::move(session);
    return p;
  };
  const ContextInjection file{ContextInjection::ConventionFile{"AGENTS.md"}};
  const SessionStrategy resume_only{std::nullopt, "--resume"};
  const SessionStrategy both{"--session-id", "--resume"};
  const SessionPlan fresh{SessionPlan::Fresh{}};
  const SessionPlan assign{SessionPlan::Assign{"id-1"}};
  const SessionPlan resume{SessionPlan::Resume{"id-2"}};
  const struct {
    const char* name;
    AgentProfile profile;
    SessionPlan plan;
    std::string outcome;
  } cases[] = {
      {"blank template", with(" \t", file), fresh, "[my agent] [--a] in /r/run"},
      {"root placeholder", with(" {projectRoot}/sub ", file), fresh,
       "[my agent] [--a] in /r/run/sub"},
      {"run placeholder", with("{agentRunDir}", file), fresh, "[my agent] [--a] in /r/run"},
      {"relative", with("work/x", file), fresh,
       "agent runtime: invalid invocation: path `work/x` must be absolute"},
      {"flag with path", with("", {ContextInjection::Flag{"--ctx={path} --x"}}), fresh,
       "[my agent] [--a] [--ctx=/c/ctx.md] [--x] in /r/run"},
      {"flag without path", with("", {ContextInjection::Flag{"--append system"}}), fresh,
       "[my agent] [--a] [--append system] [/c/ctx.md] in /r/run"},
      {"resume without assign flag", with("", file, resume_only), resume,
       "[my agent] [--a] [--resume] in /r/run"},
      {"resume with assign flag", with("", file, both), resume,
       "[my agent] [--a] [--resume] [id-2] in /r/run"},
      {"assign", with("", file, both), assign, "[my agent] [--a] [--session-id] [id-1] in /r/run"},
      {"assign without assign flag", with("", file, resume_only), assign,
       "[my agent] [--a] in /r/run"},
      {"fresh", with("", file, both), fresh, "[my agent] [--a] in /r/run"},
      {"flag then session", with("", {ContextInjection::Flag{"-f"}}, both), resume,
       "[my agent] [--a] [-f] [/c/ctx.md] [--resume] [id-2] in /r/run"},
  };
  CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>());
  domain::PreparedContext context;
  context.file_name = "/c/ctx.md";
  for (const auto& c : cases) {
    auto spec = runtime.prepare_invocation(c.profile, context, "/r/run", c.plan);
    EXPECT_EQ(spec ? joined(*spec) : spec.error().message(), c.outcome) << c.name;
    if (spec) {
      EXPECT_TRUE(spec->env.empty());
      EXPECT_FALSE(spec->sandbox);
    }
  }
  // A blank run folder behind a placeholder is the empty-field error.
  auto blank = runtime.prepare_invocation(with("{projectRoot}", file), context, " ", fresh);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(),
            "agent runtime: invalid invocation: field `project.root` must not be empty");
}

TEST(CliAgentRuntime, CarriesTheInjectionPlan) {
  using Plan = domain::ContextInjectionPlan;
  const std::pair<ContextInjection, Plan> cases[] = {
      {{ContextInjection::ConventionFile{"CLAUDE.md"}}, Plan::ConventionFile{"CLAUDE.md"}},
      {{ContextInjection::Flag{"--ctx {path}"}}, Plan::Flag{{"--ctx", "/c/ctx.md"}}},
      {{ContextInjection::Stdin{}}, Plan::Stdin{}},
      {{ContextInjection::Env{"CTX"}}, Plan::Env{"CTX"}},
  };
  CliAgentRuntime runtime(std::make_shared<LocalProcessSpawner>());
  domain::PreparedContext context;
  context.file_name = "/c/ctx.md";
  for (const auto& [injection, plan] : cases) {
    AgentProfile p = profile("a");
    p.context_injection = injection;
    auto spec = runtime.prepare_invocation(p, context, "/r", SessionPlan::Fresh{});
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->context_injection, plan);
  }
}

}  // namespace
}  // namespace kavo::infrastructure
