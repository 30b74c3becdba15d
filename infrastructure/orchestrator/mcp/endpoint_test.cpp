#include "infrastructure/orchestrator/mcp/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using testing::TempDir;

const domain::ProjectId kProject =
    domain::ProjectId::from_uuid(*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"));
const std::string kFile = "/kavo-mcp/0f8fad5bd9cb469fa16570867728950e/mcp.sock";

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

using testing::mode_of;

TEST(McpEndpoint, TakesTheFirstSafeBaseAndKeepsItsFolderPrivate) {
  TempDir dir;
  const std::string file_base = dir / "a-file";
  testing::spit(file_base, "x");
  const std::string linked = dir / "linked";
  ::mkdir(linked.c_str(), 0700);
  ::mkdir((dir / "elsewhere").c_str(), 0777);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (linked + "/kavo-mcp").c_str()), 0);
  const std::string foreign = dir / "foreign";
  ::mkdir(foreign.c_str(), 0755);
  ::mkdir((foreign + "/kavo-mcp").c_str(), 0700);
  ASSERT_EQ(::chown((foreign + "/kavo-mcp").c_str(), 65534, 65534), 0);
  const std::string open = dir / "open";
  ::mkdir(open.c_str(), 0755);
  ::mkdir((open + "/kavo-mcp").c_str(), 0777);
  ::chmod((open + "/kavo-mcp").c_str(), 0777);

  // Refused in turn: empty (relative to the working folder), relative, a
  // file, a link planted as the folder, a folder of another user, a path
  // too long for a socket address.
  const std::vector<std::string> bases = {
      "", "relative/base", file_base, linked, foreign, dir / std::string(120, 'x'), open};
  EXPECT_EQ(mcp_endpoint_in(kProject, bases), open + kFile);
  EXPECT_EQ(mode_of(open + "/kavo-mcp"), 0700u);
  EXPECT_EQ(mode_of(open + "/kavo-mcp/0f8fad5bd9cb469fa16570867728950e"), 0700u);
  // The link's target is left alone.
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0777u & ~current_umask());
  EXPECT_FALSE(mcp_endpoint_in(kProject, {"", "relative", file_base, linked, foreign}));
}

TEST(McpEndpoint, CreatesAMissingFolderWithItsParents) {
  TempDir dir;
  const std::string base = dir / "run/user";
  EXPECT_EQ(mcp_endpoint_in(kProject, {base}), base + kFile);
  EXPECT_EQ(mode_of(base + "/kavo-mcp"), 0700u);
  // A trailing separator names the same folder.
  EXPECT_EQ(mcp_endpoint_in(kProject, {base + "/"}), base + kFile);
}

TEST(McpEndpoint, ReadsTheEnvironmentInOrder) {
  TempDir dir;
  const std::string xdg = dir / "xdg", tmp = dir / "tmp";
  ::mkdir(tmp.c_str(), 0700);
  testing::spit(xdg, "not a folder");
  ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  EXPECT_EQ(mcp_endpoint(kProject), tmp + kFile);
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(mcp_endpoint(kProject), tmp + kFile);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("TMPDIR");
}

TEST(Handshake, ParsesWhatItCanAndNothingElse) {
  struct Case {
    std::string line;
    Handshake expected;
  };
  const std::vector<Case> cases = {
      {"{\"project\":\"p\",\"requester\":\"r\"}\n", {"p", "r"}},
      {"  {\"requester\":\"r\"}\r\n", {"", "r"}},
      {"{\"project\":null,\"requester\":\"r\"}", {"", "r"}},
      {"{\"project\":1,\"requester\":[\"r\"]}", {"", ""}},
      {"{\"project\":\"p\"} trailing", {"", ""}},
      {"[\"p\",\"r\"]", {"", ""}},
      {"", {"", ""}},
      {"not json", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_handshake(c.line), c.expected) << c.line;
  EXPECT_EQ(handshake_line(kProject, "a\"b"),
            "{\"project\":\"0f8fad5bd9cb469fa16570867728950e\",\"requester\":\"a\\\"b\"}\n");
  EXPECT_EQ(parse_handshake(handshake_line(kProject, "r")),
            (Handshake{"0f8fad5bd9cb469fa16570867728950e", "r"}));
}

}  // namespace
}  // namespace kavo::infrastructure
