// The window's own cases of the table of answers the web client's in-memory
// backend is held to, run through the router over a real core; `holdPort`
// binds a loopback port, held until the case ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backend/testing/backend_answers.hpp"
#include "desktop/bodies.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::backend_answers_test {
namespace {

using backend::testing::answer_mismatch;

const json::Value& table() { return backend::testing::backend_answers(KAVO_BACKEND_ANSWERS); }

struct WindowAnswers : CommandTest, ::testing::WithParamInterface<std::size_t> {
  WindowAnswers() { register_shell_bodies(*router, shell, state); }
  ~WindowAnswers() override {
    if (held >= 0) ::close(held);
  }

  unsigned hold_port() {
    held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(held, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  int held = -1;
};

TEST_P(WindowAnswers, AsTheTableStates) {
  const infrastructure::testing::ScopedEnv web("KAVO_WEB_ROOT", (dir / "web").c_str());
  infrastructure::testing::spit(dir / "web/index.html", "<p>kavo</p>");
  const json::Value& c = table().find("cases")->as_array()[GetParam()];
  SCOPED_TRACE(std::string(c.find("name")->as_string()));
  unsigned port = 0;
  int n = 0;
  for (const json::Value& step : c.find("steps")->as_array()) {
    const std::string at = "step " + std::to_string(++n);
    if (step.find("holdPort")) {
      port = hold_port();
      continue;
    }
    // The step with the held port in place, read again.
    auto placed = json::parse(backend::testing::with_port(json::write_compact(step), port));
    ASSERT_TRUE(placed) << at;
    const std::string command(placed->find("command")->as_string());
    const std::string got = call(command, json::write_compact(*placed->find("args")));
    const auto space = got.find(' ');
    auto body = json::parse(got.substr(space + 1));
    ASSERT_TRUE(body) << at << " " << command << ": " << got;
    if (const json::Value* error = placed->find("error")) {
      EXPECT_EQ(got.substr(0, space), "err") << at << " " << command << ": " << got;
      EXPECT_EQ(answer_mismatch(*error, *body, "error"), "") << at << " " << command;
    } else {
      ASSERT_EQ(got.substr(0, space), "ok") << at << " " << command << ": " << got;
      const json::Value* answer = placed->find("answer");
      EXPECT_EQ(answer_mismatch(answer ? *answer : json::Value(), *body, "answer"), "") << at << " " << command;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowAnswers, ::testing::ValuesIn(backend::testing::answer_cases(table(), true)));

}  // namespace
}  // namespace kavo::desktop::commands::testing::backend_answers_test
